/*
 * Sleeps are aimed before their deadline by an advance kept per pause length, and each first wake
 * reported moves that advance one fixed step.
 */
#include "machine/wake_advance.h"

#include <algorithm>

namespace machine {

uint64_t WakeAdvance::Limit(unsigned ms) {
  // One millisecond gives 250000 ns; from two milliseconds on, the cap of 500000 applies.
  return std::min<uint64_t>(ms * 1000000ull / 4, kMaxAdvanceNs);
}

uint64_t WakeAdvance::Aim(unsigned ms, uint64_t deadline_ns) const {
  const uint64_t advance = std::min(advance_ns_[Index(ms)], Limit(ms));
  return deadline_ns > advance ? deadline_ns - advance : deadline_ns;
}

void WakeAdvance::Woke(unsigned ms, uint64_t deadline_ns, uint64_t woke_ns) {
  uint64_t& advance = advance_ns_[Index(ms)];
  if (woke_ns < deadline_ns) {
    advance = advance > kStepBackNs ? advance - kStepBackNs : 0;
  } else {
    advance = std::min(advance + kStepForwardNs, Limit(ms));
  }
}

}  // namespace machine
