// The local serial device on Linux: open, lock, raw set-up, sending, reading and closing.
#include "platform/linux/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "line/port_names.h"
#include "line/reopen.h"
#include "platform/linux/signals.h"

namespace platform {
namespace {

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

// What the device still has to send. A UART's own FIFO and shift register are not in the
// kernel's count: the line status says when the last byte has left (drivers without it have
// nothing more to wait for).
class TtyDrain : public MonotonicDrain {
 public:
  explicit TtyDrain(int fd) : fd_(fd) {}
  line::Queue Look() override {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) return line::Queue::kUnknown;
    if (queued != 0) return line::Queue::kQueued;
    unsigned int status = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &status) == 0 && (status & TIOCSER_TEMT) == 0) {
      return line::Queue::kQueued;
    }
    return line::Queue::kEmpty;
  }

 private:
  int fd_;
};

}  // namespace

void SetModemLineCall(ModemLineCall call) {
  modem_line_call.store(call != nullptr ? call : ModemLineIoctl);
}

speed_t SerialSpeed(unsigned rate) {
  static constexpr struct {
    unsigned rate;
    speed_t speed;
  } kSpeeds[] = {
      {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
      {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
  };
  for (const auto& known : kSpeeds) {
    if (known.rate == rate) return known.speed;
  }
  return B0;
}

void TtyLine::Configure(const std::string& path, int port_number, const pc::LineSettings& line) {
  path_ = path;
  port_number_ = port_number;
  line_ = line;
}

bool TtyLine::Watched() const {
  return path_.rfind("/dev/pts/", 0) != 0;
}

uint64_t TtyLine::ReopenIntervalMs() const {
  return line::kDeviceReopenMs;
}

line::Opened TtyLine::Open(std::vector<uint8_t>& /*early*/, char* error, size_t error_size) {
  const int number = port_number_;
  const char* path = path_.c_str();

  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY) {
      std::snprintf(error, error_size, "%s is in use by another program",
                    line::PortLabel(number, path).c_str());
      return line::Opened::kInUse;
    }
    std::snprintf(error, error_size, "cannot open %s: %s%s", line::PortLabel(number, path).c_str(),
                  strerrordesc_np(err),
                  err == EACCES ? " (is your user in the dialout group?)" : "");
    return err == ENOENT || err == ENODEV || err == ENXIO || err == EIO ? line::Opened::kAbsent
                                                                        : line::Opened::kFailed;
  }
  // The lock comes before anything touches the line, so that a port another program holds is
  // left alone. Root gets past TIOCEXCL but not past the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    std::snprintf(error, error_size, "%s is in use by another program",
                  line::PortLabel(number, path).c_str());
    close(fd);
    return line::Opened::kInUse;
  }
  // Opening raises DTR and RTS; drop them at once.
  if (!ClearModemLines(fd)) {
    std::snprintf(error, error_size, "cannot switch DTR and RTS off on %s: %s",
                  line::PortLabel(number, path).c_str(), strerrordesc_np(errno));
    close(fd);
    return line::Opened::kFailed;
  }
  ioctl(fd, TIOCEXCL);
  fd_ = fd;

  if (tcgetattr(fd, &saved_) != 0) {
    if (errno == ENOTTY) {
      std::snprintf(error, error_size, "%s is not a serial device",
                    line::PortLabel(number, path).c_str());
    } else {
      std::snprintf(error, error_size, "cannot read the settings of %s: %s",
                    line::PortLabel(number, path).c_str(), strerrordesc_np(errno));
    }
    ioctl(fd, TIOCNXCL);
    PutBackAndClose(false);
    return line::Opened::kFailed;
  }
  SetSerialRestore(fd, saved_);

  static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
  static constexpr tcflag_t kFraming = PARENB | PARODD | CSTOPB;
  const tcflag_t size = kSizes[(line_.data_bits - 5) & 0x03];
  termios mode = saved_;
  cfmakeraw(&mode);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL);
  mode.c_cflag |= size | CLOCAL | CREAD;
  if (line_.parity != pc::Parity::kNone) mode.c_cflag |= PARENB;
  if (line_.parity == pc::Parity::kOdd) mode.c_cflag |= PARODD;
  if (line_.stop_bits == 2) mode.c_cflag |= CSTOPB;
  mode.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  const speed_t speed = SerialSpeed(line_.rate);
  cfsetispeed(&mode, speed);
  cfsetospeed(&mode, speed);
  termios applied{};
  const char* failure = nullptr;
  if (speed == B0) {
    failure = "the system has no such speed";
  } else if (tcsetattr(fd, TCSANOW, &mode) != 0) {
    failure = strerrordesc_np(errno);
  } else if (tcgetattr(fd, &applied) != 0) {
    failure = strerrordesc_np(errno);
  } else if (cfgetospeed(&applied) != speed || (applied.c_cflag & CSIZE) != size) {
    failure = "the device does not take this speed or byte size";
  } else if ((applied.c_cflag & kFraming) != (mode.c_cflag & kFraming)) {
    failure = "the device does not take this parity or number of stop bits";
  }
  if (failure == nullptr && !ClearModemLines(fd)) failure = strerrordesc_np(errno);
  if (failure != nullptr) {
    std::snprintf(error, error_size, "cannot set up %s: %s", line::PortLabel(number, path).c_str(),
                  failure);
    ioctl(fd, TIOCNXCL);
    PutBackAndClose(true);
    return line::Opened::kFailed;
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
  return line::Opened::kOpened;
}

void TtyLine::PutBackAndClose(bool modes) {
  if (low_latency_set_) {
    serial_struct serial_info{};
    if (ioctl(fd_, TIOCGSERIAL, &serial_info) == 0) {
      serial_info.flags = saved_serial_flags_;
      ioctl(fd_, TIOCSSERIAL, &serial_info);
    }
    low_latency_set_ = false;
  }
  if (modes) {
    while (tcsetattr(fd_, TCSANOW, &saved_) != 0 && errno == EINTR) {
    }
  }
  ClearSerialRestore();
  close(fd_);
  fd_ = -1;
}

void TtyLine::Close(uint64_t drain_deadline_ns, bool lost) {
  if (fd_ < 0) return;
  // The exclusive mode would outlive the program on a device that someone else keeps open (a
  // pseudo-terminal's master): the next ordinary user's open would be refused as busy.
  ioctl(fd_, TIOCNXCL);
  // Bytes already handed over leave first, unless the device is gone. The crash-time restore
  // stays armed until the modes are back, in case a second signal ends the program meanwhile.
  if (!lost) {
    TtyDrain drain(fd_);
    if (line::DrainUntil(drain_deadline_ns, drain) == line::Drained::kTimedOut) {
      tcflush(fd_, TCOFLUSH);
    }
  }
  PutBackAndClose(true);
}

void TtyLine::Release() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL);
  ClearSerialRestore();
  close(fd_);
  fd_ = -1;
  low_latency_set_ = false;
}

line::Opened TtyLine::Reopen(std::vector<uint8_t>& early) {
  char error[320];
  return Open(early, error, sizeof error);
}

line::Io TtyLine::TryPut(uint8_t byte) {
  for (;;) {
    const ssize_t n = write(fd_, &byte, 1);
    if (n == 1) return {line::Io::Status::kDone, 1, nullptr};
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return {line::Io::Status::kAgain, 0, nullptr};
    return {line::Io::Status::kFailed, 0, strerrordesc_np(n < 0 ? errno : EIO)};
  }
}

line::Io TtyLine::Read(uint8_t* data, size_t size) {
  const ssize_t n = read(fd_, data, size);
  if (n > 0) return {line::Io::Status::kDone, static_cast<size_t>(n), nullptr};
  if (n == 0) return {line::Io::Status::kEnd, 0, nullptr};
  if (errno == EAGAIN || errno == EINTR) return {line::Io::Status::kAgain, 0, nullptr};
  return {line::Io::Status::kFailed, 0, strerrordesc_np(errno)};
}

line::Line::Switched TtyLine::SetModemLine(pc::ModemLine which, bool on, char* error,
                                           size_t error_size) {
  const char* name = which == pc::ModemLine::kDtr ? "DTR" : "RTS";
  int bits = which == pc::ModemLine::kDtr ? TIOCM_DTR : TIOCM_RTS;
  if (modem_line_call.load()(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return Switched::kDone;
  const int err = errno;
  if (err == ENOTTY || err == EINVAL) {
    std::snprintf(error, error_size, "%s has no %s line to switch",
                  line::PortLabel(port_number_, path_).c_str(), name);
  } else {
    std::snprintf(error, error_size, "cannot switch %s %s on %s: %s", name, on ? "on" : "off",
                  line::PortLabel(port_number_, path_).c_str(), strerrordesc_np(err));
  }
  return Switched::kRefused;
}

}  // namespace platform
