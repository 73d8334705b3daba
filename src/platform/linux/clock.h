// Monotonic time, the local wall-clock time, absolute-deadline sleeps and poll timeouts for the
// Linux machine.
#pragma once

#include <time.h>

#include <cstdint>

#include "pc/clock.h"

namespace platform {

// Milliseconds on CLOCK_MONOTONIC (the clock the key decoder and the frame pacing use).
uint64_t MonotonicMs();
// Nanoseconds on the same clock.
uint64_t MonotonicNs();
// The instant `ns` (nanoseconds on CLOCK_MONOTONIC) as a timespec, and the time from now until
// then (zero once it has passed), for ppoll.
timespec TimespecOfNs(uint64_t ns);
timespec TimeUntilNs(uint64_t ns);

// CLOCK_REALTIME now in the local time zone.
pc::LocalTime LocalTimeNow();

// Sleeps until `deadline` on CLOCK_MONOTONIC. False when a signal interrupted the sleep first; the
// caller then sleeps again to the same deadline, so a pause is never cut short.
bool SleepUntil(const timespec& deadline);

// The poll timeout that wakes at or after `deadline_ms`: 0 when it has passed, -1 (wait without
// limit) when `deadline_ms` is 0.
int PollTimeoutUntil(uint64_t deadline_ms, uint64_t now_ms);
// The earlier of two poll timeouts (-1 is later than any other).
int EarlierTimeout(int timeout_ms, int other_ms);

// Asks the kernel for the smallest timer slack on this thread, so that short pauses end on time.
void UseFineTimerSlack();

}  // namespace platform
