// When a lost line is let go of and looked for again: a device path is cheap to look at, a
// connection costs the server a little each time, and an attempt to connect that has ended is
// taken at once rather than left waiting for the next turn.
#pragma once

#include <cstdint>

namespace line {

inline constexpr uint64_t kDeviceReopenMs = 300;
inline constexpr uint64_t kNetworkReopenMs = 1000;

class ReopenSchedule {
 public:
  // What to do now about a lost line.
  enum class Step { kWait, kRelease, kTry };

  // `held`: the lost line is still held (not yet let go of); `watched`: its name is looked for
  // again at all; `attempt_ended`: an attempt under way has its result in. kRelease and kTry
  // count as done now: the next try is `interval_ms` later.
  Step Next(uint64_t now_ms, uint64_t interval_ms, bool held, bool watched, bool attempt_ended);
  // When the next try is due (for a wait's timeout).
  uint64_t DueMs() const { return due_ms_; }

 private:
  uint64_t due_ms_ = 0;
};

}  // namespace line
