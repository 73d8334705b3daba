// The serial device on Linux: the line chosen by the port's name, the reader thread, the loss and
// the return of a line, sending and closing.
#include "platform/linux/serial.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "line/port_names.h"
#include "platform/linux/clock.h"

namespace platform {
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

line::Line* LinuxSerial::ChooseLine(const net::NetAddress& address, const pc::LineSettings& line) {
  if (address.kind == net::NetAddress::Kind::kDevice) {
    tty_.Configure(path(), port_number(), line);
    chosen_ = &tty_;
  } else {
    network_.Configure(address, path(), port_number(), line);
    chosen_ = &network_;
  }
  return chosen_;
}

bool LinuxSerial::PrepareReceiver(char* error, size_t error_size) {
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (lost_fd_ < 0) lost_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ >= 0 && lost_fd_ >= 0 && stop_fd_ >= 0) return true;
  std::snprintf(error, error_size, "cannot start the receiver for %s: %s",
                line::PortLabel(port_number(), path()).c_str(), strerrordesc_np(errno));
  CloseQuietly(stop_fd_);
  stop_fd_ = -1;
  return false;
}

void LinuxSerial::StartReader() {
  // The program's set holds the device first, so that its waits are the ones woken while they
  // wait.
  if (watch_ != nullptr) {
    watch_->Remove(watched_fd_);
    watched_fd_ = -1;
    if (!chosen_->ReadAnswers()) {
      watched_fd_ = fd();
      watch_->AddExclusive(watched_fd_);
    }
  }
  reader_ = ThreadWithoutSignals([this] { Receive(); });
}

void LinuxSerial::StopReader() {
  Signal(stop_fd_);
  if (reader_.joinable()) reader_.join();
  ReceiverEnded();
  CloseQuietly(stop_fd_);
  stop_fd_ = -1;
  if (watch_ != nullptr) watch_->Remove(watched_fd_);
  watched_fd_ = -1;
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

LinuxSerial::Take LinuxSerial::TakeReceived(bool woken_alone) {
  // A Telnet session answers from the read path, and an answer may wait for room on the
  // connection: that stays with the reader, away from the program's thread.
  if (fd() < 0 || chosen_->ReadAnswers()) return Take::kEnd;
  // Otherwise never waits for the reader: while it hands bytes over, its wake-up follows.
  return TakeOnProgramThread(woken_alone);
}

void LinuxSerial::Receive() {
  // The reader's own set, the device in it as an exclusive source after the program's set (see
  // WatchSet). A descriptor closed under it would leave the set silently; the reader is always
  // stopped before the line closes or lets go of its device.
  const int set = epoll_create1(EPOLL_CLOEXEC);
  epoll_event device{EPOLLIN | EPOLLEXCLUSIVE, {.fd = fd()}};
  epoll_event stop{EPOLLIN, {.fd = stop_fd_}};
  const auto lost = [this](const char* what) {
    PublishLost(line::LostState::Finder::kReceiver, what);
  };
  if (set < 0 || epoll_ctl(set, EPOLL_CTL_ADD, fd(), &device) != 0 ||
      epoll_ctl(set, EPOLL_CTL_ADD, stop_fd_, &stop) != 0) {
    lost(strerrordesc_np(errno));
    CloseQuietly(set);
    ReceiverEnded();
    Signal(wake_fd_);
    return;
  }
  for (;;) {
    epoll_event fired[2];
    const int count = epoll_wait(set, fired, 2, -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      lost(strerrordesc_np(errno));
      break;
    }
    uint32_t events = 0;
    bool stopping = false;
    for (int i = 0; i < count; ++i) {
      if (fired[i].data.fd == stop_fd_) stopping = true;
      if (fired[i].data.fd == fd()) events = fired[i].events;
    }
    if (stopping) break;
    if (events == 0) continue;
    // Read even on a hang-up: what arrived before it is still delivered. The program's thread
    // may have taken the bytes meanwhile (TakeReceived): the read then finds nothing.
    const AfterRead next = ReadAndHandOver();
    if (next == AfterRead::kReadOn) continue;
    if (next == AfterRead::kStop) break;
    if ((events & (EPOLLHUP | EPOLLERR)) == 0) continue;
    lost((events & EPOLLHUP) != 0 ? "hang-up" : "device error");
    break;
  }
  CloseQuietly(set);
  ReceiverEnded();
  Signal(wake_fd_);
}

}  // namespace platform
