// The machine's clock piece: pauses and the idle wait, the two ways the program lets time pass.
//
//   Delay         a pause of at least the given milliseconds from the moment the last byte sent
//                 entered the transmitter
//   DelayUntil    the same pause, ended early by a condition (a received byte)
//   WaitForEvent  sleeps until a key, a received byte, a resize or a signal may have come, or
//                 until what the caller hands it (IdleWatch) is due
//   WaitForEventWithin  the same sleep, also ended after the given milliseconds
//   NowMs         the time now, for showing how long something takes (never for pacing)
//   LocalNow      the wall-clock time of day in the local time zone, to the millisecond, for
//                 stamping what is recorded (never for pacing either)
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <type_traits>

namespace pc {

// A moment on the wall clock as the local time zone shows it.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 0 to 60 (a leap second)
  int millisecond = 0;
  long utc_offset_s = 0;  // east of UTC
};

// A broken-down time (as localtime_r gives it) with its milliseconds and zone offset.
inline LocalTime LocalTimeOf(const std::tm& t, int millisecond, long utc_offset_s) {
  LocalTime local;
  local.year = t.tm_year + 1900;
  local.month = t.tm_mon + 1;
  local.day = t.tm_mday;
  local.hour = t.tm_hour;
  local.minute = t.tm_min;
  local.second = t.tm_sec;
  local.millisecond = millisecond;
  local.utc_offset_s = utc_offset_s;
  return local;
}

// A condition a pause looks at again and again: a function, or a callable with its context (a
// lambda and what it captures), referred to and not copied. It must outlive the call it is given
// to, which a temporary passed straight to the call does.
class Condition {
 public:
  Condition(bool (*function)()) : call_(CallFunction) {  // NOLINT: converts like the function
    target_.function = function;
  }
  template <typename F>
  requires(std::is_invocable_r_v<bool, F&> && !std::is_pointer_v<std::decay_t<F>> &&
           !std::is_same_v<std::remove_cvref_t<F>, Condition>)
      Condition(F&& callable)  // NOLINT: converts like the callable
      : call_(CallObject<std::remove_reference_t<F>>) {
    target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(callable)));
  }

  bool operator()() const { return call_(target_); }

 private:
  union Target {
    void* object;
    bool (*function)();
  };
  static bool CallFunction(Target target) { return target.function(); }
  template <typename F>
  static bool CallObject(Target target) {
    return static_cast<bool>((*static_cast<F*>(target.object))());
  }

  Target target_{};
  bool (*call_)(Target);
};

// What the caller of the idle wait has pending beside the machine's own events, for the wait to
// end by: a time something is due, and a file whose backlog waits for its reader (room in it
// ends the wait, and the wait wakes now and then while it waits). The file is a number of
// file_calls.h, given to the machine as it is; none of either by default.
struct IdleWatch {
  uint64_t due_ms = 0;    // on the clock of NowMs; 0: nothing due
  int backlog_file = -1;  // -1: no backlog waits
};

class Clock {
 public:
  virtual ~Clock() = default;

  // A pause of at least `ms` milliseconds. SerialPutByte returns when its byte entered the
  // transmitter, so a pause after it counts from there, as on the PC. A serial device that is lost
  // ends the pause at once (there is nothing left to pace). The screen is brought up to date
  // before the pause.
  virtual void Delay(unsigned ms) = 0;
  // The same pause, except that it ends as soon as `ready()` is true: looked at first, and again
  // whenever a byte arrives or the device is lost. True when it ended that way.
  virtual bool DelayUntil(unsigned ms, Condition ready) = 0;
  // Blocks until something may have changed: terminal input, a received byte, a resize, a signal,
  // or the end of a short wait the keyboard needs (a lone Esc, a shift state that must be polled);
  // also when what `watch` names is due or has room.
  virtual void WaitForEventUntil(const IdleWatch& watch) = 0;
  void WaitForEvent() { WaitForEventUntil(IdleWatch{}); }
  // WaitForEvent that also ends once `ms` milliseconds have passed: a wait for something the idle
  // wait brings about (a lost device found again) with a bound of its own.
  virtual void WaitForEventWithin(unsigned ms) = 0;
  // Milliseconds on a clock that only goes forward (its start is arbitrary).
  virtual uint64_t NowMs() = 0;
  // The local time now. It may jump (the clock set, summer time), so nothing is timed by it.
  virtual LocalTime LocalNow() = 0;
};

}  // namespace pc
