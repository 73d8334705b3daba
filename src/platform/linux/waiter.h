// One wait of the Linux machine: the descriptors it listens to and a deadline in, what fired out.
#pragma once

#include <poll.h>

#include <cstdint>

namespace platform {

class Waiter {
 public:
  // Places for the sources a wait can listen to; a wait lists those it needs, in any order.
  static constexpr int kMaxSources = 6;

  // Listens to `fd` for `events` (POLLIN, POLLOUT). A negative descriptor or no events leaves
  // the source out, so that a wait can list what it may need and say where it does not. The
  // place is what Fired asks for.
  int Listen(int fd, int events);
  // Listens to the signal wake pipe as well, and empties it when it fires: the notes of what
  // arrived stay for the machine's next look at its signals, which comes before its next wait.
  int ListenToSignals();

  // Blocks until a source fired or `timeout_ms` passed (-1: without limit). As poll(2): the count
  // of sources that fired, 0 when the time ran out, -1 with errno set on a failure (EINTR).
  int WaitMs(int timeout_ms);
  // The same until `deadline_ns` on CLOCK_MONOTONIC, to the nanosecond.
  int WaitUntilNs(uint64_t deadline_ns);

  // The events that ended the wait for the source at `place` (0 when it did not fire).
  short Fired(int place) const { return fds_[place].revents; }
  // It fired with something besides room for output (input, a hang-up, an error).
  bool Readable(int place) const { return (fds_[place].revents & ~POLLOUT) != 0; }
  bool Writable(int place) const { return (fds_[place].revents & POLLOUT) != 0; }

 private:
  void AfterWait(int fired);

  pollfd fds_[kMaxSources] = {};
  int count_ = 0;
  int signals_ = -1;
};

}  // namespace platform
