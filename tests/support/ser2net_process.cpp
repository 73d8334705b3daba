// Starting and ending ser2net for the network tests.
#include "support/ser2net_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/files.h"

namespace support {
namespace {

// Runs one ser2net child for a test: a port is picked, a YAML file is written for it, and the
// child is forked and then polled for until the kernel's socket table shows the port listening.
// pid_ carries the state, above zero while a child is held and -1 otherwise. The port and the
// configuration are settled once in the constructor, so Stop followed by Start serves the same
// address.
constexpr char kBinary[] = "/usr/sbin/ser2net";

// A port on 127.0.0.1 that nobody listens on now (the kernel's pick).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  // Binding to port 0 lets the kernel choose; a failure leaves `port` at 0, which the constructor
  // and Start take as having no port.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// True when something listens on 127.0.0.1:`port`, from the kernel's table: connecting to find
// out would make ser2net open the device.
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

void SleepMs(int ms) {
  // tv_nsec must stay below a full second, so `ms` has to be under 1000; the callers pass 10.
  const timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

bool Ser2netProcess::Installed() {
  return access(kBinary, X_OK) == 0;
}

Ser2netProcess::Ser2netProcess(const std::string& dir, const std::string& device, Mode mode,
                               const std::string& default_line)
    : config_(dir + "/ser2net.yaml"), pid_file_(dir + "/ser2net.pid"), mode_(mode) {
  port_ = FreePort();
  if (port_ == 0) return;
  const std::string accepter = mode == Mode::kRfc2217 ? "telnet(rfc2217),tcp" : "tcp";
  WriteFile(config_, "connection: &board\n  accepter: " + accepter + ",127.0.0.1," +
                         std::to_string(port_) + "\n  connector: serialdev," + device + "," +
                         default_line + ",local\n");
  Start();
}

Ser2netProcess::~Ser2netProcess() {
  Stop();
}

std::string Ser2netProcess::Url() const {
  return std::string(mode_ == Mode::kRfc2217 ? "rfc2217" : "tcp") +
         "://127.0.0.1:" + std::to_string(port_);
}

bool Ser2netProcess::Start() {
  if (pid_ > 0 || port_ == 0) return pid_ > 0;
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    close_range(3, ~0U, 0);
    // Foreground, no UUCP lock files, a pid file of its own.
    execl(kBinary, kBinary, "-n", "-u", "-P", pid_file_.c_str(), "-c", config_.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return false;
  // Bounded: ser2net listens within milliseconds, or has failed.
  for (int waited = 0; waited < 5000; waited += 10) {
    if (Listening(port_)) return true;
    int status = 0;
    // Reaping the failed child and clearing pid_ keeps a later Stop from signalling a number that
    // is no longer ours.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    SleepMs(10);
  }
  Stop();
  return false;
}

void Ser2netProcess::Stop() {
  // kill with -1 would reach every process the user may signal, so a cleared pid_ must return
  // here.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  for (int waited = 0; waited < 5000; waited += 10) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    SleepMs(10);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace support
