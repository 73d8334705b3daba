// The epoll set of the waits for an answer: a device held as an exclusive source wakes the set
// whose thread waits in it and not a second one, and a descriptor without events stays quiet.
#include "platform/linux/watch_set.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/linux/clock.h"
#include "support/pty_pair.h"

namespace {

using platform::MonotonicNs;
using platform::WatchSet;

constexpr uint64_t kSecondNs = 1000000000;

// Reads what the descriptor holds without waiting; the count read.
int Drain(int fd) {
  char bytes[64];
  int total = 0;
  for (ssize_t n; (n = read(fd, bytes, sizeof bytes)) > 0;) total += static_cast<int>(n);
  return total;
}

// Two sets hold the slave of a pseudo-terminal as an exclusive source, the first before the
// second, as the program's waits and the reader do. While the first set's thread waits, each byte
// wakes it alone; while it does not, the second set's thread takes the byte.
TEST(WatchSetTest, AnExclusiveSourceWakesOnlyTheSetThatIsWaiting) {
  support::PtyPair pty(true);
  ASSERT_TRUE(pty.ok());
  termios raw = pty.Modes();
  cfmakeraw(&raw);
  ASSERT_EQ(0, tcsetattr(pty.slave(), TCSANOW, &raw));
  WatchSet program, reader;
  ASSERT_TRUE(program.Open());
  ASSERT_TRUE(reader.Open());
  program.AddExclusive(pty.slave());
  reader.AddExclusive(pty.slave());
  const int stop = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  reader.Keep(stop, EPOLLIN);
  std::atomic<int> reader_took{0};
  std::thread reading([&] {
    for (;;) {
      if (reader.WaitUntilNs(MonotonicNs() + 10 * kSecondNs) <= 0) continue;
      if (reader.Fired(stop) != 0) return;
      if (reader.Fired(pty.slave()) != 0) reader_took += Drain(pty.slave());
    }
  });

  constexpr int kAnswers = 20;
  int program_took = 0;
  for (int i = 0; i < kAnswers; ++i) {
    std::thread board([&pty] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pty.WriteMaster("+");
    });
    const uint64_t deadline = MonotonicNs() + 5 * kSecondNs;
    while (program_took <= i && MonotonicNs() < deadline) {
      if (program.WaitUntilNs(deadline) > 0 && program.Fired(pty.slave()) != 0) {
        program_took += Drain(pty.slave());
      }
    }
    board.join();
  }
  EXPECT_EQ(kAnswers, program_took);
  EXPECT_EQ(0, reader_took.load()) << "a byte woke the set that was not waiting";

  // Nobody waits in the program's set: the reader's is woken.
  pty.WriteMaster("abc");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (reader_took.load() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(3, reader_took.load());

  const uint64_t one = 1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof one), write(stop, &one, sizeof one));
  reading.join();
  close(stop);
}

// A pipe whose writer is gone reports a hang-up; kept without events it is out of the set and
// the wait runs to its deadline; kept with them again, it fires.
TEST(WatchSetTest, ADescriptorWithoutEventsIsOutOfTheSet) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[1]);
  WatchSet set;
  ASSERT_TRUE(set.Open());
  set.Keep(fds[0], EPOLLIN);
  EXPECT_EQ(1, set.WaitUntilNs(MonotonicNs() + kSecondNs));
  EXPECT_NE(0u, set.Fired(fds[0]) & EPOLLHUP);
  set.Keep(fds[0], 0);
  EXPECT_EQ(0, set.WaitUntilNs(MonotonicNs() + 20000000));
  EXPECT_EQ(0u, set.Fired(fds[0]));
  set.Keep(fds[0], EPOLLIN);
  EXPECT_EQ(1, set.WaitUntilNs(MonotonicNs() + kSecondNs));
  close(fds[0]);
}

}  // namespace
