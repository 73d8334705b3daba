// The Linux machine's opening of the serial port: a network port's host name is looked up beside
// the program, which meanwhile hears its signals and Alt+Q.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/linux/machine.h"
#include "platform/linux/waiter.h"

namespace platform {

bool LinuxMachine::SerialOpen(pc::PortIndex port, const pc::LineSettings& line,
                              pc::RxHandler handler, char* error, size_t error_size) {
  // Made with the first line, after the standard descriptors are in place (they must not take the
  // place of one).
  if (!watch_.IsOpen() && watch_.Open()) serial_.SetWatchSet(&watch_);
  if (lookup_wake_fd_ < 0) lookup_wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  serial_.SetLookupWait(lookup_wake_fd_ >= 0 ? this : nullptr);
  return OpenSerial(port, line, handler, error, error_size);
}

bool LinuxMachine::Wait(unsigned ms) {
  CheckSignals();
  Waiter wait;
  wait.ListenToSignals();
  const int woken = wait.Listen(lookup_wake_fd_, POLLIN);
  const int tty = wait.Listen(tty_.fd(), POLLIN);
  wait.WaitMs(EarlierTimeout(KeyTimeoutMs(MonotonicMs()), static_cast<int>(ms)));
  if (wait.Readable(woken)) {
    uint64_t count = 0;
    ssize_t ignored = read(lookup_wake_fd_, &count, sizeof count);
    (void)ignored;
  }
  if (wait.Readable(tty)) {
    PumpKeys();
  } else {
    tty_.Tick(MonotonicMs());
  }
  CheckSignals();
  return !pc::QuitAsked();
}

void LinuxMachine::Wake() {
  const uint64_t one = 1;
  ssize_t ignored = write(lookup_wake_fd_, &one, sizeof one);
  (void)ignored;
}

void LinuxMachine::CloseLookupWake() {
  serial_.SetLookupWait(nullptr);
  if (lookup_wake_fd_ >= 0) close(lookup_wake_fd_);
  lookup_wake_fd_ = -1;
}

}  // namespace platform
