// The pacing rule of the download and the burn.
#include "transfer/pacer.h"

#include "transfer/transfer.h"

namespace transfer {
namespace {

constexpr unsigned kDownloadPauseMs = 1;
constexpr unsigned kDownloadMarkerPauseMs = 2;
constexpr unsigned kBurnMarkerPauseMs = 10;
constexpr unsigned kBurnOddPauseMs = 5;

}  // namespace

Pace Pacer::Next(int c) {
  Pace pace;
  pace.record_begins = c == ':';
  if (pace.record_begins) count_ = 0;
  if (pacing_ == Pacing::kDownload) {
    PaceDownload(c, pace);
  } else {
    PaceBurn(c, pace);
  }
  return pace;
}

void Pacer::PaceDownload(int c, Pace& pace) {
  if (pace.record_begins) {
    pace.byte = marker_;
    // The marker's longer pause is one sleep, not two back to back: each wake-up comes a little
    // late, and the second sleep would add its own lateness to the first's.
    pace.pause_after_ms = kDownloadMarkerPauseMs;
    return;
  }
  if (const int value = HexValue(c); value >= 0) {
    if (count_ % 2 != 0) {
      pace.byte = (high_ + value) & 0xFF;
    } else {
      high_ = static_cast<uint8_t>(value * 16);
    }
    ++count_;
  }
  pace.pause_after_ms = kDownloadPauseMs;
}

void Pacer::PaceBurn(int c, Pace& pace) {
  if (pace.record_begins) {
    pace.pause_before_ms = kBurnMarkerPauseMs;
  } else {
    ++count_;
  }
  pace.byte = c & 0xFF;
  if (count_ % 2 != 0) {
    pace.pause_after_ms = kBurnOddPauseMs;
  } else {
    pace.await_ack = true;
  }
}

}  // namespace transfer
