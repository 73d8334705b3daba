// A test server on 127.0.0.1: a listening socket on a free port, and a thread that serves it
// until the server is stopped (an eventfd it polls beside its sockets says when).
#pragma once

#include <functional>
#include <thread>

namespace support {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  // Stops the thread: a member of what it serves, it is declared last there, so that it goes
  // first and the thread never sees the rest go.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens and runs `serve` on a thread of its own; nothing runs when it cannot listen.
  void Start(std::function<void()> serve);

  // The port it listens on (0 when it could not listen), the socket to accept from, and the
  // descriptor that becomes readable when the thread is to end.
  int port() const { return port_; }
  int listen_fd() const { return listen_fd_; }
  int stop_fd() const { return stop_fd_; }

 private:
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace support
