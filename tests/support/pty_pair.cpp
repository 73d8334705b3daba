// The pseudo-terminal pair of the tests and the benchmarks.
#include "support/pty_pair.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/files.h"

namespace support {

// Opens a pseudo-terminal so that a test can act as the terminal: bytes written to the master
// arrive as typed input, and what is written to the slave is read from the master. Either end can
// be closed on its own, and the destructor closes whatever is still open.
PtyPair::PtyPair(bool nonblocking) {
  const int extra = nonblocking ? O_NONBLOCK : 0;
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | extra);
  char name[256];
  // The slave cannot be opened before unlockpt has run, so these steps come first and in this
  // order.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    CloseMaster();
    return;
  }
  path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | extra);
}

PtyPair::~PtyPair() {
  CloseSlave();
  CloseMaster();
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Marks the end as closed, so a second call, such as the destructor's, cannot close a number
  // that has since been reused.
  master_ = -1;
}

void PtyPair::CloseSlave() {
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
}

void PtyPair::SetSize(int rows, int cols) const {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &size);
}

termios PtyPair::Modes() const {
  termios t{};
  tcgetattr(slave_, &t);
  return t;
}

bool PtyPair::Raw() const {
  termios t{};
  // Asks through the master, which on Linux reports the slave's modes, so the slave need not be
  // open here.
  if (tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

size_t PtyPair::Unread() const {
  int n = 0;
  if (ioctl(slave_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

bool PtyPair::WriteMaster(std::string_view bytes) const {
  return WriteAll(master_, bytes.data(), bytes.size());
}

std::string PtyPair::ReadMaster(size_t n, int timeout_ms) const {
  using Clock = std::chrono::steady_clock;
  // One deadline covers the whole call, so output that trickles in does not extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string out;
  char buffer[4096];
  while (out.size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd in{master_, POLLIN, 0};
    if (left <= 0 || poll(&in, 1, static_cast<int>(left)) <= 0) break;
    // Asks for no more than is still missing; later output stays for the next call.
    const ssize_t r = read(master_, buffer, std::min(sizeof buffer, n - out.size()));
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) break;
    out.append(buffer, static_cast<size_t>(r));
  }
  return out;
}

}  // namespace support
