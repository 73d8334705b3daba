// When the session log hands the lines it gathered to its file: few, large writes while lines
// stream, yet each line in the file within a short, fixed time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace logging {

// A line after a quiet spell goes out at once, so that a line on its own is in the file as soon
// as it is in the window. The lines that follow it closely are gathered and go out together once
// kGatherMs have passed since the last write, or at once when kPieceBytes have gathered: a
// stream costs a write every kGatherMs, not one a pass of the main loop, and no line waits longer
// than that.
class LogPacer {
 public:
  static constexpr size_t kPieceBytes = 64 * 1024;
  static constexpr uint64_t kGatherMs = 100;

  // With `gathered` bytes waiting (a line just added), whether they go out at `now_ms`.
  bool WriteNow(size_t gathered, uint64_t now_ms) const {
    return !wrote_ || gathered >= kPieceBytes || now_ms - last_write_ms_ >= kGatherMs;
  }
  // Whether what is gathered is due at `now_ms` (the end of a pass, a wake-up for it).
  bool Due(uint64_t now_ms) const { return !wrote_ || now_ms >= DueMs(); }
  // When lines gathered now are due: kGatherMs after the last write.
  uint64_t DueMs() const { return last_write_ms_ + kGatherMs; }
  // The gathered lines were handed to the file at `now_ms`.
  void Wrote(uint64_t now_ms) {
    wrote_ = true;
    last_write_ms_ = now_ms;
  }

 private:
  bool wrote_ = false;  // a write was made, at last_write_ms_
  uint64_t last_write_ms_ = 0;
};

}  // namespace logging
