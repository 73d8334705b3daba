// When a change of the display's size has settled, so that the screen is laid out again once.
#pragma once

#include <cstdint>

namespace machine {

// A window being dragged sends a resize every few pixels: the screen is laid out again once they
// have stopped for kSettleMs, and only when the rows differ from those of the last layout (a
// change of width alone leaves the layout as it is; the terminal just shows it again).
class ResizeSettle {
 public:
  static constexpr uint64_t kSettleMs = 100;

  // The display's rows when the screen was laid out (the start).
  void Start(int rows) {
    laid_out_rows_ = rows;
    due_ms_ = 0;
  }
  // A resize heard at `now_ms`: the display has `rows` rows now.
  void Heard(uint64_t now_ms, int rows) {
    rows_ = rows;
    due_ms_ = now_ms + kSettleMs;
  }
  // When the last resize heard will have settled; 0 when none is waiting.
  uint64_t DueMs() const { return due_ms_; }
  // True once when the last resize has settled and the rows differ from the last layout's, which
  // the caller now lays out.
  bool Take(uint64_t now_ms) {
    if (due_ms_ == 0 || now_ms < due_ms_) return false;
    due_ms_ = 0;
    if (rows_ == laid_out_rows_) return false;
    laid_out_rows_ = rows_;
    return true;
  }

 private:
  int laid_out_rows_ = -1;  // unknown before Start: any size is new
  int rows_ = -1;
  uint64_t due_ms_ = 0;
};

}  // namespace machine
