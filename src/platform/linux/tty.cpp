// The controlling terminal on Linux: raw mode, alternate screen, keyboard protocol, input, output
// and restore.
#include "platform/linux/tty.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/tiocl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/linux/clock.h"
#include "platform/linux/signals.h"
#include "platform/linux/waiter.h"

namespace platform {
namespace {

// Alternate screen, cursor hidden; xterm is asked to send Alt+key as ESC and the key (its mode
// 1036, saved first and put back at the end) rather than with the 8th bit set.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[?1036s\x1b[?1036h";
// Ask for the kitty keyboard flags, then for the device attributes that every terminal answers:
// a flags reply before the attributes reply means the protocol is there.
constexpr std::string_view kQuery = "\x1b[?u\x1b[c";
// Asked again behind the popped keyboard flags at the end: the answer comes once the terminal has
// taken the pop, after every key event it sent before.
constexpr std::string_view kAskAttributes = "\x1b[c";
// Disambiguate, event types, alternate keys, all keys as escape codes, associated text.
constexpr std::string_view kPushKittyFlags = "\x1b[>31u";
constexpr std::string_view kPopKittyFlags = "\x1b[<u";
// End synchronized output, plain colours, autowrap on, cursor shown, xterm's Alt mode put back,
// back to the normal screen.
constexpr std::string_view kLeaveScreen =
    "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1036r\x1b[?1049l";
// How long leaving the screen may wait for a terminal that does not read.
constexpr int kRestorePatienceMs = 500;

bool SetModes(int fd, int when, const termios& modes) {
  for (;;) {
    if (tcsetattr(fd, when, &modes) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

LinuxTty::~LinuxTty() {
  Restore();
  if (fd_ >= 0) close(fd_);
}

bool LinuxTty::Open(char* error, size_t error_size) {
  if (fd_ >= 0) return true;
  // Non-blocking so that key checks never wait; output waits in poll instead.
  const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::snprintf(error, error_size, "no controlling terminal (%s)", strerror(errno));
    return false;
  }
  if (tcgetattr(fd, &saved_) != 0) {
    std::snprintf(error, error_size, "%s is not a terminal (%s)", path_.c_str(), strerror(errno));
    close(fd);
    return false;
  }
  fd_ = fd;
  PublishRestore();

  raw_ = saved_;
  cfmakeraw(&raw_);
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead stay.
  if (!SetModes(fd_, TCSADRAIN, raw_)) {
    std::snprintf(error, error_size, "cannot set raw mode on %s (%s)", path_.c_str(),
                  strerror(errno));
    ClearDisplayRestore();
    SetModes(fd_, TCSANOW, saved_);
    close(fd_);
    fd_ = -1;
    return false;
  }
  active_ = true;

  char shift = TIOCL_GETSHIFTSTATE;
  linux_console_ = ioctl(fd_, TIOCLINUX, &shift) == 0;
  colours_ = terminal::TermColoursFrom(std::getenv("TERM"), std::getenv("COLORTERM"),
                                       std::getenv("NO_COLOR"));

  fills_ = terminal::TermFillsFrom(std::getenv("TERM"), std::getenv("TMUX"), std::getenv("STY"));
  // The ncurses convention for how long a lone Esc waits.
  decoder_.SetEscTimeout(terminal::EscTimeoutOf(std::getenv("ESCDELAY")));
  Send(kEnterScreen.data(), kEnterScreen.size());
  Query();
  return true;
}

void LinuxTty::Query() {
  Send(kQuery.data(), kQuery.size());
  // Keys typed meanwhile go through the decoder like any other input and wait in its queue.
  const uint64_t asked = MonotonicMs();
  if (AwaitAttributes(kQueryTimeoutMs, false)) answer_ms_ = static_cast<int>(MonotonicMs() - asked);
  TakeKittyReply();
}

bool LinuxTty::AwaitAttributes(int timeout_ms, bool drop_keys) {
  const int answers = decoder_.DeviceAttributesReplies();
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(timeout_ms);
  while (decoder_.DeviceAttributesReplies() == answers && !gone_) {
    if (drop_keys) ClearKeys(false);
    const int timeout = PollTimeoutUntil(deadline, MonotonicMs());
    if (timeout == 0) break;
    // A terminal slow to take the query gets it as it can.
    Waiter wait;
    const int tty = wait.Listen(fd_, POLLIN | (OutputPending() ? POLLOUT : 0));
    const int ready = wait.WaitMs(timeout);
    if (ready < 0 && errno != EINTR) break;
    if (wait.Writable(tty)) FlushOutput();
    if (wait.Readable(tty)) Pump();
  }
  return decoder_.DeviceAttributesReplies() != answers;
}

// Pushes the kitty flags once the terminal has said it has the protocol, also when its answer
// came after the start-up query stopped waiting (a slow link).
void LinuxTty::TakeKittyReply() {
  if (kitty_ || !decoder_.SawKittyReply() || gone_) return;
  Send(kPushKittyFlags.data(), kPushKittyFlags.size());
  decoder_.SetKittyMode(true);
  kitty_ = true;
  PublishRestore();
}

void LinuxTty::PublishRestore() {
  std::string bytes;
  if (kitty_) bytes += kPopKittyFlags;
  bytes += kLeaveScreen;
  SetDisplayRestore(fd_, saved_, bytes.data(), bytes.size());
}

void LinuxTty::Restore() {
  if (!active_) return;
  active_ = false;
  ClearDisplayRestore();
  bool taken = false;
  if (!gone_) {
    // What the terminal has not taken yet goes first: it may end inside a sequence.
    std::string bytes = std::move(out_);
    out_.clear();
    if (kitty_) bytes += kPopKittyFlags;
    bytes += kLeaveScreen;
    if (kitty_) bytes += kAskAttributes;
    taken = Write(bytes.data(), bytes.size(), kRestorePatienceMs);
    if (taken && kitty_) {
      // The key events of the protocol the terminal sent before it took the pop (an Alt released
      // just after the quit) are read and dropped, so that none is left for the shell.
      const int patience = answer_ms_ < 0 ? kSettleInputMaxMs
                                          : std::clamp(kSettleRounds * answer_ms_, kSettleInputMs,
                                                       kSettleInputMaxMs);
      AwaitAttributes(patience, true);
      ClearKeys(true);
    }
  }
  // TCSAFLUSH: the output above goes out first, and key events the terminal sent in the
  // program's modes are not left for the shell. A terminal that did not take that output would
  // keep TCSAFLUSH waiting on a real line: the modes are set at once then, and the input dropped.
  if (taken) {
    SetModes(fd_, TCSAFLUSH, saved_);
  } else {
    SetModes(fd_, TCSANOW, saved_);
    tcflush(fd_, TCIFLUSH);
  }
}

void LinuxTty::Resume() {
  if (!active_ || gone_) return;
  SetModes(fd_, TCSADRAIN, raw_);
  // What the stop interrupted would now be drawn on the shell's screen: the frame after this
  // draws everything anyway.
  out_.clear();
  Send(kEnterScreen.data(), kEnterScreen.size());
  // The restore before the stop popped the keyboard flags.
  if (kitty_) Send(kPushKittyFlags.data(), kPushKittyFlags.size());
}

bool LinuxTty::Pump() {
  if (fd_ < 0 || gone_) return false;
  uint8_t buffer[4096];
  bool got = false;
  held_back_ = false;
  // A bounded number of reads: a terminal pasting megabytes cannot stall the program here.
  for (int reads = 0; reads < 16; ++reads) {
    // Only as much as the keys typed ahead can surely take (one byte can settle a pending Esc and
    // make a key of its own): the rest waits in the terminal's buffer, so typed-ahead or pasted
    // keys are never dropped.
    const size_t room = ahead_.Room() / 2;
    if (room == 0) {
      held_back_ = true;
      break;
    }
    const size_t want = room < sizeof buffer ? room : sizeof buffer;
    const ssize_t n = read(fd_, buffer, want);
    if (n > 0) {
      Decode(buffer, static_cast<size_t>(n));
      got = true;
      if (static_cast<size_t>(n) < want) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // End of file or an error: the terminal hung up.
    gone_ = true;
    break;
  }
  if (got) TakeKittyReply();
  return got;
}

void LinuxTty::Decode(const uint8_t* data, size_t n) {
  const uint64_t now = MonotonicMs();
  while (n > 0) {
    // The decoder's queue is empty here: half of it is surely enough.
    const size_t room = decoder_.Room() / 2 > 0 ? decoder_.Room() / 2 : 1;
    const size_t piece = n < room ? n : room;
    decoder_.Feed(data, piece, now);
    TakeDecodedKeys();
    data += piece;
    n -= piece;
  }
}

void LinuxTty::TakeDecodedKeys() {
  while (decoder_.HasKey()) ahead_.Push(decoder_.PopKey());
}

void LinuxTty::Tick(uint64_t now_ms) {
  decoder_.Tick(now_ms);
  TakeDecodedKeys();
}

int LinuxTty::ConsoleAlt() const {
  if (!linux_console_ || fd_ < 0) return -1;
  char state = TIOCL_GETSHIFTSTATE;
  if (ioctl(fd_, TIOCLINUX, &state) != 0) return -1;
  return (state & 0x08) != 0 ? 1 : 0;
}

void LinuxTty::Size(int* rows, int* cols) const {
  winsize size{};
  if (fd_ >= 0 && ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    *rows = size.ws_row;
    *cols = size.ws_col;
  } else {
    *rows = 25;
    *cols = 80;
  }
}

void LinuxTty::Send(const char* data, size_t n) {
  if (fd_ < 0 || gone_) return;
  out_.append(data, n);
  FlushOutput();
}

bool LinuxTty::FlushOutput() {
  if (out_.empty()) return true;
  if (fd_ < 0 || gone_) {
    out_.clear();
    return true;
  }
  size_t done = 0;
  while (done < out_.size()) {
    const ssize_t written = write(fd_, out_.data() + done, out_.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN) break;
    // The terminal hung up or failed: nothing will ever go out.
    gone_ = true;
    out_.clear();
    return true;
  }
  out_.erase(0, done);
  return out_.empty();
}

bool LinuxTty::Write(const char* data, size_t n, int patience_ms) {
  if (fd_ < 0 || gone_) return false;
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(patience_ms);
  size_t done = 0;
  while (done < n) {
    const ssize_t written = write(fd_, data + done, n - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno != EAGAIN) {
      gone_ = true;
      return false;
    }
    const int timeout = PollTimeoutUntil(deadline, MonotonicMs());
    if (timeout == 0) return false;
    // Other signals are noted in their flags, which every wait checks before blocking.
    Waiter wait;
    const int tty = wait.Listen(fd_, POLLOUT);
    wait.ListenToSignals();
    if (wait.WaitMs(timeout) <= 0) continue;
    if ((wait.Fired(tty) & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      gone_ = true;
      return false;
    }
  }
  return true;
}

}  // namespace platform
