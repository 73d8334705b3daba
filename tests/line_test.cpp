// The portable policy of the serial lines: the bounded drain at close, the turns of looking for a
// lost line again, and one attempt at a time to get a connection back.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "line/drain.h"
#include "line/lost.h"
#include "line/outbox.h"
#include "line/reconnect.h"
#include "line/reopen.h"
#include "support/waiting.h"

namespace line {
namespace {

using support::Gate;

constexpr uint64_t kMs = 1'000'000;

// A line that holds its bytes for `empty_after_ns` of virtual time (or says it cannot tell).
class VirtualDrain : public DrainSteps {
 public:
  VirtualDrain(uint64_t now_ns, uint64_t empty_after_ns, bool can_tell = true)
      : now_(now_ns), empty_at_(now_ns + empty_after_ns), can_tell_(can_tell) {}
  Queue Look() override {
    if (!can_tell_) return Queue::kUnknown;
    return now_ >= empty_at_ ? Queue::kEmpty : Queue::kQueued;
  }
  uint64_t NowNs() override { return now_; }
  void Pause(uint64_t ns) override {
    pauses.push_back(ns);
    now_ += ns;
  }
  std::vector<uint64_t> pauses;

 private:
  uint64_t now_;
  uint64_t empty_at_;
  bool can_tell_;
};

TEST(LineDrainTest, WaitsInStepsUntilEmptyOrTheBound) {
  struct Case {
    const char* name;
    uint64_t empty_after_ns;
    uint64_t deadline_ns;  // from the start at 1000 ms
    bool can_tell;
    Drained result;
    std::vector<uint64_t> pauses;
  };
  const Case cases[] = {
      {"empty at once", 0, 10 * kMs, true, Drained::kEmpty, {}},
      {"empty after 5 ms", 5 * kMs, 10 * kMs, true, Drained::kEmpty, {2 * kMs, 2 * kMs, 2 * kMs}},
      // The last pause ends at the bound, never after it.
      {"stuck", 1000 * kMs, 5 * kMs, true, Drained::kTimedOut, {2 * kMs, 2 * kMs, 1 * kMs}},
      {"bound already passed", 1000 * kMs, 0, true, Drained::kTimedOut, {}},
      {"cannot tell", 1000 * kMs, 10 * kMs, false, Drained::kUnknown, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualDrain drain(1000 * kMs, c.empty_after_ns, c.can_tell);
    EXPECT_EQ(DrainUntil(1000 * kMs + c.deadline_ns, drain), c.result);
    EXPECT_EQ(drain.pauses, c.pauses);
  }
}

// The bytes handed over need their time on the line; the slack comes after that, or after now
// when the line is already idle.
TEST(LineDrainTest, TheBoundAtCloseFollowsTheLastByteOnTheLine) {
  EXPECT_EQ(CloseDrainDeadlineNs(1000 * kMs, 1500 * kMs), 1500 * kMs + kCloseDrainSlackNs);
  EXPECT_EQ(CloseDrainDeadlineNs(1000 * kMs, 400 * kMs), 1000 * kMs + kCloseDrainSlackNs);
  EXPECT_EQ(CloseDrainDeadlineNs(1000 * kMs, 0), 1000 * kMs + kCloseDrainSlackNs);
}

TEST(ReopenScheduleTest, ReleasesAtOnceThenTriesEachInterval) {
  using Step = ReopenSchedule::Step;
  struct Look {
    uint64_t now_ms;
    bool held, watched, attempt_ended;
    Step step;
    uint64_t due_ms;
  };
  struct Case {
    const char* name;
    uint64_t interval_ms;
    std::vector<Look> looks;
  };
  const Case cases[] = {
      {"device",
       kDeviceReopenMs,
       {{1000, true, true, false, Step::kRelease, 1300},
        {1299, false, true, false, Step::kWait, 1300},
        {1300, false, true, false, Step::kTry, 1600},
        {1450, false, true, false, Step::kWait, 1600},
        {1601, false, true, false, Step::kTry, 1901}}},
      // An attempt that has ended is taken at once, not at the next turn.
      {"connection",
       kNetworkReopenMs,
       {{0, true, true, false, Step::kRelease, 1000},
        {1000, false, true, false, Step::kTry, 2000},
        {1200, false, true, true, Step::kTry, 2200},
        {1500, false, true, false, Step::kWait, 2200}}},
      // A pseudo-terminal named directly never comes back: it is let go of, never tried again.
      {"not watched",
       kDeviceReopenMs,
       {{0, true, false, false, Step::kRelease, 300},
        {300, false, false, false, Step::kWait, 300},
        {5000, false, false, true, Step::kWait, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReopenSchedule schedule;
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.now_ms);
      EXPECT_EQ(
          schedule.Next(look.now_ms, c.interval_ms, look.held, look.watched, look.attempt_ended),
          look.step);
      EXPECT_EQ(schedule.DueMs(), look.due_ms);
    }
  }
}

TEST(LostStateTest, TheFirstLossCountsUntilTheLineIsBack) {
  using Finder = LostState::Finder;
  LostState lost;
  EXPECT_EQ(lost.Get(), nullptr);
  EXPECT_TRUE(lost.Publish(Finder::kReceiver, "/dev/ttyUSB0", "hang-up"));
  EXPECT_FALSE(lost.Publish(Finder::kProgram, "/dev/ttyUSB0", "Input/output error"));
  EXPECT_STREQ(lost.Get(), "serial device /dev/ttyUSB0 lost: hang-up");
  lost.BackInUse("/dev/ttyUSB0");
  EXPECT_STREQ(lost.Get(), "serial device /dev/ttyUSB0 is back but in use by another program");
  EXPECT_FALSE(lost.Publish(Finder::kReceiver, "/dev/ttyUSB0", "hang-up"));
  lost.Clear();
  EXPECT_EQ(lost.Get(), nullptr);
  EXPECT_TRUE(lost.Publish(Finder::kProgram, "/dev/ttyUSB0", "Input/output error"));
  EXPECT_STREQ(lost.Get(), "serial device /dev/ttyUSB0 lost: Input/output error");
}

// The receiver and the program's thread finding the line gone at the same moment: one of them
// counts, and what is shown is its text, whole.
TEST(LostStateTest, TwoFindersAtOnceLeaveOneWholeRecord) {
  using Finder = LostState::Finder;
  for (int round = 0; round < 200; ++round) {
    LostState lost;
    // Both threads go at once: each waits until the other has arrived. A mutex and a condition
    // rather than std::latch, whose wait (without a futex on MinGW) hung under wine.
    std::mutex arrival;
    std::condition_variable arrived;
    int waiting = 0;
    const auto arrive_and_wait = [&] {
      std::unique_lock lock(arrival);
      if (++waiting == 2) arrived.notify_all();
      arrived.wait(lock, [&] { return waiting == 2; });
    };
    bool receiver_counted = false;
    std::thread receiver([&] {
      arrive_and_wait();
      receiver_counted = lost.Publish(Finder::kReceiver, "/dev/ttyUSB0", "hang-up");
    });
    arrive_and_wait();
    const bool program_counted = lost.Publish(Finder::kProgram, "/dev/ttyUSB0", "device error");
    receiver.join();
    ASSERT_NE(receiver_counted, program_counted);
    EXPECT_EQ(std::string(lost.Get()), receiver_counted
                                           ? "serial device /dev/ttyUSB0 lost: hang-up"
                                           : "serial device /dev/ttyUSB0 lost: device error");
  }
}

// A connection that takes as many bytes per send as the test gives it room for, and fails when
// told to.
class RoomySender : public Sender {
 public:
  Io SendSome(const uint8_t* bytes, size_t n) override {
    if (failing) return {Io::Status::kFailed, 0, "Broken pipe"};
    const size_t take = std::min(n, room);
    if (take == 0) return {Io::Status::kAgain, 0, nullptr};
    wire.insert(wire.end(), bytes, bytes + take);
    room -= take;
    return {Io::Status::kDone, take, nullptr};
  }
  // Waiting for room: the room comes.
  bool SendAll(const uint8_t* bytes, size_t n, const char*& failure) override {
    if (failing) {
      failure = "Broken pipe";
      return false;
    }
    wire.insert(wire.end(), bytes, bytes + n);
    return true;
  }
  size_t room = 0;
  bool failing = false;
  std::vector<uint8_t> wire;
};

TEST(OutboxTest, ADoubledIacStaysTogetherWhateverTheConnectionTakes) {
  constexpr uint8_t kIac = 0xFF;
  using Status = Io::Status;
  struct Put {
    uint8_t byte;
    size_t room;  // given before the put
    Status status;
  };
  struct Case {
    const char* name;
    bool telnet;
    std::vector<Put> puts;
    std::vector<uint8_t> command;  // sent whole after the puts, when not empty
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {"raw", false, {{kIac, 1, Status::kDone}, {'x', 1, Status::kDone}}, {}, {kIac, 'x'}},
      {"doubled", true, {{kIac, 2, Status::kDone}, {'x', 1, Status::kDone}}, {}, {kIac, kIac, 'x'}},
      // Half of the IAC fits: the byte counts as taken, and its other half goes before the next.
      {"split",
       true,
       {{kIac, 1, Status::kDone}, {'x', 0, Status::kAgain}, {'x', 2, Status::kDone}},
       {},
       {kIac, kIac, 'x'}},
      // The other half waits for room: the next byte is not taken meanwhile.
      {"split, then no room for the rest",
       true,
       {{kIac, 1, Status::kDone}, {'x', 1, Status::kAgain}, {'x', 1, Status::kDone}},
       {},
       {kIac, kIac, 'x'}},
      {"no room at all", true, {{kIac, 0, Status::kAgain}}, {}, {}},
      // A command after a split IAC comes after its other half.
      {"command after a split",
       true,
       {{kIac, 1, Status::kDone}},
       {kIac, 250, 44},
       {kIac, kIac, kIac, 250, 44}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outbox outbox;
    RoomySender sender;
    for (const Put& put : c.puts) {
      sender.room += put.room;
      EXPECT_EQ(outbox.Put(put.byte, c.telnet, sender).status, put.status);
    }
    if (!c.command.empty()) {
      const char* failure = nullptr;
      EXPECT_TRUE(outbox.SendAll(c.command, sender, failure));
    }
    EXPECT_EQ(sender.wire, c.wire);
  }
}

TEST(OutboxTest, FlushingAndFailures) {
  Outbox outbox;
  RoomySender sender;
  sender.room = 1;
  EXPECT_EQ(outbox.Put(0xFF, true, sender).status, Io::Status::kDone);
  EXPECT_FALSE(outbox.Flush(sender)) << "the other half still waits";
  sender.room = 1;
  EXPECT_TRUE(outbox.Flush(sender));
  EXPECT_EQ(sender.wire, (std::vector<uint8_t>{0xFF, 0xFF}));

  sender.failing = true;
  const Io failed = outbox.Put('x', true, sender);
  EXPECT_EQ(failed.status, Io::Status::kFailed);
  EXPECT_STREQ(failed.reason, "Broken pipe");
  const char* failure = nullptr;
  EXPECT_FALSE(outbox.SendAll({1, 2}, sender, failure));
  EXPECT_STREQ(failure, "Broken pipe");
}

// A connection an attempt got: counted while it is held, so that a test sees it let go of.
std::atomic<int> connections_held{0};
struct Held {
  Held() { connections_held.fetch_add(1); }
  ~Held() { connections_held.fetch_sub(1); }
};
struct Connection {
  std::unique_ptr<Held> held = std::make_unique<Held>();
};

struct Attempts {
  Gate gate;
  std::vector<std::thread> threads;
  ~Attempts() {
    gate.Open();
    for (std::thread& thread : threads) thread.join();
  }
  bool Start(Reconnect<Connection>& reconnect) {
    return reconnect.Start([this](auto body) { threads.emplace_back(std::move(body)); },
                           [this] {
                             gate.Pass();
                             return Connection();
                           },
                           [this] { gate.Ended(); });
  }
};

TEST(ReconnectTest, AnEndedAttemptIsTakenOnce) {
  Attempts attempts;
  Reconnect<Connection> reconnect;
  ASSERT_TRUE(attempts.Start(reconnect));
  EXPECT_TRUE(reconnect.Pending());
  EXPECT_FALSE(reconnect.Finished());
  EXPECT_FALSE(reconnect.Take().has_value()) << "nothing to take while the attempt runs";
  EXPECT_FALSE(attempts.Start(reconnect)) << "one attempt at a time";
  attempts.gate.Open();
  attempts.gate.WaitEnded(1);
  EXPECT_TRUE(reconnect.Finished());
  std::optional<Connection> got = reconnect.Take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(connections_held.load(), 1);
  EXPECT_FALSE(reconnect.Pending());
  got.reset();
  EXPECT_EQ(connections_held.load(), 0);
}

// Closing while an attempt is under way: what it gets later is let go of, and however often the
// line is opened and lost again meanwhile, no second attempt starts while the first still hangs.
TEST(ReconnectTest, AnAttemptGivenUpOnIsDroppedAndNeverPilesUp) {
  Attempts attempts;
  Reconnect<Connection> reconnect;
  ASSERT_TRUE(attempts.Start(reconnect));
  for (int i = 0; i < 20; ++i) {
    reconnect.Abandon();
    EXPECT_FALSE(reconnect.Pending());
    EXPECT_FALSE(attempts.Start(reconnect));
  }
  EXPECT_EQ(attempts.threads.size(), 1u);
  attempts.gate.Open();
  attempts.gate.WaitEnded(1);
  EXPECT_EQ(connections_held.load(), 0) << "the given-up attempt let go of its connection";
  // Once it has ended, the next attempt starts.
  ASSERT_TRUE(attempts.Start(reconnect));
  attempts.gate.WaitEnded(2);
  reconnect.Abandon();
  EXPECT_EQ(connections_held.load(), 0) << "an ended result given up on is let go of at once";
  EXPECT_TRUE(attempts.Start(reconnect));
}

}  // namespace
}  // namespace line
