// A name server that never answers, for a program run in a private mount namespace where
// /etc/resolv.conf names it: a UDP socket on a loopback address of its own that takes the
// queries and keeps silent, as a resolver behind a dead link does. Needs root (port 53, the
// namespace); Usable() says whether this machine lets a test make one.
#pragma once

#include <string>
#include <vector>

namespace support {

class SilentResolver {
 public:
  // Binds the socket and writes a resolv.conf naming it (with long timeouts) into `dir`.
  explicit SilentResolver(const std::string& dir);
  ~SilentResolver();
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;

  // True when the socket is bound and a child could make the namespace; else `why` says why not.
  bool Usable(std::string& why) const;
  // In a child before it runs the program: a private mount namespace with the resolv.conf bound
  // over /etc/resolv.conf. False when it could not be made.
  bool EnterNamespace() const;
  // The command line that runs `argv` in such a namespace, made by unshare(1) and mount(8).
  std::vector<std::string> Wrapped(const std::vector<std::string>& argv) const;
  // Waits up to `timeout_ms` for a query to come; true when one did (the program is looking the
  // name up).
  bool AwaitQuery(int timeout_ms) const;
  // Drops the queries that came so far (an earlier program's).
  void Forget() const;

 private:
  int fd_ = -1;
  std::string conf_;
  std::string why_;
};

}  // namespace support
