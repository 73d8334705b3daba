// The bounded wait for a closing line's bytes to leave.
#include "line/drain.h"

#include <algorithm>

namespace line {

// Bounds the wait of a closing line: the later of now and the idle time, plus the slack, then
// looks until that moment.
uint64_t CloseDrainDeadlineNs(uint64_t now_ns, uint64_t idle_ns) {
  return std::max(now_ns, idle_ns) + kCloseDrainSlackNs;
}

Drained DrainUntil(uint64_t deadline_ns, DrainSteps& steps) {
  for (;;) {
    // Looking before reading the clock lets a line that empties right at the deadline count as
    // empty.
    switch (steps.Look()) {
      case Queue::kEmpty:
        return Drained::kEmpty;
      case Queue::kUnknown:
        return Drained::kUnknown;
      case Queue::kQueued:
        break;
    }
    const uint64_t now = steps.NowNs();
    if (now >= deadline_ns) return Drained::kTimedOut;
    steps.Pause(std::min(deadline_ns - now, kDrainLookEveryNs));
  }
}

}  // namespace line
