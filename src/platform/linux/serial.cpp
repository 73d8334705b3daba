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

#include "platform/linux/clock.h"

namespace pc {
namespace {

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

LinuxSerial::~LinuxSerial() {
  Close();
  CloseQuietly(wake_fd_);
  CloseQuietly(lost_fd_);
}

line::Line* LinuxSerial::ChooseLine(const NetAddress& address, uint8_t line_param) {
  if (address.kind == NetAddress::Kind::kDevice) {
    tty_.Configure(path(), port_number(), line_param);
    chosen_ = &tty_;
  } else {
    network_.Configure(address, path(), port_number(), line_param);
    chosen_ = &network_;
  }
  return chosen_;
}

bool LinuxSerial::PrepareReceiver(char* error, size_t error_size) {
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (lost_fd_ < 0) lost_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ >= 0 && lost_fd_ >= 0 && stop_fd_ >= 0) return true;
  std::snprintf(error, error_size, "cannot start the receiver for serial port %d (%s): %s",
                port_number(), path().c_str(), strerrordesc_np(errno));
  CloseQuietly(stop_fd_);
  stop_fd_ = -1;
  return false;
}

void LinuxSerial::StartReader() {
  reader_ = ThreadWithoutSignals([this] { Receive(); });
}

void LinuxSerial::StopReader() {
  Signal(stop_fd_);
  if (reader_.joinable()) reader_.join();
  ReceiverEnded();
  CloseQuietly(stop_fd_);
  stop_fd_ = -1;
}

void LinuxSerial::DrainWake() {
  // Drained first, then cleared: a hand-over in between finds it still set and writes none, and
  // the ring this wait looks at next holds its bytes.
  DrainEvent(wake_fd_);
  WakeTaken();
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
  if (fd() < 0 || Lost() != nullptr || !ReceiverRunning() || chosen_->ReadAnswers()) {
    return Take::kEnd;
  }
  // Never waits for the reader: while it hands bytes over, its wake-up follows.
  const std::unique_lock<std::mutex> lock(receive_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return Take::kBusy;
  const line::Io got = chosen_->Read(receive_buffer_, sizeof receive_buffer_);
  if (got.status == line::Io::Status::kDone) {
    rx_handler()(receive_buffer_, got.count);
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
    AfterRead next;
    {
      const std::lock_guard<std::mutex> lock(receive_mutex_);
      next = HandOver(chosen_->Read(receive_buffer_, sizeof receive_buffer_), receive_buffer_);
    }
    if (next == AfterRead::kReadOn) continue;
    if (next == AfterRead::kStop) break;
    if ((events & (POLLHUP | POLLERR)) == 0) continue;
    lost((events & POLLHUP) != 0 ? "hang-up" : "device error");
    break;
  }
  ReceiverEnded();
  Signal(wake_fd_);
}

}  // namespace pc
