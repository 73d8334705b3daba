// The sources of the waits that watch the serial device for an answer, kept in the kernel from
// one wait to the next (an epoll set), with the device as an exclusive source.
#pragma once

#include <sys/epoll.h>

#include <cstdint>

namespace platform {

// A pause that waits for the board's answer watches the device, and so does the reader thread.
// With both in poll, each byte wakes both threads, and they race for it: the loser has woken for
// nothing, and when the reader wins, the waiting thread is woken a second time by its hand-over.
// Sets that hold the device as an exclusive source are woken one at a time, the first one added
// whose thread is waiting in it: the program's set is added before the reader's, so while the
// program's thread waits here the byte wakes it alone, and otherwise the reader.
class WatchSet {
 public:
  static constexpr int kMaxSources = 6;

  WatchSet() = default;
  ~WatchSet();
  WatchSet(const WatchSet&) = delete;
  WatchSet& operator=(const WatchSet&) = delete;

  // Makes the set; false when the kernel gives none (the waits then do without it).
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  // Keeps `fd` in the set listening for `events` (EPOLLIN, EPOLLOUT); the kernel is told only of
  // a change. No events take it out: epoll would still report its hang-up, which a wait that does
  // not want the descriptor must not wake for. A negative descriptor is left out.
  void Keep(int fd, uint32_t events);
  // Adds `fd` as an exclusive source of input, before any other thread's set holds it so.
  void AddExclusive(int fd);
  // Takes `fd` out, before it is closed.
  void Remove(int fd);

  // Blocks until a source fired or `deadline_ns` on CLOCK_MONOTONIC came: the count of sources
  // that fired, 0 when the time ran out, -1 with errno set on a failure (EINTR).
  int WaitUntilNs(uint64_t deadline_ns);
  // The events that ended the last wait for `fd` (0 when it did not fire).
  uint32_t Fired(int fd) const;

 private:
  struct Source {
    int fd = -1;
    uint32_t events = 0;
  };
  Source* Find(int fd);

  int fd_ = -1;
  Source sources_[kMaxSources];
  epoll_event fired_[kMaxSources] = {};
  int fired_count_ = 0;
  bool whole_ms_ = false;  // the kernel has no epoll_pwait2: waits end on whole milliseconds
};

}  // namespace platform
