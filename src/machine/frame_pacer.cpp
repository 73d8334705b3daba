// The frame rate rule: when a frame may be drawn and how long received bytes may wait for one.
#include "machine/frame_pacer.h"

namespace machine {

bool FramePacer::MayDraw(uint64_t now_ms, bool force) const {
  return force || !drawn_ || now_ms - last_frame_ms_ >= kFrameIntervalMs;
}

void FramePacer::Drew(uint64_t now_ms) {
  last_frame_ms_ = now_ms;
  drawn_ = true;
}

uint64_t FramePacer::UntilNextMs(uint64_t now_ms) const {
  const uint64_t due = last_frame_ms_ + kFrameIntervalMs;
  return due > now_ms ? due - now_ms : 0;
}

bool FramePacer::ReceivedMayWait(uint64_t now_ms) const {
  return drawn_ && UntilNextMs(now_ms) > 0;
}

int FramePacer::IdleLimitMs(uint64_t now_ms, bool frame_pending, bool hears_received) const {
  if (!frame_pending && hears_received) return -1;
  return static_cast<int>(UntilNextMs(now_ms));
}

}  // namespace machine
