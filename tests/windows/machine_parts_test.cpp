// The Windows machine's own parts: deadline waits on the timer, and standard streams that never
// hold the program.
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/windows/clock.h"
#include "platform/windows/stream_writer.h"

namespace platform {
namespace {

constexpr uint64_t kMs = 1000000;

class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }
  void Set() const { SetEvent(handle_); }

 private:
  HANDLE handle_;
};

TEST(WindowsWaitTest, ADeadlineIsNeverCutShort) {
  for (const uint64_t pause_ms : {1u, 2u, 5u, 20u, 250u}) {
    Event never;
    HANDLE handles[1] = {never.get()};
    const uint64_t start = MonotonicNs();
    EXPECT_EQ(WaitUntilNs(start + pause_ms * kMs, handles, 1), -1) << pause_ms;
    EXPECT_GE(MonotonicNs(), start + pause_ms * kMs) << pause_ms;
    const uint64_t sleep_start = MonotonicNs();
    SleepUntilNs(sleep_start + pause_ms * kMs);
    EXPECT_GE(MonotonicNs(), sleep_start + pause_ms * kMs) << pause_ms;
    // A short pause's wait (the thread's own sleep under wine): a handle that never fires changes
    // nothing.
    const uint64_t short_start = MonotonicNs();
    EXPECT_TRUE(ShortWaitUntilNs(short_start + pause_ms * kMs, handles, 1)) << pause_ms;
    EXPECT_GE(MonotonicNs(), short_start + pause_ms * kMs) << pause_ms;
  }
}

TEST(WindowsWaitTest, ADueTimeCoversAllThatIsLeft) {
  // What is left on the counter in whole 100 ns units rounded up, negative (relative to now): a
  // timer set to it cannot end the wait before the deadline.
  struct Case {
    uint64_t deadline_ns, now_ns;
    LONGLONG due_100ns;
  };
  const Case cases[] = {
      {1'001'000'000, 1'000'000'000, -10'000},  // 1 ms left
      {1'001'000'001, 1'000'000'000, -10'001},  // a nanosecond more is a unit more
      {1'000'000'099, 1'000'000'000, -1},       // under a unit left
      {1'000'000'100, 1'000'000'000, -1},       // exactly one unit
      {kMs * 2'000'000, kMs, -19'999'990'000},  // long waits do not overflow
      {1'000'000'000, 1'000'000'000, 0},        // nothing left
      {1'000'000'000, 1'000'000'500, 0},        // passed already
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativeDue100ns(c.deadline_ns, c.now_ns), c.due_100ns)
        << c.deadline_ns << " - " << c.now_ns;
  }
}

TEST(WindowsWaitTest, TheFirstSignalledHandleEndsTheWait) {
  Event first, second;
  HANDLE handles[2] = {first.get(), second.get()};
  second.Set();
  // Signalled before the wait: it ends at once with that handle's place, whatever the deadline.
  EXPECT_EQ(WaitUntilNs(MonotonicNs() + 60000 * kMs, handles, 2), 1);
  EXPECT_EQ(WaitUntilNs(0, handles, 2), 1);
  // A deadline already passed only looks.
  EXPECT_EQ(WaitUntilNs(1, handles, 2), 1);
  ResetEvent(second.get());
  EXPECT_EQ(WaitUntilNs(1, handles, 2), -1);
  // Signalled by another thread during a wait without deadline.
  std::thread setter([&first] {
    Sleep(20);
    first.Set();
  });
  EXPECT_EQ(WaitUntilNs(0, handles, 2), 0);
  setter.join();
}

// Standard output pointed at a pipe the test holds for the length of a test.
class StreamWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_TRUE(CreatePipe(&read_, &write_, nullptr, 4096));
    SetStdHandle(STD_OUTPUT_HANDLE, write_);
  }
  void TearDown() override {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    if (read_ != nullptr) CloseHandle(read_);
    CloseHandle(write_);
  }
  std::string ReadAll(size_t n) {
    std::string got;
    char buffer[4096];
    while (got.size() < n) {
      DWORD count = 0;
      if (!ReadFile(read_, buffer, sizeof buffer, &count, nullptr) || count == 0) break;
      got.append(buffer, count);
    }
    return got;
  }
  HANDLE saved_ = nullptr;
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
};

TEST_F(StreamWriterTest, BytesGoOutInOrder) {
  StreamWriter writer;
  writer.Attach(STD_OUTPUT_HANDLE);
  EXPECT_FALSE(writer.IsConsole());
  std::string all;
  for (int i = 0; i < 200; ++i) {
    const std::string piece = "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(writer.Write(piece.data(), piece.size(), nullptr));
    all += "line " + std::to_string(i) + "\r\n";
  }
  std::string got;
  std::thread reader([&] { got = ReadAll(all.size()); });
  writer.Finish(10000);
  reader.join();
  EXPECT_EQ(got, all);
  EXPECT_EQ(writer.Failure(), nullptr);
}

TEST_F(StreamWriterTest, LinesEndInCrLfWhereverTheWritesAreCut) {
  const struct {
    std::vector<std::string> writes;
    std::string out;
  } kCases[] = {
      {{"one\ntwo\n"}, "one\r\ntwo\r\n"},
      {{"\n\n"}, "\r\n\r\n"},
      // Already CR LF, also when the write ends between the two.
      {{"one\r\n"}, "one\r\n"},
      {{"one\r", "\ntwo"}, "one\r\ntwo"},
      {{"one\r", "x\n"}, "one\rx\r\n"},
      // The progress line written over: carriage returns alone stay as they are.
      {{"\r 40% \r", " 50% \r", "\n"}, "\r 40% \r 50% \r\n"},
      {{"a\n", "", "\nb"}, "a\r\n\r\nb"},
  };
  // A writer of its own for each case, on the one pipe: each case's text fits the pipe, and is
  // read once its writer has finished.
  for (const auto& c : kCases) {
    StreamWriter writer;
    writer.Attach(STD_OUTPUT_HANDLE);
    for (const std::string& write : c.writes) {
      ASSERT_TRUE(writer.Write(write.data(), write.size(), nullptr));
    }
    writer.Finish(10000);
    EXPECT_EQ(ReadAll(c.out.size()), c.out) << c.writes[0];
  }
}

TEST_F(StreamWriterTest, AReaderThatStoppedHoldsNeitherTheWritesNorTheEnd) {
  StreamWriter writer;
  writer.Attach(STD_OUTPUT_HANDLE);
  // Far more than the pipe takes, and nobody reads: each write returns (a hang here is the fault).
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(writer.Write(block.data(), block.size(), nullptr));
  const uint64_t start = MonotonicNs();
  writer.Finish(50);
  EXPECT_GE(MonotonicNs(), start + 50 * kMs);
}

TEST_F(StreamWriterTest, AQueueOverItsLimitWaitsForRoomOrARequestToEnd) {
  StreamWriter writer;
  writer.Attach(STD_OUTPUT_HANDLE);
  // Nobody reads: the thread holds one block in its write, the queue takes one more, and the
  // write after that waits until a request to end ends the wait, its bytes not taken.
  Event request;
  std::thread requester([&request] {
    Sleep(20);
    request.Set();
  });
  const std::string block(StreamWriter::kQueueLimit, 'y');
  int taken = 0;
  while (writer.Write(block.data(), block.size(), request.get()) && taken < 10) ++taken;
  requester.join();
  EXPECT_LE(taken, 2);
  writer.Finish(0);
}

TEST_F(StreamWriterTest, AClosedReaderIsAFailureWithItsReason) {
  StreamWriter writer;
  writer.Attach(STD_OUTPUT_HANDLE);
  CloseHandle(read_);
  read_ = nullptr;
  ASSERT_TRUE(writer.Write("lost\n", 5, nullptr));
  writer.Finish(5000);
  ASSERT_NE(writer.Failure(), nullptr);
  EXPECT_STREQ(writer.Failure(), "Broken pipe");
  // Once failed, what comes after is dropped without waiting.
  EXPECT_TRUE(writer.Write("more\n", 5, nullptr));
}

}  // namespace
}  // namespace platform
