// How long closing a line waits for the bytes written to it to leave, and the wait itself: the
// line is looked at every few milliseconds until it is empty or the bound has passed.
#pragma once

#include <cstdint>

namespace line {

// How long Close waits beyond the time the queued bytes need at the line's rate, for a device
// that is slow to empty; a stuck device gives up its bytes after that.
inline constexpr uint64_t kCloseDrainSlackNs = 200'000'000;
// How often a draining line is looked at.
inline constexpr uint64_t kDrainLookEveryNs = 2'000'000;

// The bound for a close at `now_ns` when the last byte handed over leaves the line at `idle_ns`
// (0 when none was): the line's own time for its bytes, then the slack.
uint64_t CloseDrainDeadlineNs(uint64_t now_ns, uint64_t idle_ns);

// What a look at a draining line found.
enum class Queue { kEmpty, kQueued, kUnknown };

// The steps of one drain, given by the line: a look at what it still holds, the clock and a pause.
class DrainSteps {
 public:
  virtual ~DrainSteps() = default;
  virtual Queue Look() = 0;
  virtual uint64_t NowNs() = 0;
  virtual void Pause(uint64_t ns) = 0;
};

// How a drain ended: the line emptied (or cannot tell), or the deadline passed with bytes queued.
enum class Drained { kEmpty, kUnknown, kTimedOut };

// Looks until the line is empty, cannot tell, or `deadline_ns` has passed; the pauses in between
// never reach past the deadline.
Drained DrainUntil(uint64_t deadline_ns, DrainSteps& steps);

}  // namespace line
