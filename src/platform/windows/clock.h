// Monotonic time from the performance counter, the local wall-clock time, and waits that end at
// an absolute deadline on a high-resolution waitable timer, for the Windows machine.
#pragma once

#include <windows.h>

#include <cstdint>

#include "pc/clock.h"

namespace platform {

// Nanoseconds and milliseconds on the performance counter (the clock the key handling and the
// frame pacing use).
uint64_t MonotonicNs();
uint64_t MonotonicMs();
// The wall clock now in the local time zone.
pc::LocalTime LocalTimeNow();

// Blocks until one of `handles` is signalled or `deadline_ns` (on MonotonicNs; 0: no deadline)
// has come: the index of the first signalled handle, or -1 when the time ran out first. A
// deadline ends the wait on the timer, not on Sleep's tick, so that a pause of a millisecond
// lasts a millisecond. Waits of one thread at a time each: every thread has its own timer.
int WaitUntilNs(uint64_t deadline_ns, const HANDLE* handles, DWORD count);
// The same without handles: sleeps until `deadline_ns`.
void SleepUntilNs(uint64_t deadline_ns);
// A short pause's wait until `deadline_ns`, ended early by one of `handles`: false when one of
// them did (see WaitUntilNs). Under wine, whose waitable timers and wait timeouts fire on its
// server's whole-millisecond ticks (a 1 ms wait there lasts 1 ms from when the server took it, and
// a wait of a fraction of a millisecond a whole one), it is the thread's own sleep, which wine
// keeps to the microsecond in the process: the handles are then looked at after it,
// by the caller, which is soon enough for a pause of a few milliseconds.
bool ShortWaitUntilNs(uint64_t deadline_ns, const HANDLE* handles, DWORD count);
// The due time of a wait from `now_ns` until `deadline_ns` on the counter as SetWaitableTimer and
// the thread's sleep take one relative to now: negative, in 100 ns units, rounded up so that the
// wait is never shorter than what is left (0 when nothing is).
LONGLONG RelativeDue100ns(uint64_t deadline_ns, uint64_t now_ns);

}  // namespace platform
