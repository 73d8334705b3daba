// The silent name server: a bound UDP socket that is read only to see that queries come.
#include "support/silent_resolver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace support {
SilentResolver::SilentResolver(const std::string& dir) : conf_(dir + "/resolv.conf") {
  // Tests run side by side: each takes the first loopback address of its own that is free.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::string address_text;
  for (int host = 77; fd_ >= 0 && host < 250; ++host) {
    address_text = "127.0.0." + std::to_string(host);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    inet_pton(AF_INET, address_text.c_str(), &address.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::ofstream(conf_) << "nameserver " << address_text << "\noptions timeout:30 attempts:2\n";
      return;
    }
    // Only an address in use is worth another try; a missing right to port 53, for one, would fail
    // on the next address too.
    if (errno != EADDRINUSE) break;
  }
  // The message is built before close, which may overwrite errno.
  why_ = "cannot listen on a loopback address's port 53 (" + std::string(strerror(errno)) + ")";
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

SilentResolver::~SilentResolver() {
  if (fd_ >= 0) close(fd_);
}

// The order matters: the mounts are made private in the new namespace first, or the bind over
// /etc/resolv.conf could spread back to the one it was copied from. It changes the calling process
// itself.
bool SilentResolver::EnterNamespace() const {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

bool SilentResolver::Usable(std::string& why) const {
  if (fd_ < 0) {
    why = why_;
    return false;
  }
  const pid_t child = fork();
  // The trial runs in a child, so the test's own mounts stay as they are. _exit skips the exit
  // handlers and stream buffers inherited from the parent.
  if (child == 0) _exit(EnterNamespace() ? 0 : 1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = "cannot make a private mount namespace with its own /etc/resolv.conf";
  return false;
}

// The shell gets conf_ as $0 and the command as "$@", so paths with spaces need no quoting. The &&
// keeps the program from running when the mount fails, and exec puts it in the shell's place,
// under the same process id.
std::vector<std::string> SilentResolver::Wrapped(const std::vector<std::string>& argv) const {
  std::vector<std::string> wrapped = {"/usr/bin/unshare",
                                      "--mount",
                                      "--propagation",
                                      "private",
                                      "/bin/sh",
                                      "-c",
                                      "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                      conf_};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Takes one query off the socket, so a second call waits for another one.
bool SilentResolver::AwaitQuery(int timeout_ms) const {
  pollfd one{fd_, POLLIN, 0};
  if (poll(&one, 1, timeout_ms) <= 0) return false;
  char query[512];
  return recv(fd_, query, sizeof query, MSG_DONTWAIT) > 0;
}

// Reads without waiting until the socket is empty, so that a following AwaitQuery answers only for
// queries that come later.
void SilentResolver::Forget() const {
  char query[512];
  while (recv(fd_, query, sizeof query, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace support
