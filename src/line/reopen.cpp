// The turns of looking for a lost line again.
#include "line/reopen.h"

namespace line {

ReopenSchedule::Step ReopenSchedule::Next(uint64_t now_ms, uint64_t interval_ms, bool held,
                                          bool watched, bool attempt_ended) {
  if (held) {
    // Let go of at once, so that the name can come back; the first try a turn later.
    due_ms_ = now_ms + interval_ms;
    return Step::kRelease;
  }
  if (!watched || (now_ms < due_ms_ && !attempt_ended)) return Step::kWait;
  due_ms_ = now_ms + interval_ms;
  return Step::kTry;
}

}  // namespace line
