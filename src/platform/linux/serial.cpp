// The serial device on Linux: open, lock, raw 8N1 set-up, the reader thread, sending and closing.
#include "platform/linux/serial.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "pc/transmitter.h"
#include "platform/linux/clock.h"
#include "platform/linux/signals.h"

namespace pc {
namespace {

constexpr size_t kReadChunk = 4096;

int ModemLineIoctl(int fd, unsigned long request, int* bits) {
  return ioctl(fd, request, bits);
}
std::atomic<ModemLineCall> modem_line_call{ModemLineIoctl};

// DTR and RTS off. A pseudo-terminal has no modem lines (ENOTTY/EINVAL): nothing to do there.
bool ClearModemLines(int fd) {
  int bits = TIOCM_DTR | TIOCM_RTS;
  if (modem_line_call.load()(fd, TIOCMBIC, &bits) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

// Milliseconds from `start_ns` to now, rounded up: a round trip is never shorter than measured.
unsigned MsSince(uint64_t start_ns) {
  const uint64_t ns = MonotonicNs() - start_ns;
  return static_cast<unsigned>((ns + 999'999) / 1'000'000);
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

// Waits until the bytes handed to the device have left it, or until `deadline_ns`, after which
// what is still queued is thrown away: a device that stopped sending (flow control on a dead
// line, a wedged adapter) cannot hold the program's exit.
void DrainBounded(int fd, uint64_t deadline_ns) {
  constexpr uint64_t kLookEveryNs = 2'000'000;
  for (;;) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) return;
    bool empty = queued == 0;
    // A UART's own FIFO and shift register are not in the count: the line status says when the
    // last byte has left (drivers without it have nothing more to wait for).
    unsigned int status = 0;
    if (empty && ioctl(fd, TIOCSERGETLSR, &status) == 0) empty = (status & TIOCSER_TEMT) != 0;
    if (empty) return;
    const uint64_t now = MonotonicNs();
    if (now >= deadline_ns) {
      tcflush(fd, TCOFLUSH);
      return;
    }
    const uint64_t wait = deadline_ns - now < kLookEveryNs ? deadline_ns - now : kLookEveryNs;
    const timespec pause{0, static_cast<long>(wait)};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

void SetModemLineCall(ModemLineCall call) {
  modem_line_call.store(call != nullptr ? call : ModemLineIoctl);
}

std::string SerialDevicePath(int port_index) {
  const char* value = std::getenv(port_index == 0 ? "TOLVANE_COM1" : "TOLVANE_COM2");
  if (value != nullptr && value[0] != '\0') return value;
  return port_index == 0 ? "/dev/ttyS0" : "/dev/ttyS1";
}

speed_t SerialSpeed(uint8_t line_param) {
  static constexpr speed_t kSpeeds[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
  return kSpeeds[(line_param >> 5) & 0x07];
}

LinuxSerial::~LinuxSerial() {
  Close();
  CloseQuietly(wake_fd_);
  CloseQuietly(lost_fd_);
}

bool LinuxSerial::Open(int port_index, uint8_t line_param, RxHandler handler, char* error,
                       size_t error_size) {
  Close();
  if (port_index != 0 && port_index != 1) {
    std::snprintf(error, error_size, "serial port index %d is not 0 or 1", port_index);
    return false;
  }
  path_ = SerialDevicePath(port_index);
  port_number_ = port_index + 1;
  line_param_ = line_param;
  handler_ = handler;
  std::string bad;
  if (!ParseNetAddress(path_, address_, bad)) {
    std::snprintf(error, error_size, "TOLVANE_COM%d=%s: %s", port_number_, path_.c_str(),
                  bad.c_str());
    address_ = NetAddress{};
    return false;
  }
  if (OpenDevice(error, error_size) != OpenResult::kOpened) return false;
  wanted_ = true;
  watched_ = Network() || path_.rfind("/dev/pts/", 0) != 0;
  return true;
}

LinuxSerial::OpenResult LinuxSerial::OpenDevice(char* error, size_t error_size) {
  if (Network()) return OpenNetwork(error, error_size);
  const int number = port_number_;
  const char* path = path_.c_str();

  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY) {
      std::snprintf(error, error_size, "serial port %d (%s) is in use by another program", number,
                    path);
      return OpenResult::kInUse;
    }
    std::snprintf(error, error_size, "cannot open serial port %d (%s): %s%s", number, path,
                  strerrordesc_np(err),
                  err == EACCES ? " (is your user in the dialout group?)" : "");
    return err == ENOENT || err == ENODEV || err == ENXIO || err == EIO ? OpenResult::kAbsent
                                                                        : OpenResult::kFailed;
  }
  // The lock comes before anything touches the line, so that a port another program holds is
  // left alone. Root gets past TIOCEXCL but not past the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    std::snprintf(error, error_size, "serial port %d (%s) is in use by another program", number,
                  path);
    close(fd);
    return OpenResult::kInUse;
  }
  // Opening raises DTR and RTS; drop them at once.
  if (!ClearModemLines(fd)) {
    std::snprintf(error, error_size, "cannot switch DTR and RTS off on serial port %d (%s): %s",
                  number, path, strerrordesc_np(errno));
    close(fd);
    return OpenResult::kFailed;
  }
  ioctl(fd, TIOCEXCL);

  if (tcgetattr(fd, &saved_) != 0) {
    if (errno == ENOTTY) {
      std::snprintf(error, error_size, "serial port %d (%s) is not a serial device", number, path);
    } else {
      std::snprintf(error, error_size, "cannot read the settings of serial port %d (%s): %s",
                    number, path, strerrordesc_np(errno));
    }
    ioctl(fd, TIOCNXCL);
    close(fd);
    return OpenResult::kFailed;
  }
  SetSerialRestore(fd, saved_);

  termios mode = saved_;
  cfmakeraw(&mode);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  mode.c_cflag |= CS8 | CLOCAL | CREAD;
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  const speed_t speed = SerialSpeed(line_param_);
  cfsetispeed(&mode, speed);
  cfsetospeed(&mode, speed);
  termios applied{};
  const char* failure = nullptr;
  if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    failure = strerrordesc_np(errno);
  } else if (tcgetattr(fd, &applied) != 0) {
    failure = strerrordesc_np(errno);
  } else if (cfgetospeed(&applied) != speed || (applied.c_cflag & CSIZE) != CS8) {
    failure = "the device does not take this speed or byte size";
  }
  if (failure == nullptr && !ClearModemLines(fd)) failure = strerrordesc_np(errno);
  if (failure != nullptr) {
    std::snprintf(error, error_size, "cannot set up serial port %d (%s): %s", number, path,
                  failure);
    ClearSerialRestore();
    tcsetattr(fd, TCSANOW, &saved_);
    ioctl(fd, TIOCNXCL);
    close(fd);
    return OpenResult::kFailed;
  }
  // Received bytes are handed on as soon as the driver has them, where the driver can be asked:
  // the burn waits for an acknowledgement after every second character. Pseudo-terminals and
  // some drivers refuse, which changes nothing else.
  low_latency_set_ = false;
  serial_struct serial_info{};
  if (ioctl(fd, TIOCGSERIAL, &serial_info) == 0) {
    saved_serial_flags_ = serial_info.flags;
    if ((serial_info.flags & ASYNC_LOW_LATENCY) == 0) {
      serial_info.flags |= ASYNC_LOW_LATENCY;
      low_latency_set_ = ioctl(fd, TIOCSSERIAL, &serial_info) == 0;
    }
  }
  // Whatever arrived before the line was set up is stale (and was read in cooked mode).
  tcflush(fd, TCIOFLUSH);
  const OpenResult started = StartReceiver(fd, error, error_size);
  if (started != OpenResult::kOpened) {
    ClearSerialRestore();
    tcsetattr(fd, TCSANOW, &saved_);
    ioctl(fd, TIOCNXCL);
    close(fd);
  }
  return started;
}

LinuxSerial::OpenResult LinuxSerial::StartReceiver(int fd, char* error, size_t error_size) {
  const int number = port_number_;
  const char* path = path_.c_str();
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (lost_fd_ < 0) lost_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0 || lost_fd_ < 0 || stop_fd_ < 0) {
    std::snprintf(error, error_size, "cannot start the receiver for serial port %d (%s): %s",
                  number, path, strerrordesc_np(errno));
    CloseQuietly(stop_fd_);
    stop_fd_ = -1;
    return OpenResult::kFailed;
  }

  fd_ = fd;
  lines_on_ = 0;
  DrainEvent(lost_fd_);
  lost_.store(nullptr, std::memory_order_release);
  receiving_.store(true, std::memory_order_release);
  // The reader starts with every asynchronous signal blocked, so that they all reach the program's
  // thread and interrupt its waits there.
  sigset_t all, old;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  reader_ = std::thread([this] { Receive(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return OpenResult::kOpened;
}

void LinuxSerial::StopReader() {
  Signal(stop_fd_);
  if (reader_.joinable()) reader_.join();
  receiving_.store(false, std::memory_order_release);
  CloseQuietly(stop_fd_);
  stop_fd_ = -1;
}

void LinuxSerial::Close(uint64_t drain_deadline_ns) {
  if (!wanted_) return;
  wanted_ = false;
  // An attempt to connect again that is still on its way closes its connection itself.
  AbandonReconnect();
  if (fd_ < 0) {
    // Released after a loss: nothing is left to put back.
    lost_.store(nullptr, std::memory_order_release);
    return;
  }
  if (lines_on_ != 0 && Lost() == nullptr) {
    char ignored[320];
    for (ModemLine line : {ModemLine::kDtr, ModemLine::kRts}) {
      if ((lines_on_ & LineBit(line)) != 0) {
        SetLine(line, false, ignored, sizeof ignored);
      }
    }
  }
  lines_on_ = 0;
  if (Network()) {
    CloseNetwork(drain_deadline_ns);
    return;
  }
  StopReader();
  // The exclusive mode would outlive the program on a device that someone else keeps open (a
  // pseudo-terminal's master): the next ordinary user's open would be refused as busy.
  ioctl(fd_, TIOCNXCL);
  // Bytes already handed over leave first, unless the device is gone. The crash-time restore
  // stays armed until the modes are back, in case a second signal ends the program meanwhile.
  if (Lost() == nullptr) {
    if (drain_deadline_ns == 0) drain_deadline_ns = MonotonicNs() + kCloseDrainSlackNs;
    DrainBounded(fd_, drain_deadline_ns);
  }
  if (low_latency_set_) {
    serial_struct serial_info{};
    if (ioctl(fd_, TIOCGSERIAL, &serial_info) == 0) {
      serial_info.flags = saved_serial_flags_;
      ioctl(fd_, TIOCSSERIAL, &serial_info);
    }
    low_latency_set_ = false;
  }
  while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
  }
  ClearSerialRestore();
  close(fd_);
  fd_ = -1;
}

void LinuxSerial::ReleaseLost() {
  if (fd_ < 0 || Lost() == nullptr) return;
  StopReader();
  if (Network()) {
    close(fd_);
    fd_ = -1;
    pending_out_.clear();
    return;
  }
  ioctl(fd_, TIOCNXCL);
  ClearSerialRestore();
  close(fd_);
  fd_ = -1;
  low_latency_set_ = false;
}

LinuxSerial::Reopen LinuxSerial::TryReopen() {
  if (!wanted_ || !watched_ || Lost() == nullptr) return Reopen::kAbsent;
  ReleaseLost();
  if (Network()) return ReopenNetwork();
  char error[320];
  switch (OpenDevice(error, sizeof error)) {
    case OpenResult::kOpened:
      return Reopen::kBack;
    case OpenResult::kInUse:
      if (Lost() != in_use_reason_) {
        std::snprintf(in_use_reason_, sizeof in_use_reason_,
                      "serial device %s is back but in use by another program", path_.c_str());
        lost_.store(in_use_reason_, std::memory_order_release);
      }
      return Reopen::kInUse;
    case OpenResult::kAbsent:
    case OpenResult::kFailed:
      break;
  }
  return Reopen::kAbsent;
}

LinuxSerial::PutResult LinuxSerial::TryPut(uint8_t byte) {
  if (fd_ < 0 || Lost() != nullptr) return PutResult::kDropped;
  if (Network()) {
    std::lock_guard<std::mutex> lock(send_mutex_);
    const auto send_some = [this](const uint8_t* bytes, size_t n) -> ssize_t {
      for (;;) {
        const ssize_t sent = send(fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || errno != EINTR) return sent;
      }
    };
    // The second half of a doubled IAC goes first: the two halves must stay together.
    if (!pending_out_.empty()) {
      const ssize_t sent = send_some(pending_out_.data(), pending_out_.size());
      if (sent < 0 && errno != EAGAIN) {
        MarkLost(strerrordesc_np(errno));
        return PutResult::kDropped;
      }
      if (sent > 0) pending_out_.erase(pending_out_.begin(), pending_out_.begin() + sent);
      if (!pending_out_.empty()) return PutResult::kBusy;
    }
    // One send per byte with TCP_NODELAY: the byte leaves in a segment of its own, now.
    uint8_t out[2] = {byte, byte};
    const size_t size = session_.has_value() && byte == rfc2217::kIac ? 2 : 1;
    const ssize_t sent = send_some(out, size);
    if (sent < 0) {
      if (errno == EAGAIN) return PutResult::kBusy;
      MarkLost(strerrordesc_np(errno));
      return PutResult::kDropped;
    }
    if (static_cast<size_t>(sent) < size) pending_out_.assign(out + sent, out + size);
    return PutResult::kSent;
  }
  for (;;) {
    const ssize_t n = write(fd_, &byte, 1);
    if (n == 1) return PutResult::kSent;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return PutResult::kBusy;
    MarkLost(strerrordesc_np(n < 0 ? errno : EIO));
    return PutResult::kDropped;
  }
}

int LinuxSerial::LineBit(ModemLine line) {
  return line == ModemLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
}

void LinuxSerial::NoteLine(ModemLine line, bool on) {
  lines_on_ = on ? lines_on_ | LineBit(line) : lines_on_ & ~LineBit(line);
}

bool LinuxSerial::SetLine(ModemLine line, bool on, char* error, size_t error_size) {
  const char* name = line == ModemLine::kDtr ? "DTR" : "RTS";
  if (fd_ < 0 || Lost() != nullptr) {
    std::snprintf(error, error_size, "%s", Lost() != nullptr ? Lost() : "serial device closed");
    return false;
  }
  if (address_.kind == NetAddress::Kind::kTcp) {
    std::snprintf(error, error_size,
                  "serial port %d (%s) is a raw TCP port: it has no %s (use rfc2217://)",
                  port_number_, path_.c_str(), name);
    return false;
  }
  if (Network()) {
    if (!session_.has_value()) {
      std::snprintf(error, error_size, "serial port %d (%s): no Telnet session to switch %s",
                    port_number_, path_.c_str(), name);
      return false;
    }
    std::vector<uint8_t> command;
    const uint8_t control = line == ModemLine::kDtr
                                ? (on ? rfc2217::kControlDtrOn : rfc2217::kControlDtrOff)
                                : (on ? rfc2217::kControlRtsOn : rfc2217::kControlRtsOff);
    rfc2217::AppendSetControl(control, command);
    if (SendAll(command)) {
      NoteLine(line, on);
      return true;
    }
    const int err = errno;
    MarkLost(strerrordesc_np(err));
    std::snprintf(error, error_size, "%s", Lost());
    return false;
  }
  int bits = LineBit(line);
  if (modem_line_call.load()(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) {
    NoteLine(line, on);
    return true;
  }
  const int err = errno;
  if (err == ENOTTY || err == EINVAL) {
    std::snprintf(error, error_size, "serial port %d (%s) has no %s line to switch", port_number_,
                  path_.c_str(), name);
  } else {
    std::snprintf(error, error_size, "cannot switch %s %s on serial port %d (%s): %s", name,
                  on ? "on" : "off", port_number_, path_.c_str(), strerrordesc_np(err));
  }
  return false;
}

void LinuxSerial::MarkLost(const char* reason) {
  if (Lost() != nullptr) return;
  PublishLost(writer_reason_, sizeof writer_reason_, reason);
}

void LinuxSerial::PublishLost(char* buffer, size_t size, const char* what) {
  std::snprintf(buffer, size, "serial device %s lost: %s", path_.c_str(), what);
  const char* none = nullptr;
  if (lost_.compare_exchange_strong(none, buffer, std::memory_order_acq_rel)) Signal(lost_fd_);
}

void LinuxSerial::DrainWake() {
  DrainEvent(wake_fd_);
}

void LinuxSerial::DrainEvent(int fd) {
  if (fd < 0) return;
  uint64_t count;
  ssize_t ignored = read(fd, &count, sizeof count);
  (void)ignored;
}

void LinuxSerial::Signal(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  ssize_t ignored = write(fd, &one, sizeof one);
  (void)ignored;
}

ssize_t LinuxSerial::ReadAndHandOver(bool& replied) {
  replied = true;
  const ssize_t n = read(fd_, receive_buffer_, sizeof receive_buffer_);
  if (n <= 0) return n;
  if (session_.has_value()) {
    received_data_.clear();
    telnet_reply_.clear();
    session_->Feed(receive_buffer_, static_cast<size_t>(n), received_data_, telnet_reply_);
    for (uint8_t byte : received_data_) handler_(byte);
    if (!telnet_reply_.empty() && !SendAll(telnet_reply_)) replied = false;
  } else {
    for (ssize_t i = 0; i < n; ++i) handler_(receive_buffer_[i]);
  }
  return n;
}

LinuxSerial::Take LinuxSerial::TakeReceived() {
  // A Telnet session answers from the read path, and an answer may wait for room on the
  // connection: that stays with the reader, away from the program's thread.
  if (fd_ < 0 || Lost() != nullptr || !ReceiverRunning() || session_.has_value()) {
    return Take::kEnd;
  }
  // Never waits for the reader: while it hands bytes over, its wake-up follows.
  const std::unique_lock<std::mutex> lock(receive_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return Take::kBusy;
  bool replied = true;
  const ssize_t n = ReadAndHandOver(replied);
  if (n > 0) {
    // As after the reader's hand-over: the wake-up stays readable until a wait drains it and
    // looks at the ring, whatever the caller looks for.
    Signal(wake_fd_);
    return Take::kTook;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Take::kNothing;
  return Take::kEnd;
}

void LinuxSerial::Receive() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  const auto lost = [this](const char* what) {
    PublishLost(reader_reason_, sizeof reader_reason_, what);
  };
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      lost(strerrordesc_np(errno));
      break;
    }
    if (fds[1].revents != 0) break;
    const short events = fds[0].revents;
    if ((events & POLLNVAL) != 0) {
      lost("the device was closed");
      break;
    }
    if (events == 0) continue;
    // Read even on a hang-up: what arrived before it is still delivered. The program's thread
    // may have taken the bytes meanwhile (TakeReceived): the read then finds nothing.
    bool replied = true;
    ssize_t n;
    int err;
    {
      const std::lock_guard<std::mutex> lock(receive_mutex_);
      n = ReadAndHandOver(replied);
      err = errno;
    }
    errno = err;
    if (n > 0) {
      if (!replied) {
        lost(strerrordesc_np(errno));
        break;
      }
      Signal(wake_fd_);
      continue;
    }
    if (n == 0) {
      lost(Network() ? "the connection was closed" : "hang-up");
      break;
    }
    if (errno == EINTR || errno == EAGAIN) {
      if ((events & (POLLHUP | POLLERR)) == 0) continue;
      lost((events & POLLHUP) != 0 ? "hang-up" : "device error");
      break;
    }
    lost(strerrordesc_np(errno));
    break;
  }
  receiving_.store(false, std::memory_order_release);
  Signal(wake_fd_);
}

std::string LinuxSerial::TakeNotice() {
  std::string notice;
  notice.swap(notice_);
  return notice;
}

namespace {

// Connects to `address`, or returns -1 with the reason in `error`. Bounded: a host that does not
// answer gives up after kConnectTimeoutMs.
int Connect(const NetAddress& address, int number, const std::string& path, std::string& error,
            unsigned& handshake_ms) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked_up = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  char text[400];
  if (looked_up != 0) {
    std::snprintf(text, sizeof text, "cannot find serial port %d (%s): %s", number, path.c_str(),
                  looked_up == EAI_SYSTEM ? strerrordesc_np(errno) : gai_strerror(looked_up));
    error = text;
    return -1;
  }
  int err = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const uint64_t started_ns = MonotonicNs();
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd one{fd, POLLOUT, 0};
        int ready;
        do {
          ready = poll(&one, 1, LinuxSerial::kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        socklen_t length = sizeof err;
        if (ready == 0) {
          err = ETIMEDOUT;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
          err = errno;
        }
      }
      if (err != 0) {
        close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) handshake_ms = MsSince(started_ns);
  }
  freeaddrinfo(found);
  if (fd < 0) {
    std::snprintf(text, sizeof text, "cannot connect to serial port %d (%s): %s", number,
                  path.c_str(), strerrordesc_np(err));
    error = text;
    return -1;
  }
  // Every byte leaves as soon as it is sent: the board's timing is in the pauses between them.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Every byte of `bytes` onto the connection `fd`, waiting for room (bounded).
bool SendAllTo(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      done += static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN) {
      pollfd one{fd, POLLOUT, 0};
      if (poll(&one, 1, LinuxSerial::kConnectTimeoutMs) <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

NetworkAttempt AttemptConnection(const NetAddress& address, int number, const std::string& path,
                                 uint8_t line_param) {
  NetworkAttempt attempt;
  const int fd = Connect(address, number, path, attempt.error, attempt.round_trip_ms);
  if (fd < 0) return attempt;
  if (address.kind == NetAddress::Kind::kRfc2217) {
    rfc2217::Session session(LineRate(line_param));
    std::vector<uint8_t> reply;
    std::vector<uint8_t> data;
    session.Start(reply);
    // The line settings are asked for and answered before anything else is sent; the board's
    // bytes that come meanwhile are kept for the program.
    const char* failure = SendAllTo(fd, reply) ? nullptr : strerrordesc_np(errno);
    const uint64_t deadline = MonotonicNs() + LinuxSerial::kNegotiateTimeoutMs * 1'000'000ull;
    // The round trip through everything up to the server's serial device: from the line settings
    // sent to the first answer to them.
    uint64_t setup_sent_ns = 0;
    bool round_trip_measured = false;
    uint8_t buffer[kReadChunk];
    while (failure == nullptr && !session.Answered() && !session.Refused()) {
      const uint64_t now = MonotonicNs();
      if (now >= deadline) break;
      pollfd one{fd, POLLIN, 0};
      const int ready = poll(&one, 1, static_cast<int>((deadline - now) / 1'000'000 + 1));
      if (ready <= 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n == 0) {
        failure = "the connection was closed";
      } else if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) failure = strerrordesc_np(errno);
      } else {
        data.clear();
        reply.clear();
        const bool sent_before = session.SetupSent();
        session.Feed(buffer, static_cast<size_t>(n), data, reply);
        if (setup_sent_ns != 0 && !round_trip_measured && session.AnySettingAnswered()) {
          attempt.round_trip_ms = MsSince(setup_sent_ns);
          round_trip_measured = true;
        }
        attempt.received.insert(attempt.received.end(), data.begin(), data.end());
        if (!reply.empty() && !SendAllTo(fd, reply)) failure = strerrordesc_np(errno);
        if (!sent_before && session.SetupSent()) setup_sent_ns = MonotonicNs();
      }
    }
    if (failure != nullptr) {
      char text[400];
      std::snprintf(text, sizeof text, "cannot set up serial port %d (%s): %s", number,
                    path.c_str(), failure);
      attempt.error = text;
      close(fd);
      return attempt;
    }
    const std::string problem = session.Problem();
    if (!problem.empty()) attempt.notice = "serial device " + path + ": " + problem;
    attempt.session.emplace(std::move(session));
  }
  attempt.fd = fd;
  return attempt;
}

LinuxSerial::OpenResult LinuxSerial::OpenNetwork(char* error, size_t error_size) {
  NetworkAttempt attempt = AttemptConnection(address_, port_number_, path_, line_param_);
  if (attempt.fd < 0) {
    std::snprintf(error, error_size, "%s", attempt.error.c_str());
    return OpenResult::kAbsent;
  }
  return Adopt(attempt, error, error_size);
}

LinuxSerial::OpenResult LinuxSerial::Adopt(NetworkAttempt& attempt, char* error,
                                           size_t error_size) {
  pending_out_.clear();
  session_ = std::move(attempt.session);
  notice_ = attempt.notice;
  round_trip_ms_ = attempt.round_trip_ms;
  // The reader is not running yet: the program's thread is the only one filling the ring.
  for (uint8_t byte : attempt.received) handler_(byte);
  const OpenResult started = StartReceiver(attempt.fd, error, error_size);
  if (started != OpenResult::kOpened) close(attempt.fd);
  attempt.fd = -1;
  return started;
}

// An attempt running on a thread of its own, so that a host that does not answer never holds the
// program; whichever of the two ends last closes what is left.
struct LinuxSerial::Reconnect {
  std::mutex mutex;
  bool done = false;
  bool abandoned = false;
  NetworkAttempt result;
  int wake = -1;  // a descriptor of the program's wake-up eventfd, owned by the attempt
};

void LinuxSerial::StartReconnect() {
  auto state = std::make_shared<Reconnect>();
  if (wake_fd_ >= 0) state->wake = fcntl(wake_fd_, F_DUPFD_CLOEXEC, 0);
  sigset_t all, old;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread([state, address = address_, number = port_number_, path = path_,
               line_param = line_param_] {
    NetworkAttempt attempt = AttemptConnection(address, number, path, line_param);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->abandoned) {
      if (attempt.fd >= 0) close(attempt.fd);
    } else {
      state->result = std::move(attempt);
    }
    state->done = true;
    if (state->wake >= 0) {
      const uint64_t one = 1;
      ssize_t ignored = write(state->wake, &one, sizeof one);
      (void)ignored;
      close(state->wake);
      state->wake = -1;
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  reconnect_ = std::move(state);
}

bool LinuxSerial::ReconnectFinished() const {
  if (!reconnect_) return false;
  std::lock_guard<std::mutex> lock(reconnect_->mutex);
  return reconnect_->done;
}

void LinuxSerial::AbandonReconnect() {
  if (!reconnect_) return;
  {
    std::lock_guard<std::mutex> lock(reconnect_->mutex);
    if (reconnect_->done) {
      if (reconnect_->result.fd >= 0) close(reconnect_->result.fd);
      reconnect_->result.fd = -1;
    } else {
      reconnect_->abandoned = true;
    }
  }
  reconnect_.reset();
}

LinuxSerial::Reopen LinuxSerial::ReopenNetwork() {
  if (!reconnect_) {
    StartReconnect();
    return Reopen::kAbsent;
  }
  NetworkAttempt attempt;
  {
    std::lock_guard<std::mutex> lock(reconnect_->mutex);
    if (!reconnect_->done) return Reopen::kAbsent;
    attempt = std::move(reconnect_->result);
    reconnect_->result.fd = -1;
  }
  reconnect_.reset();
  if (attempt.fd < 0) return Reopen::kAbsent;
  char error[320];
  return Adopt(attempt, error, sizeof error) == OpenResult::kOpened ? Reopen::kBack
                                                                    : Reopen::kAbsent;
}

bool LinuxSerial::SendAll(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  // The second half of a doubled IAC still waiting goes first: a command in between would split it.
  if (!pending_out_.empty()) {
    if (!SendAllTo(fd_, pending_out_)) return false;
    pending_out_.clear();
  }
  return SendAllTo(fd_, bytes);
}

void LinuxSerial::CloseNetwork(uint64_t drain_deadline_ns) {
  StopReader();
  // What was sent leaves first: the connection is closed once the server has taken every byte,
  // or at the deadline.
  if (Lost() == nullptr) {
    if (drain_deadline_ns == 0) drain_deadline_ns = MonotonicNs() + kCloseDrainSlackNs;
    constexpr uint64_t kLookEveryNs = 2'000'000;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(send_mutex_);
        if (!pending_out_.empty()) {
          const ssize_t sent =
              send(fd_, pending_out_.data(), pending_out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (sent > 0) pending_out_.erase(pending_out_.begin(), pending_out_.begin() + sent);
        }
      }
      int queued = 0;
      if (ioctl(fd_, SIOCOUTQ, &queued) != 0) break;
      if (queued == 0 && pending_out_.empty()) break;
      const uint64_t now = MonotonicNs();
      if (now >= drain_deadline_ns) break;
      const uint64_t wait =
          drain_deadline_ns - now < kLookEveryNs ? drain_deadline_ns - now : kLookEveryNs;
      const timespec pause{0, static_cast<long>(wait)};
      nanosleep(&pause, nullptr);
    }
  }
  close(fd_);
  fd_ = -1;
  pending_out_.clear();
  session_.reset();
}

}  // namespace pc
