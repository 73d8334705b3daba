// A slow network in front of a TCP port: a relay on 127.0.0.1 that hands every byte on, in both
// directions, a fixed time after it came, as a long line to a distant server would.
#pragma once

#include <cstdint>

#include "support/loopback_server.h"

namespace support {

class DelayedLink {
 public:
  // Relays connections to 127.0.0.1:`target_port`, each way `one_way_ms` late.
  DelayedLink(int target_port, unsigned one_way_ms);
  DelayedLink(const DelayedLink&) = delete;
  DelayedLink& operator=(const DelayedLink&) = delete;

  // The port it listens on (0 when it could not listen).
  int port() const { return server_.port(); }

 private:
  void Run();

  int target_port_;
  uint64_t delay_ns_;
  // Last: it stops the thread before the rest goes.
  LoopbackServer server_;
};

}  // namespace support
