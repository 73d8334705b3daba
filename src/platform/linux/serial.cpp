// The serial device on Linux: the line chosen by the port's name, the reader thread, the loss and
// the return of a line, sending and closing.
#include "platform/linux/serial.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "net/net_address.h"
#include "platform/linux/clock.h"

namespace pc {
namespace {

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

int LineBit(ModemLine line) {
  return line == ModemLine::kDtr ? 1 : 2;
}

}  // namespace

LinuxSerial::~LinuxSerial() {
  Close();
  CloseQuietly(wake_fd_);
  CloseQuietly(lost_fd_);
}

std::string LinuxSerial::PortPath(int port_index) const {
  if (port_index != 0 && port_index != 1) return {};
  return ports_[static_cast<size_t>(port_index)].path;
}

uint64_t LinuxSerial::ReopenIntervalMs() const {
  return line_ != nullptr ? line_->ReopenIntervalMs() : line::kDeviceReopenMs;
}

bool LinuxSerial::Open(int port_index, uint8_t line_param, RxHandler handler, char* error,
                       size_t error_size) {
  Close();
  if (port_index != 0 && port_index != 1) {
    std::snprintf(error, error_size, "serial port index %d is not 0 or 1", port_index);
    return false;
  }
  const line::PortName& port = ports_[static_cast<size_t>(port_index)];
  path_ = port.path;
  port_number_ = port_index + 1;
  handler_ = handler;
  if (!port.problem.empty()) {
    std::snprintf(error, error_size, "%s", port.problem.c_str());
    return false;
  }
  NetAddress address;
  std::string bad;
  if (!ParseNetAddress(path_, address, bad)) {
    std::snprintf(error, error_size, "%s: %s", path_.c_str(), bad.c_str());
    return false;
  }
  if (address.kind == NetAddress::Kind::kDevice) {
    tty_.Configure(path_, port_number_, line_param);
    line_ = &tty_;
  } else {
    network_.Configure(address, path_, port_number_, line_param);
    line_ = &network_;
  }
  std::vector<uint8_t> early;
  if (line_->Open(early, error, error_size) != line::Opened::kOpened) return false;
  if (!StartReceiver(early, error, error_size)) return false;
  wanted_ = true;
  watched_ = line_->Watched();
  return true;
}

bool LinuxSerial::StartReceiver(const std::vector<uint8_t>& early, char* error, size_t error_size) {
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (lost_fd_ < 0) lost_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0 || lost_fd_ < 0 || stop_fd_ < 0) {
    std::snprintf(error, error_size, "cannot start the receiver for serial port %d (%s): %s",
                  port_number_, path_.c_str(), strerrordesc_np(errno));
    CloseQuietly(stop_fd_);
    stop_fd_ = -1;
    line_->Close(0, true);
    return false;
  }
  // The reader is not running yet: the program's thread is the only one filling the ring.
  if (!early.empty()) handler_(early.data(), early.size());
  lines_on_ = 0;
  DrainEvent(lost_fd_);
  wake_pending_.store(false);
  lost_.Clear();
  receiving_.store(true, std::memory_order_release);
  reader_ = ThreadWithoutSignals([this] { Receive(); });
  return true;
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
  line_->StopReopen();
  if (fd() < 0) {
    // Released after a loss: nothing is left to put back.
    lost_.Clear();
    return;
  }
  if (lines_on_ != 0 && Lost() == nullptr) {
    char ignored[320];
    for (ModemLine line : {ModemLine::kDtr, ModemLine::kRts}) {
      if ((lines_on_ & LineBit(line)) != 0) SetLine(line, false, ignored, sizeof ignored);
    }
  }
  lines_on_ = 0;
  StopReader();
  if (drain_deadline_ns == 0) drain_deadline_ns = line::CloseDrainDeadlineNs(MonotonicNs(), 0);
  line_->Close(drain_deadline_ns, Lost() != nullptr);
}

void LinuxSerial::ReleaseLost() {
  if (fd() < 0 || Lost() == nullptr) return;
  StopReader();
  line_->Release();
}

LinuxSerial::Reopen LinuxSerial::TryReopen() {
  if (!wanted_ || !watched_ || Lost() == nullptr) return Reopen::kAbsent;
  ReleaseLost();
  std::vector<uint8_t> early;
  switch (line_->Reopen(early)) {
    case line::Opened::kOpened: {
      char error[320];
      return StartReceiver(early, error, sizeof error) ? Reopen::kBack : Reopen::kAbsent;
    }
    case line::Opened::kInUse:
      lost_.BackInUse(path_.c_str());
      return Reopen::kInUse;
    case line::Opened::kAbsent:
    case line::Opened::kFailed:
      break;
  }
  return Reopen::kAbsent;
}

LinuxSerial::Reopen LinuxSerial::LookForLost(uint64_t now_ms) {
  if (!IsOpen() || Lost() == nullptr) return Reopen::kAbsent;
  switch (reopen_.Next(now_ms, ReopenIntervalMs(), fd() >= 0, Watched(), ReconnectFinished())) {
    case line::ReopenSchedule::Step::kWait:
      break;
    case line::ReopenSchedule::Step::kRelease:
      ReleaseLost();
      break;
    case line::ReopenSchedule::Step::kTry:
      return TryReopen();
  }
  return Reopen::kAbsent;
}

LinuxSerial::PutResult LinuxSerial::TryPut(uint8_t byte) {
  if (fd() < 0 || Lost() != nullptr) return PutResult::kDropped;
  const line::Io put = line_->TryPut(byte);
  switch (put.status) {
    case line::Io::Status::kDone:
      return PutResult::kSent;
    case line::Io::Status::kAgain:
      return PutResult::kBusy;
    case line::Io::Status::kEnd:
    case line::Io::Status::kFailed:
      break;
  }
  MarkLost(put.reason != nullptr ? put.reason : line_->EndReason());
  return PutResult::kDropped;
}

bool LinuxSerial::SetLine(ModemLine line, bool on, char* error, size_t error_size) {
  if (fd() < 0 || Lost() != nullptr) {
    std::snprintf(error, error_size, "%s", Lost() != nullptr ? Lost() : "serial device closed");
    return false;
  }
  switch (line_->SetModemLine(line, on, error, error_size)) {
    case line::Line::Switched::kDone:
      lines_on_ = on ? lines_on_ | LineBit(line) : lines_on_ & ~LineBit(line);
      return true;
    case line::Line::Switched::kRefused:
      return false;
    case line::Line::Switched::kLost:
      break;
  }
  MarkLost(error);
  std::snprintf(error, error_size, "%s", Lost());
  return false;
}

std::string LinuxSerial::TakeNotice() {
  return line_ != nullptr ? line_->TakeNotice() : std::string();
}

void LinuxSerial::MarkLost(const char* reason) {
  PublishLost(line::LostState::Finder::kProgram, reason);
}

void LinuxSerial::PublishLost(line::LostState::Finder finder, const char* what) {
  if (lost_.Publish(finder, path_.c_str(), what)) Signal(lost_fd_);
}

void LinuxSerial::DrainWake() {
  // Drained first, then cleared: a hand-over in between finds it still set and writes none, and
  // the ring this wait looks at next holds its bytes.
  DrainEvent(wake_fd_);
  wake_pending_.store(false);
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

LinuxSerial::Take LinuxSerial::TakeReceived() {
  // A Telnet session answers from the read path, and an answer may wait for room on the
  // connection: that stays with the reader, away from the program's thread.
  if (fd() < 0 || Lost() != nullptr || !ReceiverRunning() || line_->ReadAnswers()) {
    return Take::kEnd;
  }
  // Never waits for the reader: while it hands bytes over, its wake-up follows.
  const std::unique_lock<std::mutex> lock(receive_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return Take::kBusy;
  const line::Io got = line_->Read(receive_buffer_, sizeof receive_buffer_);
  if (got.status == line::Io::Status::kDone) {
    handler_(receive_buffer_, got.count);
    // As after the reader's hand-over: the wake-up stays readable until a wait drains it and
    // looks at the ring, whatever the caller looks for.
    Signal(wake_fd_);
    return Take::kTook;
  }
  return got.status == line::Io::Status::kAgain ? Take::kNothing : Take::kEnd;
}

void LinuxSerial::Receive() {
  pollfd fds[2] = {{fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  const auto lost = [this](const char* what) {
    PublishLost(line::LostState::Finder::kReceiver, what);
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
    line::Io got;
    {
      const std::lock_guard<std::mutex> lock(receive_mutex_);
      got = line_->Read(receive_buffer_, sizeof receive_buffer_);
      if (got.status == line::Io::Status::kDone) {
        handler_(receive_buffer_, got.count);
      }
    }
    if (got.status == line::Io::Status::kDone) {
      // A Telnet answer that could not be sent ends the line after its bytes.
      if (got.reason != nullptr) {
        lost(got.reason);
        break;
      }
      // One wake-up is enough until a wait drains it: a flood's reads do not each write one.
      if (!wake_pending_.exchange(true)) Signal(wake_fd_);
      continue;
    }
    if (got.status == line::Io::Status::kEnd) {
      lost(line_->EndReason());
      break;
    }
    if (got.status == line::Io::Status::kAgain) {
      if ((events & (POLLHUP | POLLERR)) == 0) continue;
      lost((events & POLLHUP) != 0 ? "hang-up" : "device error");
      break;
    }
    lost(got.reason);
    break;
  }
  receiving_.store(false, std::memory_order_release);
  Signal(wake_fd_);
}

}  // namespace pc
