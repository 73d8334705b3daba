// The Linux machine's standard streams: input, output and error, and whether they are terminals.
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "machine/ending.h"
#include "platform/linux/machine.h"
#include "platform/linux/waiter.h"

namespace platform {

bool LinuxMachine::StdinIsTerminal() {
  return isatty(0) == 1;
}

size_t LinuxMachine::ReadStdin(char* buffer, size_t size) {
  for (;;) {
    CheckSignals();
    Waiter wait;
    const int input = wait.Listen(STDIN_FILENO, POLLIN);
    wait.ListenToSignals();
    if (wait.WaitMs(-1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (wait.Fired(input) == 0) continue;
    const ssize_t n = read(0, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR && errno != EAGAIN) return 0;
  }
}

bool LinuxMachine::StdoutIsTerminal() {
  return isatty(1) == 1;
}

bool LinuxMachine::StderrIsTerminal() {
  return isatty(2) == 1;
}

void LinuxMachine::WriteStdout(const char* text, size_t n) {
  WriteFd(1, text, n);
}
void LinuxMachine::WriteStderr(const char* text, size_t n) {
  WriteFd(2, text, n);
}

void LinuxMachine::WriteFd(int fd, const char* text, size_t n) {
  if (fd == 1 && stdout_failure_ != nullptr) return;
  size_t done = 0;
  while (done < n) {
    // The stream is waited for together with the signals, and each write is at most what a pipe
    // takes at once without blocking: a signal that interrupts a write part done returns a short
    // count, not EINTR, so signals are looked at between any two writes, not only on EINTR.
    CheckSignals();
    Waiter wait;
    const int stream = wait.Listen(fd, POLLOUT);
    wait.ListenToSignals();
    const int ready = wait.WaitMs(terminating_ ? static_cast<int>(machine::kEndingWriteMs) : -1);
    if (ready == 0) return;  // ending, and the stream takes nothing: the rest is dropped
    if (ready < 0 && errno != EINTR) return;
    if (ready < 0 || wait.Fired(stream) == 0) continue;
    const size_t chunk = std::min(n - done, static_cast<size_t>(PIPE_BUF));
    const ssize_t written = write(fd, text + done, chunk);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      if (fd == 1) stdout_failure_ = written < 0 ? strerrordesc_np(errno) : "nothing written";
      return;
    }
  }
}

}  // namespace platform
