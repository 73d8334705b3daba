// What a serial port served over the network does beyond its socket calls, the same on every
// platform: the set-up of a fresh connection (the Telnet negotiation of an rfc2217:// port) with
// its texts, the board's bytes of what the connection gives with the Telnet answers they ask
// for, and the command that switches a modem line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/negotiation.h"
#include "net/net_address.h"
#include "net/rfc2217.h"

namespace line {

// A connection just made, once set up: `error` says why it cannot be used.
struct ConnectionSetUp {
  std::optional<pc::rfc2217::Session> session;  // for rfc2217://
  std::vector<uint8_t> received;                // the board's bytes that came during the set-up
  std::optional<unsigned> round_trip_ms;        // when the server answered a line setting
  std::string notice;                           // what the server set differently, for the window
  std::string error;
};

// Sets up a connection just made to serial port `number` named `path`: an rfc2217:// port is
// given its line settings at the rate of `line_param`; a tcp:// one is taken as it is.
ConnectionSetUp SetUpConnection(Wire& wire, pc::NetAddress::Kind kind, int number,
                                const std::string& path, uint8_t line_param);

// The reads of a connection taken as the line: the board's bytes, through the Telnet session
// when there is one.
class ConnectionReader {
 public:
  // The board's bytes of the `n` bytes in `raw`, into `data` (room for `n`); what must go back
  // to the server is in Reply() afterwards.
  size_t Take(std::optional<pc::rfc2217::Session>& session, const uint8_t* raw, size_t n,
              uint8_t* data);
  const std::vector<uint8_t>& Reply() const { return reply_; }

 private:
  std::vector<uint8_t> data_;
  std::vector<uint8_t> reply_;
};

// The SET-CONTROL command for `which` into `command` (kDone), or kRefused with the reason in
// `error`: a raw tcp:// port has no modem lines, and a port without a Telnet session cannot
// switch them.
Line::Switched ModemLineCommand(pc::NetAddress::Kind kind, bool has_session, pc::ModemLine which,
                                bool on, int number, const std::string& path,
                                std::vector<uint8_t>& command, char* error, size_t error_size);

}  // namespace line
