// Building blocks of the benchmarks: pseudo-terminals, the simulator process, clocks and pacing.
#include "harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {
namespace {

constexpr size_t kReadChunk = 65536;
// libvterm is fed in pieces: one huge write overflows its stack.
constexpr size_t kVtermChunk = 4096;

const VTermScreenCallbacks kNoCallbacks{};

}  // namespace

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double ProcessCpuMs(pid_t pid) {
  clockid_t clock = 0;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  // Clock ticks from /proc: utime and stime are fields 14 and 15, after the name in brackets.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

uint64_t ProcessSwitches(pid_t pid) {
  uint64_t total = 0;
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  return total;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

std::string MakeTempDir(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string path = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") +
                     "/tolvane-bench-" + tag + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) return "";
  return path;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

bool WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                    error);
}

// ---- A program in a pseudo-terminal.

PtyProgram::PtyProgram(Options options) : options_(std::move(options)) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.cols);
  vt_ = vterm_new(options_.rows, options_.cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, OnVtermOutput, this);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(screen_, &kNoCallbacks, nullptr);
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);

  std::vector<char*> argv;
  for (std::string& arg : options_.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    xterm::BecomeXtermChild(false);
    for (const auto& [name, value] : options_.env) setenv(name.c_str(), value.c_str(), 1);
    if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  if (pid_ < 0) {
    std::fprintf(stderr, "forkpty: %s\n", std::strerror(errno));
    return;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyProgram::~PtyProgram() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (vt_ != nullptr) vterm_free(vt_);
  if (master_ >= 0) close(master_);
}

void PtyProgram::OnVtermOutput(const char* s, size_t len, void* user) {
  static_cast<PtyProgram*>(user)->replies_.append(s, len);
}

size_t PtyProgram::Drain() {
  static char buffer[kReadChunk];
  size_t total = 0;
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more now; EIO: the program's side is closed
    total += static_cast<size_t>(n);
    if (screen_on_) {
      for (size_t at = 0; at < static_cast<size_t>(n); at += kVtermChunk) {
        vterm_input_write(vt_, buffer + at, std::min(kVtermChunk, static_cast<size_t>(n) - at));
      }
      if (!replies_.empty()) {
        std::string replies;
        replies.swap(replies_);
        Send(replies);
      }
    }
  }
  if (total > 0) {
    output_bytes_ += total;
    last_output_ms_ = NowMs();
  }
  return total;
}

size_t PtyProgram::Pump(int timeout_ms) {
  pollfd in{master_, POLLIN, 0};
  if (poll(&in, 1, timeout_ms) <= 0) return 0;
  const size_t n = Drain();
  // A hung-up terminal stays readable with nothing to read: do not spin on it.
  if (n == 0 && (in.revents & (POLLHUP | POLLERR)) != 0 && timeout_ms > 0) {
    Exited();
    usleep(static_cast<useconds_t>(std::min(timeout_ms, 10)) * 1000u);
  }
  return n;
}

bool PtyProgram::PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const double end = NowMs() + timeout_ms;
  while (!done()) {
    const double left = end - NowMs();
    if (left <= 0) return false;
    Pump(static_cast<int>(std::min(left, 50.0)) + 1);
  }
  return true;
}

bool PtyProgram::WaitForText(std::string_view text, int timeout_ms) {
  return PumpUntil([&] { return ScreenText().find(text) != std::string::npos; }, timeout_ms);
}

bool PtyProgram::WaitQuiet(int quiet_ms, int timeout_ms) {
  const double end = NowMs() + timeout_ms;
  double since = NowMs();
  for (;;) {
    const double now = NowMs();
    if (now - since >= quiet_ms) return true;
    if (now >= end) return false;
    if (Pump(static_cast<int>(std::min(quiet_ms - (now - since), end - now)) + 1) > 0) {
      since = NowMs();
    }
    if (Exited()) return true;
  }
}

std::string PtyProgram::ScreenText() const {
  std::string text;
  for (int row = 0; row < options_.rows; ++row) {
    for (int col = 0; col < options_.cols; ++col) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
      const uint32_t c = cell.chars[0];
      text += c == 0 ? ' ' : (c < 0x80 ? static_cast<char>(c) : '?');
    }
    text += '\n';
  }
  return text;
}

bool PtyProgram::Exited() {
  if (pid_ <= 0 || exited_) return true;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return exited_;
}

bool PtyProgram::Stop(std::string_view quit_keys, int timeout_ms) {
  if (Exited()) return true;
  if (!quit_keys.empty()) {
    Send(quit_keys);
    if (PumpUntil([&] { return Exited(); }, timeout_ms)) return true;
  }
  kill(pid_, SIGTERM);
  if (!PumpUntil([&] { return Exited(); }, 2000)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    exited_ = true;
  }
  return false;
}

// ---- A serial line made of a pseudo-terminal.

SerialPair::SerialPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char path[256];
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, path, sizeof path) != 0) {
    std::fprintf(stderr, "pseudo-terminal: %s\n", std::strerror(errno));
    return;
  }
  path_ = path;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  slave_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

SerialPair::~SerialPair() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

bool SerialPair::Raw() const {
  termios t{};
  if (tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

size_t SerialPair::Unread() const {
  int n = 0;
  if (ioctl(slave_, FIONREAD, &n) != 0) return 0;
  return static_cast<size_t>(n);
}

// ---- The simulator.

SimProcess::~SimProcess() {
  Stop();
}

bool SimProcess::Start(const std::string& binary, const std::vector<std::string>& args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return false;
  }
  out_ = out[0];
  // The first line of its output is the path of its terminal.
  const double end = NowMs() + 5000;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    const double left = end - NowMs();
    pollfd in{out_, POLLIN, 0};
    if (left <= 0 || poll(&in, 1, static_cast<int>(left) + 1) <= 0) return false;
    char buffer[256];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    line.append(buffer, static_cast<size_t>(n));
  }
  path_ = line.substr(0, line.find('\n'));
  return true;
}

bool SimProcess::Stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 5000 && !ended; waited += 5) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended = true;
    } else {
      usleep(5000);
    }
  }
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  if (out_ >= 0) close(out_);
  out_ = -1;
  return ended;
}

std::vector<LogByte> ReadSimLog(const std::string& path) {
  std::vector<LogByte> bytes;
  std::ifstream in(path);
  unsigned long long ms = 0;
  std::string way;
  std::string hex;
  while (in >> ms >> way >> hex) {
    bytes.push_back(
        LogByte{ms, way == "in", static_cast<uint8_t>(std::strtoul(hex.c_str(), nullptr, 16))});
  }
  return bytes;
}

std::vector<LogByte> BytesToBoard(const std::string& path) {
  std::vector<LogByte> in;
  for (const LogByte& b : ReadSimLog(path)) {
    if (b.to_board) in.push_back(b);
  }
  return in;
}

// ---- HEX files and pacing.

std::string MakeHex(const std::vector<size_t>& record_sizes, uint32_t seed,
                    std::vector<uint8_t>* data) {
  std::string text;
  uint32_t state = seed;
  uint32_t address = 0;
  auto record = [&text](uint8_t type, uint32_t at, const std::vector<uint8_t>& bytes) {
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()),
                  static_cast<unsigned>(at & 0xFFFF), type);
    text += head;
    unsigned sum = static_cast<unsigned>(bytes.size()) + ((at >> 8) & 0xFF) + (at & 0xFF) + type;
    for (uint8_t b : bytes) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", b);
      text += pair;
      sum += b;
    }
    char check[4];
    std::snprintf(check, sizeof check, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += check;
  };
  for (size_t size : record_sizes) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
      state = state * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(state >> 24);
    }
    record(0x00, address, bytes);
    if (data != nullptr) data->insert(data->end(), bytes.begin(), bytes.end());
    address += static_cast<uint32_t>(size);
  }
  record(0x01, 0, {});
  return text;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<PacedByte> DownloadPacing(std::string_view file_text, uint8_t marker) {
  std::vector<PacedByte> line;
  for (uint8_t b : {'d', '\r', '\n', '\r'}) line.push_back({b, 0});
  double t = 100;
  unsigned count = 0;
  unsigned pending = 0;
  for (char c : file_text) {
    if (c == '\r') continue;
    if (c == 0x1A) break;
    if (c == ':') {
      line.push_back({marker, t});
      count = 0;
      t += 1;
    } else if (const int value = HexValue(c); value >= 0) {
      if (count % 2 != 0) {
        line.push_back({static_cast<uint8_t>(pending + static_cast<unsigned>(value)), t});
      } else {
        pending = static_cast<unsigned>(value) * 16;
      }
      ++count;
    }
    t += 1;
  }
  return line;
}

std::vector<PacedByte> BurnPacing(std::string_view file_text, double ack_ms, size_t* acks) {
  std::vector<PacedByte> line;
  for (uint8_t b : {'e', '\r', '\n', '\r'}) line.push_back({b, 0});
  double t = 10;
  unsigned count = 0;
  size_t awaited = 0;
  for (char c : file_text) {
    if (c == '\r') continue;
    if (c == 0x1A) break;
    if (c == ':') {
      t += 10;
      count = 0;
    } else {
      ++count;
    }
    line.push_back({static_cast<uint8_t>(c), t});
    if (count % 2 != 0) {
      t += 5;
    } else {
      t += ack_ms;
      ++awaited;
    }
  }
  if (acks != nullptr) *acks = awaited;
  return line;
}

double BarePauseMs(unsigned ms, int count) {
  double mean = 0;
  // Timer slack belongs to a thread: a thread of its own keeps the benchmark's other waits as
  // they were.
  std::thread sleeper([&] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const double start = NowMs();
    for (int i = 0; i < count; ++i) {
      timespec deadline{};
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_nsec += static_cast<long>(ms) * 1000000L;
      deadline.tv_sec += deadline.tv_nsec / 1000000000L;
      deadline.tv_nsec %= 1000000000L;
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
    }
    mean = (NowMs() - start) / count;
  });
  sleeper.join();
  return mean;
}

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

}  // namespace bench
