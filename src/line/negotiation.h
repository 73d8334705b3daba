// Setting up an rfc2217:// connection: the Telnet offers and the line settings sent, the server's
// answers awaited (bounded), the board's bytes that come meanwhile kept, and the round trip
// measured from the line settings to the server's first answer to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line/line.h"
#include "net/rfc2217.h"
#include "pc/line_settings.h"

namespace line {

// How long the server has to answer the line settings.
inline constexpr int kNegotiateTimeoutMs = 2000;

// Whole milliseconds of `ns`, rounded up: a round trip is never shorter than measured.
unsigned CeilMs(uint64_t ns);

// A freshly made connection, as the set-up uses it.
class Wire {
 public:
  virtual ~Wire() = default;
  // Every byte of `bytes`, waiting for room (bounded); false with the reason in `failure`.
  virtual bool SendAll(const std::vector<uint8_t>& bytes, const char*& failure) = 0;
  // What came within `timeout_ms`: kAgain when nothing did.
  virtual Io Receive(uint8_t* buffer, size_t size, int timeout_ms) = 0;
  virtual uint64_t NowNs() = 0;
};

struct Negotiated {
  std::optional<net::rfc2217::Session> session;  // set unless `failure`
  std::vector<uint8_t> received;                 // the board's bytes that came meanwhile
  std::optional<unsigned> round_trip_ms;         // when the server answered a setting
  std::string problem;                           // what the server set differently
  const char* failure = nullptr;                 // why the set-up did not work
};

Negotiated Negotiate(Wire& wire, const pc::LineSettings& line);

}  // namespace line
