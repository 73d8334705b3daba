// Short pauses that end close to their deadline on a machine that wakes late.
//
// A sleep to an absolute deadline wakes some tens of microseconds after it (the timer interrupt,
// the scheduler, a virtual machine's host), about equally late each time for a pause of the same
// length. Over a download of 20,000 one-millisecond pauses that lateness alone stretches the
// transfer by several percent. WakeAdvance learns, for each pause length, a low quantile of how
// late a sleep wakes, and the pause sleeps to that much before its deadline. On waking it looks
// at the clock: a sleep that woke before the deadline (the lateness was smaller this once) sleeps
// again to the deadline itself, so a pause is never shorter than asked. The advance follows the
// lateness: every early wake takes a large step back, every late one a small step forward, which
// keeps early wakes (and their second sleep) to about one pause in nine: measured on a virtual
// machine, the lateness left then is a quarter to a third of what bare sleeps show, and aiming
// less early or more early both leave more.
#pragma once

#include <cstdint>

namespace machine {

class WakeAdvance {
 public:
  // Pauses of this many milliseconds or more share one advance.
  static constexpr unsigned kLengths = 17;
  // The steps of the advance after a late and an early wake, nanoseconds: early wakes settle at
  // kStepForwardNs / (kStepForwardNs + kStepBackNs) of the pauses, about 11 %.
  static constexpr uint64_t kStepForwardNs = 1000;
  static constexpr uint64_t kStepBackNs = 8000;
  // The advance never exceeds a quarter of the pause nor this.
  static constexpr uint64_t kMaxAdvanceNs = 500000;

  // The instant a pause of `ms` ending at `deadline_ns` sleeps to first.
  uint64_t Aim(unsigned ms, uint64_t deadline_ns) const;
  // That first sleep woke at `woke_ns`: before `deadline_ns` is early.
  void Woke(unsigned ms, uint64_t deadline_ns, uint64_t woke_ns);
  // The advance now for pauses of `ms`.
  uint64_t AdvanceNs(unsigned ms) const { return advance_ns_[Index(ms)]; }

  // One pause of `ms` to `deadline_ns`. `sleep_until(ns)` sleeps to an instant on the clock
  // `now_ns()` reads and says whether it slept that long; when it did not (a signal, a request to
  // end), `interrupted()` is called and the sleep goes on to the same instant, unless `stop()`
  // says the pause is over (a lost device: nothing left to pace). Returns at or after the
  // deadline, or at a stop.
  template <class Now, class SleepUntil, class Stop, class Interrupted>
  void Pause(unsigned ms, uint64_t deadline_ns, Now now_ns, SleepUntil sleep_until, Stop stop,
             Interrupted interrupted) {
    uint64_t aim = Aim(ms, deadline_ns);
    bool first = true;
    while (!stop()) {
      if (!sleep_until(aim)) {
        interrupted();
        continue;
      }
      const uint64_t woke = now_ns();
      if (first) Woke(ms, deadline_ns, woke);
      if (woke >= deadline_ns) return;
      // Woke early: the rest is slept to the deadline itself, and not learnt from.
      first = false;
      aim = deadline_ns;
    }
  }

 private:
  static unsigned Index(unsigned ms) { return ms < kLengths ? ms : kLengths - 1; }
  static uint64_t Limit(unsigned ms);

  uint64_t advance_ns_[kLengths] = {};
};

}  // namespace machine
