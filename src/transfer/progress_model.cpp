// The time left of a running download or burn.
#include "transfer/progress_model.h"

#include <algorithm>

namespace transfer {

uint64_t TimeLeftMs(const PaceTotals& left, uint64_t pauses_nominal_ms, uint64_t pauses_took_ms,
                    uint64_t acks_ms, long acks) {
  uint64_t pauses_ms = left.pauses_ms;
  uint64_t waits_ms = 0;
  if (acks > 0) waits_ms = static_cast<uint64_t>(left.acks) * acks_ms / static_cast<uint64_t>(acks);
  // A pause is never shorter than asked; on real hardware each also waits for the transmitter, so
  // the ones still due take as much longer as the ones so far did.
  if (pauses_nominal_ms > 0 && pauses_took_ms > pauses_nominal_ms) {
    pauses_ms = pauses_ms * pauses_took_ms / pauses_nominal_ms;
  }
  return pauses_ms + waits_ms;
}

void ProgressModel::AckEnds(uint64_t now_ms) {
  acks_ms_ += now_ms - ack_start_ms_;
  ++acks_;
}

void ProgressModel::Account(uint64_t now_ms) {
  took_ms_ += now_ms - mark_ms_;
  mark_ms_ = now_ms;
}

uint64_t ProgressModel::TimeLeftMs() const {
  PaceTotals left;
  left.pauses_ms = ahead_.pauses_ms > taken_.pauses_ms ? ahead_.pauses_ms - taken_.pauses_ms : 0;
  left.acks = std::max(0L, ahead_.acks - taken_.acks);
  const uint64_t pauses_took_ms = took_ms_ > acks_ms_ ? took_ms_ - acks_ms_ : 0;
  return transfer::TimeLeftMs(left, taken_.pauses_ms, pauses_took_ms, acks_ms_, acks_);
}

}  // namespace transfer
