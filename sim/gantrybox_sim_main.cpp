// gantrybox-sim: a simulated GANTRYBOX board behind a pseudo-terminal, optionally running a
// command.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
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

#include "sim/board.h"
#include "sim/sim_options.h"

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

class Simulator {
 public:
  explicit Simulator(const sim::SimOptions& options)
      : options_(options), board_(options.switches), start_us_(NowUs()) {}

  ~Simulator() {
    CloseLine();
    if (signal_fd_ >= 0) close(signal_fd_);
    if (log_ != nullptr) std::fclose(log_);
  }

  // Creates the pseudo-terminal and prints its path. False with a message on failure.
  bool Open() {
    if (!options_.log.empty()) {
      log_ = std::fopen(options_.log.c_str(), "we");
      if (log_ == nullptr) return Fail(options_.log.c_str());
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) return Fail("posix_openpt");
    char path[256];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, path, sizeof path) != 0) {
      return Fail("pseudo-terminal");
    }
    path_ = path;
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Our own slave descriptor keeps the line alive between the program's close and reopen, so
    // the master never sees a hangup.
    slave_ = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return Fail(path);
    // The master's own side is raw from birth and stays so. Its attributes calls reach the line
    // the program sees, so the simulator leaves them to the program, apart from packet mode and
    // the change notice.
    int on = 1;
    if (ioctl(master_, TIOCPKT, &on) != 0) return Fail("TIOCPKT");
    ArmChangeNotice();

    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, &saved_mask_);
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) return Fail("signalfd");
    signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", path_.c_str());
    std::fflush(stdout);
    return true;
  }

  // Starts the command with the device named in its environment. False with a message on failure.
  bool Spawn() {
    if (options_.command.empty()) return true;
    child_ = fork();
    if (child_ < 0) return Fail("fork");
    if (child_ == 0) {
      sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
      signal(SIGPIPE, SIG_DFL);
      setenv("TOLVANE_COM1", path_.c_str(), 1);
      setenv("TOLVANE_COM2", path_.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& arg : options_.command)
        args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      std::fprintf(stderr, "gantrybox-sim: %s: %s\n", args[0], std::strerror(errno));
      _exit(127);
    }
    return true;
  }

  // Serves the line until the command ends, a signal arrives (without a command), or the device
  // vanished (without a command). Returns the exit status.
  int Run() {
    for (;;) {
      const uint64_t now = NowUs();
      if (line_open_ && configured_ && options_.vanish_after_ms >= 0 &&
          now >= configured_us_ + static_cast<uint64_t>(options_.vanish_after_ms) * 1000u) {
        CloseLine();
        if (child_ <= 0) return 0;
      }
      if (line_open_ && configured_) Transmit(now);

      uint64_t deadline = kNever;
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
        if (TakeSignals(status)) return status;
      }
      if (line_open_ && (fds[1].revents & (POLLIN | POLLERR | POLLHUP))) ReadLine();
    }
  }

  // Writes the memory and EEPROM files asked for. False when one could not be written.
  bool WriteDumps() {
    bool ok = true;
    if (!options_.dump_memory.empty()) ok &= Dump(options_.dump_memory, board_.Memory());
    if (!options_.dump_eeprom.empty()) ok &= Dump(options_.dump_eeprom, board_.Eeprom());
    return ok;
  }

 private:
  bool Fail(const char* what) {
    std::fprintf(stderr, "gantrybox-sim: %s: %s\n", what, std::strerror(errno));
    return false;
  }

  static bool Dump(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "gantrybox-sim: %s: cannot write\n", path.c_str());
    return ok;
  }

  uint64_t BoardMs(uint64_t us) const { return (us - start_us_) / 1000u; }

  // With EXTPROC set in the line's flags, every change the program makes to them is reported to
  // the master in packet mode, so the simulator learns of the raw mode without polling. In raw
  // mode the flag changes nothing on the line.
  void ArmChangeNotice() {
    termios t{};
    if (tcgetattr(master_, &t) != 0 || (t.c_lflag & EXTPROC)) return;
    t.c_lflag |= EXTPROC;
    tcsetattr(master_, TCSANOW, &t);
  }

  // True while the program has the line raw: no echo, no line editing. Until then nothing is sent
  // (cooked, the line would echo the board's bytes straight back) and what arrives is stale.
  bool LineRaw(termios& t) {
    if (tcgetattr(master_, &t) != 0) return false;
    return (t.c_lflag & (ICANON | ECHO)) == 0;
  }

  void CheckLine() {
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

  void ReadLine() {
    uint8_t buffer[4096];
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
      if (buffer[0] != 0 || !configured_) continue;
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
    }
  }

  void Transmit(uint64_t now) {
    board_.TakeOutput(BoardMs(now), tx_queue_);
    if (tx_queue_.empty() || tx_blocked_) return;
    CheckLine();
    if (!configured_) return;
    while (tx_sent_ < tx_queue_.size()) {
      size_t n = tx_queue_.size() - tx_sent_;
      if (byte_us_ > 0) {
        // One byte at a time, each when its last bit would have arrived.
        if (tx_slot_us_ == 0) tx_slot_us_ = std::max(now, tx_free_us_) + byte_us_;
        if (now < tx_slot_us_) return;
        n = 1;
      }
      const ssize_t written = write(master_, tx_queue_.data() + tx_sent_, n);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        tx_blocked_ = true;  // the line is full (the program does not read); POLLOUT says when
        return;              // it drains
      }
      if (log_ != nullptr) {
        for (ssize_t i = 0; i < written; ++i) {
          std::fprintf(log_, "%llu out %02X\n", static_cast<unsigned long long>(BoardMs(now)),
                       static_cast<uint8_t>(tx_queue_[tx_sent_ + static_cast<size_t>(i)]));
        }
      }
      tx_sent_ += static_cast<size_t>(written);
      if (byte_us_ > 0) {
        tx_free_us_ = tx_slot_us_;
        tx_slot_us_ = 0;
      }
    }
    tx_queue_.clear();
    tx_sent_ = 0;
  }

  // Handles the signals that arrived. True when the simulator ends, with its exit status.
  bool TakeSignals(int& status) {
    signalfd_siginfo info{};
    while (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int number = static_cast<int>(info.ssi_signo);
      if (number == SIGCHLD) {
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

  void CloseLine() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
    line_open_ = false;
  }

  const sim::SimOptions& options_;
  sim::Board board_;
  const uint64_t start_us_;
  int master_ = -1;
  int slave_ = -1;
  int signal_fd_ = -1;
  bool line_open_ = true;
  std::string path_;
  sigset_t saved_mask_{};
  pid_t child_ = 0;
  FILE* log_ = nullptr;

  bool configured_ = false;
  uint64_t configured_us_ = 0;
  uint64_t byte_us_ = 0;     // the time of one byte on the line with --real-speed, else 0
  uint64_t rx_free_us_ = 0;  // when the last byte from the program has fully arrived
  uint64_t tx_free_us_ = 0;  // when the last byte to the program has fully left
  uint64_t tx_slot_us_ = 0;  // when the next byte to the program is due on the line (0: none)
  bool tx_blocked_ = false;  // the pseudo-terminal took no more; wait for POLLOUT
  std::string tx_queue_;
  size_t tx_sent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  sim::SimOptions options = sim::DefaultSimOptions();
  std::string error;
  if (!sim::ParseSimOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "gantrybox-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::SimUsage(), stdout);
    return 0;
  }
  Simulator simulator(options);
  if (!simulator.Open() || !simulator.Spawn()) return 1;
  const int status = simulator.Run();
  const bool dumped = simulator.WriteDumps();
  return options.command.empty() && !dumped ? 1 : status;
}
