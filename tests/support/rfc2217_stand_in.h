// A stand-in for a serial port server speaking RFC 2217 on 127.0.0.1: it takes COM-PORT-OPTION,
// answers every line setting as made, and answers the modem line settings (DTR, RTS) or keeps
// silent about them, as a server in front of a device without modem lines does. It has no board:
// the data it gets is dropped.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "support/loopback_server.h"

namespace support {

class Rfc2217StandIn {
 public:
  explicit Rfc2217StandIn(bool answers_modem_lines);
  Rfc2217StandIn(const Rfc2217StandIn&) = delete;
  Rfc2217StandIn& operator=(const Rfc2217StandIn&) = delete;

  // The port it listens on (0 when it could not listen).
  int port() const { return server_.port(); }
  // The SET-CONTROL values the clients sent so far, in order.
  std::vector<uint8_t> Controls() const;

 private:
  void Run();
  // Takes what one client sent; what goes back is appended to `reply`.
  void Take(const uint8_t* bytes, size_t n, std::vector<uint8_t>& reply);

  bool answers_modem_lines_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> controls_;
  // The client's stream between two reads: after IAC, inside a subnegotiation.
  enum class State { kData, kCommand, kOption, kSub, kSubIac };
  State state_ = State::kData;
  std::vector<uint8_t> sub_;
  // Last: it stops the thread before the rest goes.
  LoopbackServer server_;
};

}  // namespace support
