// The pseudo-terminal session: the child on the slave, libvterm reading the master.
#include "session.h"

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
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

void AppendUtf8(std::string& out, uint32_t cp) {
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
  if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    std::snprintf(text, sizeof text, "idx:%d", c.indexed.idx);
  } else {
    std::snprintf(text, sizeof text, "rgb:%02X%02X%02X", c.rgb.red, c.rgb.green, c.rgb.blue);
  }
  return text;
}

int SetTermProp(VTermProp prop, VTermValue* val, void* user) {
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

void WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
        continue;
      }
      return;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

Session::Session(SessionOptions options) : options_(std::move(options)) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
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
    for (const auto& [name, value] : options_.env) setenv(name.c_str(), value.c_str(), 1);
    if (!options_.cwd.empty() && chdir(options_.cwd.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

Session::~Session() {
  if (!exited_) {
    // Children of the child first (the program under the simulator), then the child itself.
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                           "/children");
    pid_t child = 0;
    while (children >> child) kill(child, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (vt_ != nullptr) vterm_free(vt_);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void Session::CloseTerminal() {
  if (master_ < 0) return;
  close(master_);
  master_ = -1;
  close(slave_);
  slave_ = -1;
}

void Session::Resize(int rows, int cols) {
  options_.rows = rows;
  options_.cols = cols;
  vterm_set_size(vt_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ioctl(master_, TIOCSWINSZ, &size);
}

void Session::Send(std::string_view keys) {
  if (master_ >= 0) WriteAll(master_, keys.data(), keys.size());
}

void Session::OnVtermOutput(const char* s, size_t len, void* user) {
  static_cast<Session*>(user)->replies_.append(s, len);
}

void Session::Feed(const char* data, size_t n) {
  const size_t from = output_.size() >= 3 ? output_.size() - 3 : 0;
  output_.append(data, n);
  if (options_.kitty) {
    // libvterm does not know the kitty keyboard protocol: answer its query here, before
    // libvterm answers the device-attributes query that follows it.
    for (size_t at = output_.find("\x1b[?u", from); at != std::string::npos;
         at = output_.find("\x1b[?u", at + 1)) {
      Send("\x1b[?0u");
    }
  }
  // Chunks of one read at most: one huge write would overflow libvterm's stack.
  vterm_input_write(vt_, data, n);
  if (!replies_.empty()) {
    std::string replies;
    replies.swap(replies_);
    Send(replies);
  }
}

void Session::ReadAvailable(int wait_ms) {
  if (master_ < 0) {
    poll(nullptr, 0, wait_ms);
    return;
  }
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    Feed(buffer, static_cast<size_t>(n));
    pollfd again{master_, POLLIN, 0};
    if (poll(&again, 1, 0) <= 0) return;
  }
}

void Session::CheckExit() {
  if (exited_) return;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
}

bool Session::PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    ReadAvailable(0);
    if (done()) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // Exit is noticed by a short poll: the slave stays open here, so the master sees no hangup.
    ReadAvailable(static_cast<int>(std::min<long>(left, exited_ ? left : 20)));
    CheckExit();
  }
}

void Session::Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

bool Session::WaitForText(int row, std::string_view text, int timeout_ms) {
  return PumpUntil(
      [&] {
        if (row > 0) return Row(row).find(text) != std::string::npos;
        return Screen().find(text) != std::string::npos;
      },
      timeout_ms);
}

std::string Session::Row(int row) const {
  std::string text;
  for (int col = 0; col < options_.cols; ++col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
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

std::string Session::Screen() const {
  std::string text;
  for (int row = 1; row <= options_.rows; ++row) {
    text += Row(row);
    text.push_back('\n');
  }
  return text;
}

CellColors Session::Colors(int row, int col) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  if (cell.attrs.reverse) return {ColorText(cell.bg), ColorText(cell.fg)};
  return {ColorText(cell.fg), ColorText(cell.bg)};
}

int Session::Column(int row, std::string_view text) const {
  // Rows hold multi-byte glyphs: count cells, not bytes.
  const std::string line = Row(row);
  const size_t at = line.find(text);
  if (at == std::string::npos) return 0;
  int col = 1;
  for (size_t i = 0; i < at; ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++col;
  }
  return col;
}

pid_t Session::ProgramPid(const std::string& program_name) {
  pid_t found = -1;
  PumpUntil(
      [&] {
        auto name_of = [](pid_t pid) {
          std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
          std::string name;
          std::getline(comm, name);
          return name;
        };
        if (name_of(pid_) == program_name) {
          found = pid_;
          return true;
        }
        std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                               "/children");
        pid_t child = 0;
        while (children >> child) {
          if (name_of(child) == program_name) {
            found = child;
            return true;
          }
        }
        return false;
      },
      kPatienceMs);
  return found;
}

bool Session::WaitExit(int timeout_ms) {
  const bool ended = PumpUntil([&] { return exited_; }, timeout_ms);
  // What the program wrote last is still in the terminal's buffer.
  ReadAvailable(0);
  return ended;
}

termios Session::TermiosNow() const {
  termios now{};
  if (slave_ >= 0) tcgetattr(slave_, &now);
  return now;
}

BackgroundSim::BackgroundSim(const std::vector<std::string>& options) {
  std::vector<std::string> command = {SIM_BIN};
  command.insert(command.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // The first line it prints names its device.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  std::string line;
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  if (line.find('\n') == std::string::npos)
    throw std::runtime_error("gantrybox-sim named no device");
  device_ = line.substr(0, line.find('\n'));
}

BackgroundSim::~BackgroundSim() {
  Stop();
}

bool BackgroundSim::Stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    poll(nullptr, 0, 10);
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/tolvane-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::CopyDemo(std::string_view name) const {
  std::filesystem::copy_file(std::filesystem::path(DEMO_DIR) / name, File(name),
                             std::filesystem::copy_options::overwrite_existing);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::map<uint32_t, uint8_t> HexData(std::string_view hex) {
  std::map<uint32_t, uint8_t> data;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("not a hexadecimal digit in the HEX file");
  };
  uint32_t base = 0;
  size_t pos = 0;
  while ((pos = hex.find(':', pos)) != std::string_view::npos) {
    ++pos;
    std::vector<uint8_t> record;
    while (pos + 1 < hex.size() && std::isxdigit(static_cast<unsigned char>(hex[pos]))) {
      record.push_back(static_cast<uint8_t>(nibble(hex[pos]) * 16 + nibble(hex[pos + 1])));
      pos += 2;
    }
    if (record.size() < 5 || record.size() != record[0] + 5u) {
      throw std::runtime_error("malformed HEX record");
    }
    uint8_t sum = 0;
    for (uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) throw std::runtime_error("HEX record with a wrong checksum");
    const uint32_t offset = static_cast<uint32_t>(record[1] << 8 | record[2]);
    const uint8_t type = record[3];
    if (type == 0x00) {
      for (uint32_t i = 0; i < record[0]; ++i) data[base + ((offset + i) & 0xFFFF)] = record[4 + i];
    } else if (type == 0x01) {
      break;
    } else if (type == 0x02) {
      base = static_cast<uint32_t>(record[4] << 8 | record[5]) << 4;
    } else if (type == 0x04) {
      base = static_cast<uint32_t>(record[4] << 8 | record[5]) << 16;
    }
  }
  return data;
}

std::vector<uint8_t> Image(const std::map<uint32_t, uint8_t>& data, size_t size) {
  std::vector<uint8_t> image(size, 0xFF);
  for (const auto& [address, byte] : data) image[address % size] = byte;
  return image;
}

long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

}  // namespace e2e
