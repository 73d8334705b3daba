// One wait of the Linux machine over its descriptors: poll(2), or ppoll(2) to a deadline.
#include "platform/linux/waiter.h"

#include "platform/linux/clock.h"
#include "platform/linux/signals.h"

namespace platform {

int Waiter::Listen(int fd, int events) {
  const int place = count_++;
  fds_[place] = {events != 0 ? fd : -1, static_cast<short>(events), 0};
  return place;
}

int Waiter::ListenToSignals() {
  signals_ = Listen(SignalWakeFd(), POLLIN);
  return signals_;
}

int Waiter::WaitMs(int timeout_ms) {
  const int fired = poll(fds_, static_cast<nfds_t>(count_), timeout_ms);
  AfterWait(fired);
  return fired;
}

int Waiter::WaitUntilNs(uint64_t deadline_ns) {
  const timespec timeout = TimeUntilNs(deadline_ns);
  const int fired = ppoll(fds_, static_cast<nfds_t>(count_), &timeout, nullptr);
  AfterWait(fired);
  return fired;
}

void Waiter::AfterWait(int fired) {
  if (fired <= 0) {
    // Nothing fired: what a failed wait left in the events means nothing.
    for (int i = 0; i < count_; ++i) fds_[i].revents = 0;
    return;
  }
  if (signals_ >= 0 && fds_[signals_].revents != 0) DrainSignalWake();
}

}  // namespace platform
