// The simulated board behind a pseudo-terminal: packet mode on the master for the program's line
// settings, the line's speed, scheduled and signalled unplugs, and the command run against it.
#include "simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace sim {
namespace {

constexpr uint64_t kNever = UINT64_MAX;

uint64_t NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

long SpeedToBaud(speed_t speed) {
  struct Entry {
    speed_t code;
    long baud;
  };
  static constexpr Entry kRates[] = {
      {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Entry& entry : kRates) {
    if (entry.code == speed) return entry.baud;
  }
  return 0;
}

}  // namespace

Simulator::Simulator(const SimOptions& options, std::string link)
    : options_(options), board_(options.switches), start_us_(NowUs()), link_(std::move(link)) {
  unplug_at_ms_ = options.unplug_at_ms;
  std::sort(unplug_at_ms_.begin(), unplug_at_ms_.end());
}

Simulator::~Simulator() {
  CloseLine();
  if (signal_fd_ >= 0) close(signal_fd_);
  if (log_ != nullptr) std::fclose(log_);
}

bool Simulator::Open() {
  if (!options_.log.empty()) {
    log_ = std::fopen(options_.log.c_str(), "we");
    if (log_ == nullptr) return Fail(options_.log.c_str());
  }
  if (!OpenTerminal()) return false;
  if (!PointLink()) return false;

  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1}) sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, &saved_mask_);
  signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) return Fail("signalfd");
  signal(SIGPIPE, SIG_IGN);

  // With a command, its standard output is its own: the path goes to standard error then.
  std::FILE* to = options_.command.empty() ? stdout : stderr;
  std::fprintf(to, "%s\n", path_.c_str());
  std::fflush(to);
  return true;
}

bool Simulator::Spawn() {
  if (options_.command.empty()) return true;
  child_ = fork();
  if (child_ < 0) return Fail("fork");
  if (child_ == 0) {
    sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // With a link the command follows the device across unplugs, as it would a stable name.
    const std::string& device = link_.empty() ? path_ : link_;
    setenv("TOLVANE_COM1", device.c_str(), 1);
    setenv("TOLVANE_COM2", device.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : options_.command) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "gantrybox-sim: %s: %s\n", args[0], std::strerror(errno));
    _exit(127);
  }
  return true;
}

int Simulator::Run() {
  for (;;) {
    const uint64_t now = NowUs();
    // Replugs and scheduled unplugs in the order of their times; an unplug that falls while the
    // device is away is skipped.
    for (;;) {
      const uint64_t unplug_due = NextUnplugDue();
      if (away_ && replug_us_ <= now && replug_us_ <= unplug_due) {
        if (!Replug(now) && child_ <= 0) return 1;
      } else if (unplug_due <= now) {
        ++next_unplug_;
        if (!away_) Unplug(now);
      } else {
        break;
      }
    }
    if (line_open_ && configured_ && options_.vanish_after_ms >= 0 &&
        now >= configured_us_ + static_cast<uint64_t>(options_.vanish_after_ms) * 1000u) {
      CloseLine();
      if (child_ <= 0) return 0;
    }
    if (line_open_ && configured_) Transmit(now);

    uint64_t deadline = std::min(NextUnplugDue(), away_ ? replug_us_ : kNever);
    if (line_open_ && configured_) {
      const uint64_t due = board_.NextOutputTime();
      if (due != UINT64_MAX) deadline = std::min(deadline, start_us_ + due * 1000u);
      if (tx_slot_us_ != 0 && !tx_blocked_) deadline = std::min(deadline, tx_slot_us_);
      if (options_.vanish_after_ms >= 0) {
        deadline = std::min(
            deadline, configured_us_ + static_cast<uint64_t>(options_.vanish_after_ms) * 1000u);
      }
    }
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {master_, POLLIN, 0}};
    if (tx_blocked_ && configured_) fds[1].events |= POLLOUT;
    const nfds_t count = line_open_ ? 2 : 1;
    timespec timeout{};
    timespec* wait = nullptr;
    if (deadline != kNever) {
      const uint64_t left = deadline > now ? deadline - now : 0;
      timeout.tv_sec = static_cast<time_t>(left / 1000000u);
      timeout.tv_nsec = static_cast<long>(left % 1000000u) * 1000;
      wait = &timeout;
    }
    if (ppoll(fds, count, wait, nullptr) < 0 && errno != EINTR) {
      Fail("poll");
      return 1;
    }
    if (fds[1].revents & POLLOUT) tx_blocked_ = false;

    if (fds[0].revents & POLLIN) {
      int status = 0;
      if (TakeSignals(status)) {
        // What the program had already written is the board's: it is taken (and logged) before
        // the end, as a board would have had it by then.
        if (line_open_) ReadLine();
        return status;
      }
    }
    if (line_open_ && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) ReadLine();
  }
}

bool Simulator::WriteDumps() {
  bool ok = true;
  if (!options_.dump_memory.empty()) ok &= Dump(options_.dump_memory, board_.Memory());
  if (!options_.dump_eeprom.empty()) ok &= Dump(options_.dump_eeprom, board_.Eeprom());
  return ok;
}

bool Simulator::Fail(const char* what) {
  std::fprintf(stderr, "gantrybox-sim: %s: %s\n", what, std::strerror(errno));
  return false;
}

bool Simulator::Dump(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool ok = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "gantrybox-sim: %s: cannot write\n", path.c_str());
  return ok;
}

uint64_t Simulator::BoardMs(uint64_t us) const {
  return (us - start_us_) / 1000u;
}

bool Simulator::OpenTerminal() {
  std::string path;
  int master = NewMaster(path);
  if (master >= 0 && path == previous_path_) {
    // The number just freed came back: a second terminal, taken while this one is held, has
    // another.
    std::string other;
    const int second = NewMaster(other);
    close(master);
    master = second;
    path = other;
  }
  if (master < 0) return false;
  master_ = master;
  path_ = path;
  // Our own slave descriptor keeps the line alive between the program's close and reopen, so
  // the master never sees a hangup.
  slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return Fail(path_.c_str());
  // The master's own side is raw from birth and stays so. Its attributes calls reach the line
  // the program sees, so the simulator leaves them to the program, apart from packet mode and
  // the change notice.
  int on = 1;
  if (ioctl(master_, TIOCPKT, &on) != 0) return Fail("TIOCPKT");
  ArmChangeNotice();
  line_open_ = true;
  return true;
}

int Simulator::NewMaster(std::string& path) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (master < 0) {
    Fail("posix_openpt");
    return -1;
  }
  char name[256];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    Fail("pseudo-terminal");
    close(master);
    return -1;
  }
  path = name;
  return master;
}

bool Simulator::PointLink() {
  if (link_.empty()) return true;
  struct stat info {};
  if (lstat(link_.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
    std::fprintf(stderr, "gantrybox-sim: %s is not a symbolic link: not replaced\n", link_.c_str());
    return false;
  }
  const std::string temporary = link_ + "." + std::to_string(getpid()) + ".tmp";
  unlink(temporary.c_str());
  if (symlink(path_.c_str(), temporary.c_str()) != 0 ||
      rename(temporary.c_str(), link_.c_str()) != 0) {
    Fail(link_.c_str());
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void Simulator::RemoveLink() {
  if (link_.empty() || path_.empty()) return;
  char target[256];
  const ssize_t n = readlink(link_.c_str(), target, sizeof target);
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == path_) unlink(link_.c_str());
}

uint64_t Simulator::NextUnplugDue() const {
  if (next_unplug_ >= unplug_at_ms_.size() || configured_us_ == 0) return kNever;
  return configured_us_ + unplug_at_ms_[next_unplug_] * 1000u;
}

void Simulator::Unplug(uint64_t now) {
  if (away_ || !line_open_) {
    std::fprintf(stderr, "gantrybox-sim: no device to unplug\n");
    return;
  }
  CloseLine();
  previous_path_ = path_;
  tx_queue_.clear();
  tx_sent_ = 0;
  tx_slot_us_ = 0;
  tx_blocked_ = false;
  away_ = true;
  replug_us_ = now + options_.unplug_ms * 1000u;
  Note(now, "unplugged", "");
  std::fprintf(stderr, "gantrybox-sim: %s unplugged for %llu ms\n", path_.c_str(),
               static_cast<unsigned long long>(options_.unplug_ms));
}

bool Simulator::Replug(uint64_t now) {
  away_ = false;
  // What the board sent while the device was away went nowhere.
  std::string lost;
  board_.TakeOutput(BoardMs(now), lost);
  configured_ = false;
  byte_us_ = rx_free_us_ = tx_free_us_ = 0;
  if (!OpenTerminal()) return false;
  PointLink();
  Note(now, "replugged ", path_.c_str());
  std::fprintf(stderr, "gantrybox-sim: replugged as %s\n", path_.c_str());
  return true;
}

void Simulator::Note(uint64_t now, const char* what, const char* detail) {
  if (log_ == nullptr) return;
  std::fprintf(log_, "%llu %s%s\n", static_cast<unsigned long long>(BoardMs(now)), what, detail);
  std::fflush(log_);
}

void Simulator::ArmChangeNotice() {
  termios t{};
  if (tcgetattr(master_, &t) != 0 || (t.c_lflag & EXTPROC)) return;
  t.c_lflag |= EXTPROC;
  tcsetattr(master_, TCSANOW, &t);
}

bool Simulator::LineRaw(termios& t) {
  if (tcgetattr(master_, &t) != 0) return false;
  return (t.c_lflag & (ICANON | ECHO)) == 0;
}

void Simulator::CheckLine() {
  termios t{};
  const bool raw = LineRaw(t);
  if (raw && !configured_) {
    configured_ = true;
    if (configured_us_ == 0) {
      configured_us_ = NowUs();
      if (options_.flood > 0) board_.Flood(options_.flood, BoardMs(configured_us_));
    }
  } else if (!raw) {
    configured_ = false;
    ArmChangeNotice();
  }
  if (raw) {
    const long baud = SpeedToBaud(cfgetospeed(&t));
    byte_us_ = options_.real_speed && baud > 0 ? 10000000u / static_cast<uint64_t>(baud) : 0;
  }
}

void Simulator::ReadLine() {
  uint8_t buffer[4096];
  // Bytes already waiting when the program puts its terminal settings back and closes were
  // written on the raw line, but the settings' change is read first (packet mode gives a status
  // change ahead of the data): what this look finds is the board's when the line was raw as it
  // began, as a board has every byte that was on the wire before the host let go of its port.
  const bool raw_when_begun = configured_;
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      CloseLine();  // the line is gone from under us; nothing more to serve
      return;
    }
    // In packet mode the first byte says what follows: 0 for data, else a status change.
    CheckLine();
    if (buffer[0] != 0 || !(configured_ || raw_when_begun)) continue;
    const uint64_t now = NowUs();
    for (ssize_t i = 1; i < n; ++i) {
      uint64_t arrival = now;
      if (byte_us_ > 0) {
        arrival = std::max(now, rx_free_us_) + byte_us_;
        rx_free_us_ = arrival;
      }
      const uint64_t ms = BoardMs(arrival);
      if (log_ != nullptr)
        std::fprintf(log_, "%llu in %02X\n", static_cast<unsigned long long>(ms), buffer[i]);
      board_.Receive(buffer[i], ms);
    }
    // Each read's bytes are in the log at once, for a test that watches it while the line runs.
    if (log_ != nullptr) std::fflush(log_);
    // A board answers within microseconds: what these bytes brought goes out before the next
    // read, on the line settings just looked at.
    Transmit(NowUs(), true);
  }
}

void Simulator::Transmit(uint64_t now, bool line_checked) {
  const bool was_idle = tx_sent_ == tx_queue_.size();
  board_.TakeOutput(BoardMs(now), tx_queue_);
  if (tx_queue_.empty() || tx_blocked_) return;
  if (!line_checked) CheckLine();
  if (!configured_) return;
  while (tx_sent_ < tx_queue_.size()) {
    size_t n = tx_queue_.size() - tx_sent_;
    if (byte_us_ > 0) {
      // Each byte when its last bit would have arrived, on the line's own schedule as a UART
      // keeps it: a byte waiting behind another starts as that one ends, however late this loop
      // woke, and the bytes whose time has passed go out together.
      if (tx_slot_us_ == 0) {
        tx_slot_us_ = (was_idle ? std::max(now, tx_free_us_) : tx_free_us_) + byte_us_;
      }
      if (now < tx_slot_us_) return;
      n = std::min<size_t>(n, 1 + (now - tx_slot_us_) / byte_us_);
    }
    const ssize_t written = write(master_, tx_queue_.data() + tx_sent_, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      tx_blocked_ = true;  // the line is full (the program does not read); POLLOUT says when
      return;              // it drains
    }
    for (ssize_t i = 0; i < written; ++i) {
      // With the line's speed a byte is logged at the end of its own stop bit.
      const uint64_t at = byte_us_ > 0 ? tx_slot_us_ + static_cast<uint64_t>(i) * byte_us_ : now;
      if (log_ != nullptr) {
        std::fprintf(log_, "%llu out %02X\n", static_cast<unsigned long long>(BoardMs(at)),
                     static_cast<uint8_t>(tx_queue_[tx_sent_ + static_cast<size_t>(i)]));
      }
    }
    if (log_ != nullptr) std::fflush(log_);
    tx_sent_ += static_cast<size_t>(written);
    if (byte_us_ > 0) {
      tx_free_us_ = tx_slot_us_ + static_cast<uint64_t>(written - 1) * byte_us_;
      tx_slot_us_ = tx_sent_ < tx_queue_.size() ? tx_free_us_ + byte_us_ : 0;
    }
  }
  tx_queue_.clear();
  tx_sent_ = 0;
}

bool Simulator::TakeSignals(int& status) {
  signalfd_siginfo info{};
  while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    const int number = static_cast<int>(info.ssi_signo);
    if (number == SIGUSR1) {
      Unplug(NowUs());
    } else if (number == SIGCHLD) {
      int wait_status = 0;
      if (child_ > 0 && waitpid(child_, &wait_status, WNOHANG) == child_) {
        child_ = 0;
        status = WIFEXITED(wait_status)
                     ? WEXITSTATUS(wait_status)
                     : 128 + (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
        return true;
      }
    } else if (child_ > 0) {
      kill(child_, number);  // the command decides how to end; its end ends the simulator
    } else {
      status = 0;
      return true;
    }
  }
  return false;
}

void Simulator::CloseLine() {
  RemoveLink();
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
  line_open_ = false;
}

}  // namespace sim
