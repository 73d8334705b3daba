// The Linux machine's waiter: sources listened to or left out in their places, the signal wake
// emptied when it fires, and a deadline never cut short.
#include "platform/linux/waiter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/linux/clock.h"
#include "platform/linux/signals.h"

namespace {

using platform::Waiter;

// A pipe with a byte waiting in it: readable at one end, writable at the other.
struct FullPipe {
  FullPipe() {
    EXPECT_EQ(0, pipe(fds));
    EXPECT_EQ(1, write(fds[1], "x", 1));
  }
  ~FullPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(WaiterTest, OnlyTheSourcesListenedToFireInTheirPlaces) {
  FullPipe pipe;
  const struct {
    const char* name;
    int fd;  // 0: the pipe's reading end, 1: its writing end, -1: none
    int events;
    short fired;
  } cases[] = {
      {"input waiting", 0, POLLIN, POLLIN},
      {"room for output", 1, POLLOUT, POLLOUT},
      {"input not asked for", 0, 0, 0},
      {"no descriptor", -1, POLLIN, 0},
      {"output asked of a reading end", 0, POLLOUT, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Waiter wait;
    // A source left out before keeps its place, so the one after is found where it was put.
    const int before = wait.Listen(-1, POLLIN);
    const int place = wait.Listen(c.fd < 0 ? -1 : pipe.fds[c.fd], c.events);
    EXPECT_EQ(c.fired != 0 ? 1 : 0, wait.WaitMs(0));
    EXPECT_EQ(c.fired, wait.Fired(place));
    EXPECT_EQ(0, wait.Fired(before));
    EXPECT_EQ((c.fired & POLLIN) != 0, wait.Readable(place));
    EXPECT_EQ((c.fired & POLLOUT) != 0, wait.Writable(place));
  }
}

TEST(WaiterTest, TheSignalWakeIsEmptiedWhenItFiresAndTheNoteStays) {
  char error[128] = "";
  ASSERT_TRUE(platform::InstallSignalHandlers(error, sizeof error)) << error;
  raise(SIGWINCH);
  Waiter first;
  const int signals = first.ListenToSignals();
  EXPECT_EQ(1, first.WaitMs(1000));
  EXPECT_NE(0, first.Fired(signals));
  // Emptied: the next wait sleeps, and the resize is still there to be taken.
  Waiter second;
  second.ListenToSignals();
  EXPECT_EQ(0, second.WaitMs(0));
  EXPECT_TRUE(platform::TakeResize());
  platform::RemoveSignalHandlers();
}

TEST(WaiterTest, ADeadlineIsNeverCutShort) {
  for (const uint64_t ms : {0, 1, 15}) {
    SCOPED_TRACE(ms);
    const uint64_t deadline = platform::MonotonicNs() + ms * 1000000;
    Waiter wait;
    EXPECT_EQ(0, wait.WaitUntilNs(deadline));
    EXPECT_GE(platform::MonotonicNs(), deadline);
  }
}

}  // namespace
