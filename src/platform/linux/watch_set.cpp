// The epoll set of the program's waits for an answer from the board.
#include "platform/linux/watch_set.h"

#include <errno.h>
#include <unistd.h>

#include "platform/linux/clock.h"

namespace platform {

WatchSet::~WatchSet() {
  if (fd_ >= 0) close(fd_);
}

bool WatchSet::Open() {
  if (fd_ < 0) fd_ = epoll_create1(EPOLL_CLOEXEC);
  return fd_ >= 0;
}

WatchSet::Source* WatchSet::Find(int fd) {
  for (Source& source : sources_) {
    if (source.fd == fd) return &source;
  }
  return nullptr;
}

void WatchSet::Keep(int fd, uint32_t events) {
  if (fd_ < 0 || fd < 0) return;
  if (events == 0) {
    Remove(fd);
    return;
  }
  Source* source = Find(fd);
  if (source != nullptr) {
    if (source->events == events) return;
    epoll_event change{events, {.fd = fd}};
    if (epoll_ctl(fd_, EPOLL_CTL_MOD, fd, &change) == 0) {
      source->events = events;
      return;
    }
    // The descriptor was closed and its number given to another file: that one is added.
    *source = {};
  }
  source = Find(-1);
  if (source == nullptr) return;
  epoll_event add{events, {.fd = fd}};
  if (epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &add) == 0) *source = {fd, events};
}

void WatchSet::AddExclusive(int fd) {
  if (fd_ < 0 || fd < 0) return;
  // A source of that number still listed is a descriptor closed since.
  Remove(fd);
  Source* source = Find(-1);
  if (source == nullptr) return;
  epoll_event add{EPOLLIN | EPOLLEXCLUSIVE, {.fd = fd}};
  if (epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &add) == 0) *source = {fd, EPOLLIN};
}

void WatchSet::Remove(int fd) {
  Source* source = fd >= 0 ? Find(fd) : nullptr;
  if (source == nullptr) return;
  epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
  *source = {};
}

int WatchSet::WaitUntilNs(uint64_t deadline_ns) {
  const timespec timeout = TimeUntilNs(deadline_ns);
  // A kernel before 5.11 has no epoll_pwait2: the wait is then to the millisecond at or after the
  // deadline (a pause looks at the clock and waits again when it is not over).
  if (!whole_ms_) {
    fired_count_ = epoll_pwait2(fd_, fired_, kMaxSources, &timeout, nullptr);
    if (fired_count_ < 0 && errno == ENOSYS) whole_ms_ = true;
  }
  if (whole_ms_) {
    const uint64_t ns = static_cast<uint64_t>(timeout.tv_sec) * 1000000000u +
                        static_cast<uint64_t>(timeout.tv_nsec);
    const uint64_t ms = (ns + 999999) / 1000000;
    fired_count_ = epoll_wait(fd_, fired_, kMaxSources, ms > 60000 ? 60000 : static_cast<int>(ms));
  }
  if (fired_count_ >= 0) return fired_count_;
  const int error = errno;
  fired_count_ = 0;
  errno = error;
  return -1;
}

uint32_t WatchSet::Fired(int fd) const {
  if (fd < 0) return 0;
  for (int i = 0; i < fired_count_; ++i) {
    if (fired_[i].data.fd == fd) return fired_[i].events;
  }
  return 0;
}

}  // namespace platform
