// Monotonic time, the local wall-clock time, absolute-deadline sleeps and poll timeouts for the
// Linux machine.
#include "platform/linux/clock.h"

#include <errno.h>
#include <sys/prctl.h>

#include <climits>

namespace platform {

uint64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

timespec TimespecOfNs(uint64_t ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns / 1000000000u);
  // The remainder keeps tv_nsec below one second, as the kernel requires: 1,500,000,000 ns becomes
  // 1 s and 500,000,000 ns.
  t.tv_nsec = static_cast<long>(ns % 1000000000u);
  return t;
}

timespec TimeUntilNs(uint64_t ns) {
  const uint64_t now = MonotonicNs();
  // Compared before subtracting, since the unsigned difference would wrap to a huge wait.
  return TimespecOfNs(ns > now ? ns - now : 0);
}

pc::LocalTime LocalTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return pc::LocalTimeOf(local, static_cast<int>(now.tv_nsec / 1000000L), local.tm_gmtoff);
}

bool SleepUntil(const timespec& deadline) {
  // clock_nanosleep returns the error number instead of setting errno.
  const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
  // Any other error counts as finished, so a caller that repeats on false cannot spin on a
  // rejected deadline.
  return rc != EINTR;
}

int PollTimeoutUntil(uint64_t deadline_ms, uint64_t now_ms) {
  // Tested before the comparison below, which would take 0 as long past and make poll return at
  // once.
  if (deadline_ms == 0) return -1;
  if (deadline_ms <= now_ms) return 0;
  const uint64_t wait = deadline_ms - now_ms;
  return wait > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(wait);
}

int EarlierTimeout(int timeout_ms, int other_ms) {
  if (other_ms < 0) return timeout_ms;
  // With no limit on the first, -1 and 50 give 50; 20 and 50 give 20.
  return timeout_ms < 0 || timeout_ms > other_ms ? other_ms : timeout_ms;
}

void UseFineTimerSlack() {
  // The slack is in nanoseconds; 0 would restore the thread's default instead.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace platform
