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
namespace {

// A loopback address no real resolver of this machine listens on.
constexpr char kAddress[] = "127.0.0.77";

}  // namespace

SilentResolver::SilentResolver(const std::string& dir) : conf_(dir + "/resolv.conf") {
  std::ofstream(conf_) << "nameserver " << kAddress << "\noptions timeout:30 attempts:2\n";
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  inet_pton(AF_INET, kAddress, &address.sin_addr);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why_ = std::string("cannot listen on ") + kAddress + ":53 (" + strerror(errno) + ")";
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
}

SilentResolver::~SilentResolver() {
  if (fd_ >= 0) close(fd_);
}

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
  if (child == 0) _exit(EnterNamespace() ? 0 : 1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  why = "cannot make a private mount namespace with its own /etc/resolv.conf";
  return false;
}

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

bool SilentResolver::AwaitQuery(int timeout_ms) const {
  pollfd one{fd_, POLLIN, 0};
  if (poll(&one, 1, timeout_ms) <= 0) return false;
  char query[512];
  return recv(fd_, query, sizeof query, MSG_DONTWAIT) > 0;
}

void SilentResolver::Forget() const {
  char query[512];
  while (recv(fd_, query, sizeof query, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace support
