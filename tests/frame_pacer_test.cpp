// The frame rate rule: when a frame may be drawn, which pauses show the screen, and how long the
// idle wait may leave received bytes for the next frame.
#include "machine/frame_pacer.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using machine::FramePacer;

TEST(FramePacerTest, FramesKeepToTheIntervalUnlessAskedFor) {
  FramePacer pacer;
  // The first frame is drawn whenever it is offered, also at the clock's start.
  EXPECT_TRUE(pacer.MayDraw(0, false));
  pacer.Drew(1000);
  const struct {
    uint64_t now;
    bool force;
    bool may;
  } cases[] = {
      {1000, false, false}, {1015, false, false}, {1016, false, true},
      {1000, true, true},   {1001, true, true},   {5000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.now << (c.force ? " forced" : ""));
    EXPECT_EQ(pacer.MayDraw(c.now, c.force), c.may);
  }
  // A forced frame starts the interval again.
  pacer.Drew(1010);
  EXPECT_FALSE(pacer.MayDraw(1016, false));
  EXPECT_TRUE(pacer.MayDraw(1026, false));
}

TEST(FramePacerTest, PausesLongEnoughToBeSeenShowTheScreen) {
  const struct {
    unsigned ms;
    bool shows;
    bool on_clock;
  } cases[] = {{0, false, true}, {1, false, true},  {15, false, true},
               {16, true, true}, {17, true, false}, {500, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    EXPECT_EQ(FramePacer::PauseShowsScreen(c.ms), c.shows);
    EXPECT_EQ(FramePacer::SleepsOnClock(c.ms), c.on_clock);
  }
}

TEST(FramePacerTest, ReceivedBytesWaitForTheNextFrameOnly) {
  FramePacer pacer;
  // Before the first frame every byte wakes the loop, and nothing limits the wait.
  EXPECT_FALSE(pacer.ReceivedMayWait(5));
  EXPECT_EQ(pacer.IdleLimitMs(5, false, true), -1);
  pacer.Drew(200);
  const struct {
    uint64_t now;
    bool frame_pending;
    bool hears_received;
    bool may_wait;
    int limit;
  } cases[] = {
      // Within the interval bytes may wait; a wait that does not hear them ends with the interval.
      {200, false, false, true, 16},
      {209, false, false, true, 7},
      {215, false, false, true, 1},
      // The interval over: bytes wake the loop again, and a frame waiting is due at once.
      {216, false, true, false, -1},
      {216, true, true, false, 0},
      {300, true, true, false, 0},
      // A frame waiting limits the wait to the interval even when bytes are heard.
      {204, true, true, true, 12},
      // A wait that cannot hear received bytes (no device) never sleeps past a frame.
      {216, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.now);
    EXPECT_EQ(pacer.ReceivedMayWait(c.now), c.may_wait);
    EXPECT_EQ(pacer.IdleLimitMs(c.now, c.frame_pending, c.hears_received), c.limit);
  }
}

}  // namespace

// What one frame of a machine's display is to show: everything at the start and after a resize,
// the changed cells at the frame rate, each bell once.
TEST(FrameGateTest, AFrameShowsWhatChangedOrRangSinceTheLast) {
  pc::Console console;
  machine::FrameGate gate;
  const std::optional<machine::FrameGate::Frame> first = gate.Take(1000, false, console);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->changed);
  EXPECT_TRUE(first->everything);
  gate.Shown(1000, console);
  // Nothing new: no frame, even when asked for.
  EXPECT_FALSE(gate.Pending(console));
  EXPECT_FALSE(gate.Take(2000, true, console));
  // A bell goes with the next frame, once.
  console.PutCh('\a');
  const std::optional<machine::FrameGate::Frame> bell = gate.Take(2000, false, console);
  ASSERT_TRUE(bell);
  EXPECT_EQ(bell->bells, 1);
  EXPECT_FALSE(bell->everything);
  gate.Shown(2000, console);
  // A change within the frame interval waits for it, unless asked for now; it is only a change.
  console.PutCh('x');
  EXPECT_TRUE(gate.Pending(console));
  EXPECT_FALSE(gate.Take(2010, false, console));
  const std::optional<machine::FrameGate::Frame> change = gate.Take(2010, true, console);
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->changed);
  EXPECT_FALSE(change->everything);
  EXPECT_EQ(change->bells, 0);
  gate.Shown(2010, console);
  // After a resize everything is drawn again, the console unchanged.
  gate.Invalidate();
  EXPECT_TRUE(gate.Pending(console));
  const std::optional<machine::FrameGate::Frame> all = gate.Take(3000, false, console);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->everything);
}
