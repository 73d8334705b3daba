// Monotonic time, the local wall-clock time and deadline waits for the Windows machine.
#include "platform/windows/clock.h"

#include <timeapi.h>

#include <ctime>

namespace platform {
namespace {

// Not in mingw's headers yet: a waitable timer that keeps to its due time to well under a
// millisecond (Windows 10 1803 and later, and wine). Where it is refused the timer is an ordinary
// one and the system timer is asked for its finest period instead.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

uint64_t CounterFrequency() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  return frequency;
}

// This thread's timer, made at its first wait and closed when the thread ends.
class ThreadTimer {
 public:
  ThreadTimer() {
    handle_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                     TIMER_ALL_ACCESS);
    if (handle_ == nullptr) {
      handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
      AskForFinePeriod();
    }
  }
  ~ThreadTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
  HANDLE handle() const { return handle_; }

  // Sets the timer to fire at `deadline_ns` on the counter, `now_ns` being the counter now: as a
  // due time relative to now, the only kind no change of the wall clock can move (an instant
  // would be one on the wall clock).
  bool Set(uint64_t deadline_ns, uint64_t now_ns) {
    LARGE_INTEGER due;
    due.QuadPart = RelativeDue100ns(deadline_ns, now_ns);
    return SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE) != FALSE;
  }

 private:
  static void AskForFinePeriod() {
    static const bool asked = [] { return timeBeginPeriod(1) == TIMERR_NOERROR; }();
    (void)asked;
  }
  HANDLE handle_ = nullptr;
};

// The thread's own sleep, where it beats the timer: only under wine (its ntdll names itself),
// which runs it in the process with a microsecond timeout; on Windows it keeps to the system
// timer's period, which the high-resolution timer does not.
using DelayExecution = LONG(WINAPI*)(BOOLEAN alertable, LARGE_INTEGER* due);

DelayExecution InProcessSleep() {
  static const DelayExecution sleep = []() -> DelayExecution {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return nullptr;
    // Through the one function type a pointer converts from without a warning.
    const auto any = reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtDelayExecution"));
    return reinterpret_cast<DelayExecution>(any);
  }();
  return sleep;
}

}  // namespace

uint64_t MonotonicNs() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  const uint64_t frequency = CounterFrequency();
  // Whole seconds and the rest apart: the product of ticks and 10^9 would overflow in weeks.
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

uint64_t MonotonicMs() {
  return MonotonicNs() / 1000000u;
}

pc::LocalTime LocalTimeNow() {
  SYSTEMTIME local;
  GetLocalTime(&local);
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  long bias_min = zone.Bias;
  if (which == TIME_ZONE_ID_STANDARD) bias_min += zone.StandardBias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias_min += zone.DaylightBias;
  pc::LocalTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  t.millisecond = local.wMilliseconds;
  // Windows counts the bias west of UTC, in minutes.
  t.utc_offset_s = -bias_min * 60;
  return t;
}

LONGLONG RelativeDue100ns(uint64_t deadline_ns, uint64_t now_ns) {
  // Rounded up, so that the wait never ends before the deadline the counter gives.
  const uint64_t left = deadline_ns > now_ns ? (deadline_ns - now_ns + 99) / 100 : 0;
  return -static_cast<LONGLONG>(left);
}

int WaitUntilNs(uint64_t deadline_ns, const HANDLE* handles, DWORD count) {
  thread_local ThreadTimer timer;
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  DWORD n = 0;
  for (DWORD i = 0; i < count && n < MAXIMUM_WAIT_OBJECTS - 1; ++i) all[n++] = handles[i];
  for (;;) {
    DWORD timeout = INFINITE;
    if (deadline_ns != 0) {
      const uint64_t now = MonotonicNs();
      if (now >= deadline_ns) {
        // Passed already: only what is signalled now counts.
        const DWORD polled = n > 0 ? WaitForMultipleObjects(n, all, FALSE, 0) : WAIT_TIMEOUT;
        return polled < WAIT_OBJECT_0 + n ? static_cast<int>(polled - WAIT_OBJECT_0) : -1;
      }
      if (timer.handle() != nullptr && timer.Set(deadline_ns, now)) {
        all[n] = timer.handle();
        // Each call into the system counts (under wine every one is a round trip to its
        // server): a timer left running when a handle ends the wait is set anew by the next
        // wait before it is listened to again, and a timer that fired at the deadline ends the
        // wait without another look at the handles.
        const DWORD got = WaitForMultipleObjects(n + 1, all, FALSE, INFINITE);
        if (got < WAIT_OBJECT_0 + n) return static_cast<int>(got - WAIT_OBJECT_0);
        if (got == WAIT_OBJECT_0 + n && MonotonicNs() < deadline_ns) continue;
        return -1;  // the deadline, or a failed wait, which ends it rather than spinning
      }
      const uint64_t left_ms = (deadline_ns - now + 999999) / 1000000;
      timeout = left_ms > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<DWORD>(left_ms);
    }
    const DWORD got =
        n > 0 ? WaitForMultipleObjects(n, all, FALSE, timeout) : (Sleep(timeout), WAIT_TIMEOUT);
    if (got < WAIT_OBJECT_0 + n) return static_cast<int>(got - WAIT_OBJECT_0);
    if (got != WAIT_TIMEOUT) return -1;
  }
}

bool ShortWaitUntilNs(uint64_t deadline_ns, const HANDLE* handles, DWORD count) {
  const DelayExecution sleep = InProcessSleep();
  if (sleep == nullptr) return WaitUntilNs(deadline_ns, handles, count) < 0;
  for (;;) {
    const uint64_t now = MonotonicNs();
    if (now >= deadline_ns) return true;
    LARGE_INTEGER due;
    due.QuadPart = RelativeDue100ns(deadline_ns, now);
    // A sleep refused (a status below zero) waits on the timer instead, rather than spinning.
    if (sleep(FALSE, &due) < 0) return WaitUntilNs(deadline_ns, handles, count) < 0;
  }
}

void SleepUntilNs(uint64_t deadline_ns) {
  WaitUntilNs(deadline_ns, nullptr, 0);
}

}  // namespace platform
