// When the screen is drawn: at most a frame a frame interval while output streams.
#pragma once

#include <cstdint>
#include <optional>

#include "pc/console.h"

namespace machine {

// Pauses long enough to be seen show the screen whatever the rate; the idle wait lets received
// bytes wait for the next frame.
class FramePacer {
 public:
  // Shortest time between two frames while output streams.
  static constexpr uint64_t kFrameIntervalMs = 16;

  // A pause of `ms` long enough to be seen shows the screen first; shorter ones, a few a
  // millisecond during a transfer, keep to the frame rate.
  static bool PauseShowsScreen(unsigned ms) { return ms >= kFrameIntervalMs; }
  // A pause no longer than a frame interval sleeps on the clock alone, which wakes closest to its
  // end.
  static bool SleepsOnClock(unsigned ms) { return ms <= kFrameIntervalMs; }

  // A frame may be drawn at `now_ms`: asked for (`force`), the first one, or a frame interval
  // after the last.
  bool MayDraw(uint64_t now_ms, bool force) const;
  // A frame was drawn at `now_ms`.
  void Drew(uint64_t now_ms);
  // The milliseconds from `now_ms` until the next frame may be drawn (0: it may now).
  uint64_t UntilNextMs(uint64_t now_ms) const;
  // Within a frame interval of the last frame, received bytes need not wake the idle loop: they
  // wait in the ring (a frame's worth is a few bytes at line speed) and are shown with the next
  // frame, so a board that streams costs one wake-up a frame, not one a byte.
  bool ReceivedMayWait(uint64_t now_ms) const;
  // The longest the idle wait may sleep for the screen's sake, or -1 for no limit: until the next
  // frame when one waits to be drawn (`frame_pending`) or the wait does not listen to received
  // bytes (`hears_received` false), so that either shows with that frame.
  int IdleLimitMs(uint64_t now_ms, bool frame_pending, bool hears_received) const;

 private:
  uint64_t last_frame_ms_ = 0;
  bool drawn_ = false;  // a frame was drawn since the start
};

// What a machine's display has shown of the console: whether the next frame draws everything,
// the console's generation at the last frame, and the frame rate (the pacer).
class FrameGate {
 public:
  // What one frame is to show.
  struct Frame {
    bool changed;     // the console's cells (all of them with `everything`)
    bool everything;  // a start, a resize or a continue: nothing shown can be kept
    int bells;        // bells rung since the last frame, taken from the console
  };

  // The next frame draws everything.
  void Invalidate() { redraw_ = true; }
  // The console changed since the last frame, or everything is to be drawn.
  bool Pending(const pc::Console& console) const {
    return redraw_ || console.Generation() != last_generation_;
  }
  // The frame to show at `now_ms`: none when the frame rate holds it back (unless `force`) or
  // there is nothing new to show.
  std::optional<Frame> Take(uint64_t now_ms, bool force, pc::Console& console) {
    if (!pacer_.MayDraw(now_ms, force)) return std::nullopt;
    const bool changed = Pending(console);
    const int bells = console.TakeBells();
    if (!changed && bells == 0) return std::nullopt;
    return Frame{changed, redraw_, bells};
  }
  // The frame taken has been shown at `now_ms`.
  void Shown(uint64_t now_ms, const pc::Console& console) {
    last_generation_ = console.Generation();
    redraw_ = false;
    pacer_.Drew(now_ms);
  }
  const FramePacer& pacer() const { return pacer_; }

 private:
  FramePacer pacer_;
  bool redraw_ = true;
  uint64_t last_generation_ = 0;
};

}  // namespace machine
