// The pseudo-terminal session: the child on the slave, libvterm reading the master.
#include "support/terminal_session.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/cpu_time.h"
#include "support/files.h"
#include "support/xterm_child.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a program on the slave side of a pseudo-terminal while the test plays the terminal on the
// master. Bytes flow from Drain through Feed into libvterm, whose screen Row, Screen, Colors and
// Column read; its answers collect in replies_ and go back through Send. No thread does this in
// the background: output is taken in only while a caller drains or pumps, so the waiting methods
// are built on PumpOnce or PumpUntil. Exited reaps the child, and its flag guards the pid
// afterwards.
constexpr size_t kReadChunk = 65536;
// libvterm is fed in pieces: one huge write overflows its stack.
constexpr size_t kVtermChunk = 4096;

void AppendUtf8(std::string& out, uint32_t cp) {
  // The value's range picks one to four bytes: U+2502 falls in the three-byte case and becomes E2
  // 94 82.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string ColorText(const VTermColor& c) {
  char text[24];
  // Tested first because a default colour also carries an indexed or RGB value, which would
  // otherwise be printed.
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    std::snprintf(text, sizeof text, "idx:%d", c.indexed.idx);
  } else {
    std::snprintf(text, sizeof text, "rgb:%02X%02X%02X", c.rgb.red, c.rgb.green, c.rgb.blue);
  }
  return text;
}

int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
  // `user` is the alt_screen_ member that the constructor registers with the callbacks.
  if (prop == VTERM_PROP_ALTSCREEN) *static_cast<bool*>(user) = val->boolean != 0;
  return 1;
}

const VTermScreenCallbacks kScreenCallbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = SetTermProp,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = nullptr,
    .sb_popline = nullptr,
};

std::string ProcessName(pid_t pid) {
  // The kernel cuts comm to 15 characters, so a longer name given to ProgramPid cannot match.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  // The kernel lists here the children made by the main thread; when the process is gone the file
  // does not open and the result is empty.
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  std::vector<pid_t> found;
  for (pid_t child = 0; children >> child;) found.push_back(child);
  return found;
}

}  // namespace

TerminalSession::TerminalSession(SessionOptions options) : options_(std::move(options)) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Drain reads until EAGAIN, so a blocking master would hang it once the output ran out.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  tcgetattr(slave_, &termios_before_);

  vt_ = vterm_new(options_.rows, options_.cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, OnVtermOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kScreenCallbacks, &alt_screen_);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  std::vector<char*> argv;
  for (std::string& a : options_.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // A new session has no controlling terminal yet, which TIOCSCTTY requires. Owning the slave is
    // what brings the program SIGWINCH on a resize and a hang-up when the terminal closes.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    if (!options_.stdout_path.empty()) {
      const int fd = open(options_.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 1);
    }
    if (!options_.stderr_path.empty()) {
      const int fd = open(options_.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) dup2(fd, 2);
    }
    xterm::BecomeXtermChild(options_.truecolor);
    // Set after the xterm environment, so that the caller's variables win.
    for (const auto& [name, value] : options_.env) setenv(name.c_str(), value.c_str(), 1);
    if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
}

TerminalSession::~TerminalSession() {
  if (!Exited()) {
    // Children of the child first (the program under the simulator), then the child itself.
    for (pid_t child : ChildrenOf(pid_)) kill(child, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (vt_ != nullptr) vterm_free(vt_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void TerminalSession::CloseTerminal() {
  // From here on Send, Drain and InputLeft see -1 and do nothing, while PumpOnce sleeps its
  // timeout, so that a wait for the exit does not spin.
  if (master_ < 0) return;
  close(master_);
  master_ = -1;
  close(slave_);
  slave_ = -1;
}

void TerminalSession::Resize(int rows, int cols) {
  options_.rows = rows;
  options_.cols = cols;
  // libvterm takes the new size before the kernel tells the program, so the redraw lands on a grid
  // that already fits.
  vterm_set_size(vt_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalSession::Send(std::string_view keys) {
  if (master_ >= 0) WriteAll(master_, keys.data(), keys.size());
}

std::string TerminalSession::InputLeft() {
  if (slave_ < 0) return {};
  // In canonical mode an unfinished line cannot be read: without it, everything can, at once.
  termios modes{};
  if (tcgetattr(slave_, &modes) != 0) return {};
  termios now_raw = modes;
  now_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With VMIN and VTIME both 0, a read on an empty queue returns 0 at once, which ends the loop
  // below.
  now_raw.c_cc[VMIN] = 0;
  now_raw.c_cc[VTIME] = 0;
  tcsetattr(slave_, TCSANOW, &now_raw);
  std::string left;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(slave_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left.append(buffer, static_cast<size_t>(n));
  }
  tcsetattr(slave_, TCSANOW, &modes);
  return left;
}

void TerminalSession::OnVtermOutput(const char* s, size_t len, void* user) {
  // Only collects: libvterm calls this from inside vterm_input_write, and Feed sends the answers
  // once the whole piece is in.
  static_cast<TerminalSession*>(user)->replies_.append(s, len);
}

void TerminalSession::Feed(const char* data, size_t n) {
  output_bytes_ += n;
  // With the screen off the bytes are still counted, but Output(), the hook and libvterm do not
  // get them.
  if (!screen_on_) return;
  // Steps back three bytes, one less than the four-byte query: a query split as ESC [ ? and u
  // across two reads is found, and one already answered is not found again.
  const size_t from = output_.size() >= 3 ? output_.size() - 3 : 0;
  output_.append(data, n);
  if (on_output_) on_output_(std::string_view(data, n));
  if (options_.kitty) {
    // libvterm does not know the kitty keyboard protocol: answer its query here, before
    // libvterm answers the device-attributes query that follows it.
    for (size_t at = output_.find("\x1b[?u", from); at != std::string::npos;
         at = output_.find("\x1b[?u", at + 1)) {
      Send("\x1b[?0u");
    }
  }
  for (size_t at = 0; at < n; at += kVtermChunk) {
    vterm_input_write(vt_, data + at, std::min(kVtermChunk, n - at));
  }
  if (!replies_.empty()) {
    std::string replies;
    replies.swap(replies_);
    Send(replies);
  }
}

size_t TerminalSession::Drain() {
  if (master_ < 0) return 0;
  // Shared by all sessions and handed to Feed as it is, so an output hook must not drain: the
  // bytes still to be fed would be overwritten.
  static char buffer[kReadChunk];
  size_t total = 0;
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more now
    total += static_cast<size_t>(n);
    Feed(buffer, static_cast<size_t>(n));
  }
  if (total > 0) last_output_ms_ = NowMs();
  return total;
}

size_t TerminalSession::PumpOnce(int timeout_ms) {
  if (master_ < 0) {
    poll(nullptr, 0, timeout_ms);
    return 0;
  }
  pollfd in{master_, POLLIN, 0};
  if (poll(&in, 1, timeout_ms) <= 0) return 0;
  return Drain();
}

bool TerminalSession::PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Draining and testing come before the deadline check, so `done` gets at least one try even
    // with a timeout of 0.
    Drain();
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Exit is noticed by a short poll: the slave stays open here, so the master sees no hangup.
    PumpOnce(static_cast<int>(std::min<long>(left, exited_ ? left : 20)));
    Exited();
  }
}

void TerminalSession::Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

bool TerminalSession::WaitQuiet(int quiet_ms, int timeout_ms) {
  const double end = NowMs() + timeout_ms;
  double since = NowMs();
  for (;;) {
    const double now = NowMs();
    if (now - since >= quiet_ms) return true;
    if (now >= end) return false;
    // The added 1 makes up for the cast dropping the fraction: 19.6 ms left polls for 20, and 0.6
    // ms polls for 1 instead of spinning on 0.
    if (PumpOnce(static_cast<int>(std::min(quiet_ms - (now - since), end - now)) + 1) > 0) {
      since = NowMs();
    }
    // A program that has ended counts as quiet, even before `quiet_ms` is over.
    if (Exited()) return true;
  }
}

bool TerminalSession::WaitForText(int row, std::string_view text, int timeout_ms) {
  return PumpUntil(
      [&] {
        if (row > 0) return Row(row).find(text) != std::string::npos;
        // Screen ends each row with a newline, so a text that runs over two rows does not match.
        return Screen().find(text) != std::string::npos;
      },
      timeout_ms);
}

std::string TerminalSession::Row(int row) const {
  std::string text;
  for (int col = 0; col < options_.cols; ++col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
    // A first entry of 0 is a blank cell, and -1 marks the second half of a wide glyph that is
    // already written, so it adds nothing. Entries after the first are combining marks.
    if (cell.chars[0] == 0) {
      text.push_back(' ');
    } else if (cell.chars[0] != static_cast<uint32_t>(-1)) {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        AppendUtf8(text, cell.chars[i]);
      }
    }
  }
  return text;
}

std::string TerminalSession::Screen() const {
  std::string text;
  for (int row = 1; row <= options_.rows; ++row) {
    text += Row(row);
    text.push_back('\n');
  }
  return text;
}

CellColors TerminalSession::Colors(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  // libvterm keeps a cell's colours unswapped under reverse video; swapping them here reports what
  // the user sees.
  if (cell.attrs.reverse) return {ColorText(cell.bg), ColorText(cell.fg)};
  return {ColorText(cell.fg), ColorText(cell.bg)};
}

int TerminalSession::Column(int row, std::string_view text) const {
  // Rows hold multi-byte glyphs: count cells, not bytes.
  const std::string line = Row(row);
  const size_t at = line.find(text);
  if (at == std::string::npos) return 0;
  int col = 1;
  for (size_t i = 0; i < at; ++i) {
    // Continuation bytes have the form 10xxxxxx and are skipped: in "│ab" the "b" lies at byte
    // offset 4, but the two lead bytes before it give column 3.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  }
  return col;
}

pid_t TerminalSession::ProgramPid(const std::string& program_name) {
  pid_t found = -1;
  PumpUntil(
      [&] {
        // Right after the fork the child still carries the test's own name, so the lookup repeats
        // until exec has changed it or the patience runs out.
        if (ProcessName(pid_) == program_name) {
          found = pid_;
          return true;
        }
        for (pid_t child : ChildrenOf(pid_)) {
          if (ProcessName(child) == program_name) {
            found = child;
            return true;
          }
        }
        return false;
      },
      kPatienceMs);
  return found;
}

bool TerminalSession::Exited() {
  // A child can be reaped only once; the flag keeps later calls off a pid the kernel may have
  // given to another process.
  if (pid_ <= 0 || exited_) return true;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return exited_;
}

bool TerminalSession::WaitExit(int timeout_ms) {
  const bool ended = PumpUntil([&] { return Exited(); }, timeout_ms);
  // What the program wrote last is still in the terminal's buffer.
  Drain();
  return ended;
}

bool TerminalSession::Stop(std::string_view quit_keys, int timeout_ms) {
  if (Exited()) return true;
  if (!quit_keys.empty()) {
    Send(quit_keys);
    if (PumpUntil([&] { return Exited(); }, timeout_ms)) return true;
  }
  kill(pid_, SIGTERM);
  // The terminal is still served during these 2 seconds, so a program writing its last output does
  // not block on a full buffer.
  if (!PumpUntil([&] { return Exited(); }, 2000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    exited_ = true;
  }
  return false;
}

termios TerminalSession::TermiosNow() const {
  termios now{};
  // After CloseTerminal there is no slave to ask, and the result is all zeros.
  if (slave_ >= 0) tcgetattr(slave_, &now);
  return now;
}

}  // namespace support
