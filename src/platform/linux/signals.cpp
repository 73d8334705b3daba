// Process-wide signal handling for the Linux machine. Everything the handlers touch is a lock-free
// atomic or data published through one, and they only make async-signal-safe calls.
#include "platform/linux/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>

#include "pc/append_file.h"

namespace platform {
namespace {

enum class Kind { kTerminate, kNote, kStop, kFatal, kIgnore };
struct Handled {
  int sig;
  Kind kind;
};
constexpr Handled kSignals[] = {
    {SIGTERM, Kind::kTerminate},
    {SIGHUP, Kind::kTerminate},
    {SIGINT, Kind::kTerminate},
    // SIGQUIT ends the program the orderly way too, and then dumps core as it asks for.
    {SIGQUIT, Kind::kTerminate},
    {SIGWINCH, Kind::kNote},
    {SIGCONT, Kind::kNote},
    {SIGTSTP, Kind::kStop},
    {SIGSEGV, Kind::kFatal},
    {SIGBUS, Kind::kFatal},
    {SIGFPE, Kind::kFatal},
    {SIGILL, Kind::kFatal},
    {SIGABRT, Kind::kFatal},
    {SIGTRAP, Kind::kFatal},
    {SIGPIPE, Kind::kIgnore},
};
constexpr size_t kSignalCount = std::size(kSignals);

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

std::atomic<int> wake_read{-1};
std::atomic<int> wake_write{-1};
std::atomic<int> terminate_signal{0};
std::atomic<bool> terminating{false};
std::atomic<bool> resized{false};
std::atomic<bool> continued{false};

// A descriptor and the modes to put back on it; `fd` is published last (release) and taken with
// an exchange, so the modes are complete when seen and put back at most once.
struct RestoreTarget {
  std::atomic<int> fd{-1};
  termios saved{};
};
RestoreTarget tty_target;
RestoreTarget serial_target;
char restore_bytes[128];
size_t restore_size = 0;  // published with tty_target.fd

bool installed = false;
struct sigaction previous[kSignalCount];

// An alternate stack so that a stack overflow still reaches the fatal handler.
alignas(16) char alt_stack[64 * 1024];
bool alt_stack_ours = false;

void Wake() {
  const int fd = wake_write.load(std::memory_order_acquire);
  if (fd >= 0) {
    const char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);  // a full pipe already wakes
    (void)ignored;
  }
}

void RestoreTerminalNow(int tty) {
  size_t done = 0;
  // The terminal is non-blocking: a few tries, never a wait.
  for (int tries = 0; done < restore_size && tries < 8; ++tries) {
    const ssize_t n = write(tty, restore_bytes + done, restore_size - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
  tcsetattr(tty, TCSANOW, &tty_target.saved);
}

void EmergencyRestore() {
  const int tty = tty_target.fd.exchange(-1, std::memory_order_acq_rel);
  if (tty >= 0) RestoreTerminalNow(tty);
  const int serial = serial_target.fd.exchange(-1, std::memory_order_acq_rel);
  if (serial >= 0) {
    ioctl(serial, TIOCNXCL);
    tcsetattr(serial, TCSANOW, &serial_target.saved);
  }
}

// The session log's gathered lines, as far as the file takes them at once.
void WriteCrashText() {
  pc::CrashText& text = pc::TextForCrash();
  const size_t size = text.size.exchange(0, std::memory_order_acq_rel);
  const char* data = text.data.load(std::memory_order_acquire);
  const int fd = text.fd.load(std::memory_order_acquire);
  if (size == 0 || data == nullptr || fd < 0) return;
  size_t done = 0;
  for (int tries = 0; done < size && tries < 8; ++tries) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n > 0) done += static_cast<size_t>(n);
  }
}

void OnTerminate(int sig) {
  const int saved_errno = errno;
  if (terminating.load(std::memory_order_acquire)) {
    EmergencyRestore();
    WriteCrashText();
    if (sig == SIGQUIT) EndAsSignal(sig);
    _exit(128 + sig);
  }
  int none = 0;
  terminate_signal.compare_exchange_strong(none, sig, std::memory_order_acq_rel);
  Wake();
  errno = saved_errno;
}

void OnNote(int sig) {
  const int saved_errno = errno;
  (sig == SIGWINCH ? resized : continued).store(true, std::memory_order_release);
  Wake();
  errno = saved_errno;
}

// A stop from outside (kill -TSTP; the keyboard sends none in raw mode): the shell gets its
// terminal back as it was, and the continue that follows takes it over again.
void OnStop(int) {
  const int saved_errno = errno;
  const int tty = tty_target.fd.load(std::memory_order_acquire);
  if (tty >= 0) RestoreTerminalNow(tty);
  raise(SIGSTOP);
  errno = saved_errno;
}

void OnFatal(int sig) {
  EmergencyRestore();
  WriteCrashText();
  // The handler was reset to the default action on entry and the signal is blocked until return:
  // the raised signal ends the process as it would have without the handler.
  raise(sig);
}

void Publish(RestoreTarget& target, int fd, const termios& saved) {
  target.fd.store(-1, std::memory_order_release);
  target.saved = saved;
  target.fd.store(fd, std::memory_order_release);
}

}  // namespace

bool InstallSignalHandlers(char* error, size_t error_size) {
  if (installed) return true;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::snprintf(error, error_size, "cannot create the signal pipe (%s)", strerror(errno));
    return false;
  }
  wake_read.store(fds[0], std::memory_order_release);
  wake_write.store(fds[1], std::memory_order_release);

  stack_t old_stack{};
  if (sigaltstack(nullptr, &old_stack) == 0 && (old_stack.ss_flags & SS_DISABLE) != 0) {
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = sizeof alt_stack;
    alt_stack_ours = sigaltstack(&stack, nullptr) == 0;
  }

  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    switch (kSignals[i].kind) {
      case Kind::kTerminate:
        // No SA_RESTART: a blocked call returns EINTR so that the program notices.
        action.sa_handler = OnTerminate;
        break;
      case Kind::kNote:
        action.sa_handler = OnNote;
        action.sa_flags = SA_RESTART;
        break;
      case Kind::kStop:
        action.sa_handler = OnStop;
        action.sa_flags = SA_RESTART;
        break;
      case Kind::kFatal:
        action.sa_handler = OnFatal;
        action.sa_flags = SA_RESETHAND | SA_ONSTACK;
        break;
      case Kind::kIgnore:
        action.sa_handler = SIG_IGN;
        break;
    }
    sigaction(kSignals[i].sig, &action, &previous[i]);
  }
  installed = true;
  return true;
}

void RemoveSignalHandlers() {
  if (!installed) return;
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i].sig, &previous[i], nullptr);
  if (alt_stack_ours) {
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    sigaltstack(&stack, nullptr);
    alt_stack_ours = false;
  }
  close(wake_read.exchange(-1));
  close(wake_write.exchange(-1));
  terminate_signal.store(0);
  terminating.store(false);
  resized.store(false);
  continued.store(false);
  installed = false;
}

void EndAsSignal(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // Blocked while its own handler runs: let through, the raised signal acts at once.
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

int SignalWakeFd() {
  return wake_read.load(std::memory_order_acquire);
}

void DrainSignalWake() {
  const int fd = SignalWakeFd();
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

int PendingTerminateSignal() {
  return terminate_signal.load(std::memory_order_acquire);
}
void MarkTerminating() {
  terminating.store(true, std::memory_order_release);
}
bool TakeResize() {
  return resized.exchange(false, std::memory_order_acq_rel);
}
bool TakeContinue() {
  return continued.exchange(false, std::memory_order_acq_rel);
}

void SetDisplayRestore(int tty_fd, const termios& saved, const char* bytes, size_t n) {
  tty_target.fd.store(-1, std::memory_order_release);
  if (n > sizeof restore_bytes) n = sizeof restore_bytes;
  memcpy(restore_bytes, bytes, n);
  restore_size = n;
  Publish(tty_target, tty_fd, saved);
}

void ClearDisplayRestore() {
  tty_target.fd.store(-1, std::memory_order_release);
}
void SetSerialRestore(int serial_fd, const termios& saved) {
  Publish(serial_target, serial_fd, saved);
}
void ClearSerialRestore() {
  serial_target.fd.store(-1, std::memory_order_release);
}

}  // namespace platform
