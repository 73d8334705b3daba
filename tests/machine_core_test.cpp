// The policy both machines share, over a fake set of system pieces on a virtual clock: a sleep or
// a wait moves the clock, a line stamps what it takes with the time, a console holds keys.
#include "machine/machine_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/port_names.h"
#include "pc/pc.h"

namespace machine {
namespace {

constexpr uint64_t kMs = 1000000;

// A line that takes each byte offered to it, stamped with the virtual time, unless it is told to
// be busy for a number of offers or to have failed.
class FakeLine : public line::Line {
 public:
  explicit FakeLine(const uint64_t& now_ns) : now_ns_(now_ns) {}
  line::Opened Open(std::vector<uint8_t>&, char*, size_t) override { return line::Opened::kOpened; }
  void Close(uint64_t drain_deadline_ns, bool) override { closed_drain_ns = drain_deadline_ns; }
  void Release() override {}
  line::Opened Reopen(std::vector<uint8_t>&) override { return line::Opened::kAbsent; }
  line::Io TryPut(uint8_t byte) override {
    if (failed) return {line::Io::Status::kFailed, 0, "device error"};
    if (busy > 0) {
      --busy;
      return {line::Io::Status::kAgain, 0, nullptr};
    }
    taken.push_back({byte, now_ns_});
    return {line::Io::Status::kDone, 1, nullptr};
  }
  line::Io Read(uint8_t* data, size_t size) override {
    if (to_read.empty()) return {line::Io::Status::kAgain, 0, nullptr};
    const size_t n = to_read.copy(reinterpret_cast<char*>(data), size);
    to_read.erase(0, n);
    return {line::Io::Status::kDone, n, nullptr};
  }
  Switched SetModemLine(pc::ModemLine, bool, char*, size_t) override { return Switched::kDone; }
  const char* EndReason() const override { return "end"; }
  uint64_t ReopenIntervalMs() const override { return 500; }

  struct Taken {
    uint8_t byte;
    uint64_t at_ns;
  };
  std::vector<Taken> taken;
  std::string to_read;  // what the next read gives
  int busy = 0;
  bool failed = false;
  uint64_t closed_drain_ns = 0;

 private:
  const uint64_t& now_ns_;
};

class FakePort : public line::SerialPort {
 public:
  FakePort(const uint64_t& now_ns, FakeLine& line) : now_ns_(now_ns), line_(line) {}
  using SerialPort::TakeOnProgramThread;
  int wake_clears = 0;  // the wake-up drained

 protected:
  line::Line* ChooseLine(const net::NetAddress&, const pc::LineSettings&) override {
    return &line_;
  }
  bool Held() const override { return true; }
  uint64_t NowNs() const override { return now_ns_; }
  bool PrepareReceiver(char*, size_t) override { return true; }
  void StartReader() override {}
  void StopReader() override {}
  void SignalWake() override {}
  void ClearWakeSignal() override { ++wake_clears; }
  void SignalLost() override {}
  void ClearLostSignal() override {}

 private:
  const uint64_t& now_ns_;
  FakeLine& line_;
};

// The system pieces: each sleep and wait moves the clock to its end (a sleep told to be cut short
// stops early once), and what the core asked of them is written down.
class FakeMachine : public MachineCore {
 public:
  FakeMachine() : MachineCore(fake_port_) {}
  using MachineCore::PauseWoke;
  struct ScriptedWake {
    PauseWoke woke;
    bool stops_watching = false;
  };

  int TallRows() override { return 25; }
  void Present(bool force) override { presents.push_back(force); }
  void SpeakerTone(unsigned) override {}
  void SpeakerOff() override {}
  void RestoreDisplay() override {}
  pc::LocalTime LocalNow() override { return {}; }
  bool SerialOpen(pc::PortIndex port, const pc::LineSettings& settings, pc::RxHandler handler,
                  char* error, size_t error_size) override {
    line::PortNames names;
    names[0] = line::NamePort("/dev/fake");
    fake_port_.SetPorts(names);
    return OpenSerial(port, settings, handler, error, error_size);
  }
  uint8_t ShiftState() override { return alt ? pc::kShiftAlt : 0; }

  uint64_t now_ns = 1000 * kMs;
  std::vector<bool> presents;       // each frame asked for, forced or not
  std::vector<uint64_t> sleeps_to;  // where each sleep on the clock aimed
  std::vector<uint64_t> pauses_to;  // where each pause's sleep to its deadline aimed
  struct PauseSleep {
    uint64_t deadline_ns;
    bool hear_received;
    bool watch_device;
  };
  std::vector<PauseSleep> pause_sleeps;   // each sleep of a pause, as it was asked for
  std::vector<ScriptedWake> pause_wakes;  // what ends the next sleeps of a pause
  int interrupt_sleeps = 0;               // sleeps that wake after half their time, cut short
  int checks = 0;                         // requests to end looked for
  int pumps = 0;                          // console reads
  int room_waits = 0;
  uint64_t room_wait_ns = 0;  // how long the line takes to have room again
  std::vector<uint16_t> keys;
  bool alt = false;
  bool screen = true;
  int rows_heard = 0;
  bool line_wakes = true;
  std::vector<IdleSleep> idle_sleeps;  // each sleep of the idle wait, as it was asked for
  IdleWoke idle_woke;                  // what ends each
  size_t presents_before_sleep = 0;
  int keys_after_sleeps = 0;  // 'a' is typed during this sleep for keys
  int key_sleeps = 0;
  std::vector<size_t> presents_before_key_sleeps;
  std::vector<int> checks_before_key_sleeps;
  FakeLine line{now_ns};

 protected:
  uint64_t ClockNs() override { return now_ns; }
  bool SleepOnClockUntilNs(uint64_t ns) override {
    sleeps_to.push_back(ns);
    if (interrupt_sleeps > 0) {
      --interrupt_sleeps;
      if (ns > now_ns) now_ns += (ns - now_ns) / 2;
      return false;
    }
    if (ns > now_ns) now_ns = ns;
    return true;
  }
  // Each sleep of a pause: the next of `pause_wakes` 1 ms on (its `stops_watching` taken as the
  // platform finding the device unreadable), and once they are used up, the deadline.
  PauseWoke SleepInPause(uint64_t deadline_ns, bool hear_received, PauseWatch& watch) override {
    pause_sleeps.push_back({deadline_ns, hear_received, watch.device});
    if (pause_wakes.empty()) {
      pauses_to.push_back(deadline_ns);
      if (deadline_ns > now_ns) now_ns = deadline_ns;
      PauseWoke timed_out;
      timed_out.again = true;
      return timed_out;
    }
    const ScriptedWake next = pause_wakes.front();
    pause_wakes.erase(pause_wakes.begin());
    now_ns += kMs;
    if (next.stops_watching) watch.device = false;
    return next.woke;
  }
  void CheckSignals() override { ++checks; }
  void WaitForLineRoom() override {
    ++room_waits;
    now_ns += room_wait_ns;
  }
  bool PumpKeys() override {
    ++pumps;
    NoteShiftState();
    return false;
  }
  bool HasKey() override { return !keys.empty(); }
  bool TakeKey(uint16_t key) override {
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (*it == key) {
        keys.erase(it);
        return true;
      }
    }
    return false;
  }
  bool AltHeldNow() override { return alt; }
  uint16_t PopKey() override {
    const uint16_t key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  void SleepForKeys() override {
    presents_before_key_sleeps.push_back(presents.size());
    checks_before_key_sleeps.push_back(checks);
    if (++key_sleeps == keys_after_sleeps) keys.push_back(0x1E61);
  }
  bool ScreenActive() override { return screen; }
  bool LineWakes() const override { return line_wakes; }
  IdleWoke SleepIdle(const IdleSleep& sleep) override {
    idle_sleeps.push_back(sleep);
    presents_before_sleep = presents.size();
    return idle_woke;
  }
  void HearResize() override {
    if (rows_heard != 0) HeardResize(rows_heard);
    rows_heard = 0;
  }

 public:
  using MachineCore::IdleDueMs;
  using MachineCore::LookForLostDevice;
  FakePort fake_port_{now_ns, line};
};

class MachineCoreTest : public ::testing::Test {
 protected:
  // Opens the fake line at 9600 8N1 (a character is 1041667 ns).
  void Open() {
    char error[128] = "";
    ASSERT_TRUE(machine_.SerialOpen(pc::PortIndex::OfNumber(1), pc::LineSettings{}, nullptr, error,
                                    sizeof error))
        << error;
  }
  FakeMachine machine_;
};

TEST_F(MachineCoreTest, PausesEndAtOneDeadlineFromTheCall) {
  // Short pauses sleep on the clock (aiming early by the advance learnt, never past the
  // deadline); longer ones wait in the machine's pause. An interrupted sleep goes on to the same
  // deadline, with a request to end looked for between.
  struct Case {
    unsigned ms;
    int interrupted;
    bool on_clock;
  };
  for (const Case c : {Case{1, 0, true}, Case{5, 2, true}, Case{100, 0, false}}) {
    SCOPED_TRACE(c.ms);
    FakeMachine m;
    m.interrupt_sleeps = c.interrupted;
    const uint64_t start = m.now_ns;
    const uint64_t deadline = start + c.ms * kMs;
    m.Delay(c.ms);
    EXPECT_GE(m.now_ns, deadline);
    if (c.on_clock) {
      ASSERT_GE(m.sleeps_to.size(), static_cast<size_t>(c.interrupted + 1));
      for (uint64_t aim : m.sleeps_to) EXPECT_LE(aim, deadline);
      EXPECT_TRUE(m.pauses_to.empty());
      EXPECT_GE(m.checks, c.interrupted + 2);
    } else {
      EXPECT_TRUE(m.sleeps_to.empty());
      ASSERT_EQ(m.pauses_to.size(), 1u);
      EXPECT_EQ(m.pauses_to[0], deadline);
    }
    // The screen is brought up to date first, as part of the pause.
    ASSERT_FALSE(m.presents.empty());
  }
}

TEST_F(MachineCoreTest, APauseEndsAtOnceWhenItsConditionHolds) {
  const uint64_t start = machine_.now_ns;
  EXPECT_TRUE(machine_.DelayUntil(50, [] { return true; }));
  EXPECT_EQ(machine_.now_ns, start);
  EXPECT_FALSE(machine_.DelayUntil(50, [] { return false; }));
  EXPECT_EQ(machine_.now_ns, start + 50 * kMs);
}

TEST_F(MachineCoreTest, BytesLeaveAtTheLineRateAndABusyLineIsWaitedFor) {
  Open();
  const uint64_t start = machine_.now_ns;
  // The first goes to the shift register and the second to the holding register at once; the
  // third waits until the first has left, one character time (9600 8N1) later, and is then
  // refused once by a busy line, which has room again 5 ms on.
  machine_.SerialPutByte(0x41);
  machine_.SerialPutByte(0x42);
  machine_.line.busy = 1;
  machine_.room_wait_ns = 5 * kMs;
  machine_.SerialPutByte(0x43);
  ASSERT_EQ(machine_.line.taken.size(), 3u);
  EXPECT_EQ(machine_.line.taken[0].at_ns, start);
  EXPECT_EQ(machine_.line.taken[1].at_ns, start);
  EXPECT_EQ(machine_.room_waits, 1);
  EXPECT_GE(machine_.line.taken[2].at_ns, start + 1041667 + 5 * kMs);
  // Time goes on from when the busy line took it: the close drains from there.
  const uint64_t third = machine_.line.taken[2].at_ns;
  machine_.SerialClose();
  EXPECT_GE(machine_.line.closed_drain_ns, third + 1041667);
  EXPECT_EQ(machine_.SerialLost(), nullptr);
}

TEST_F(MachineCoreTest, AFailedLineDropsTheByteAndTheRestAreNotOffered) {
  Open();
  machine_.line.failed = true;
  machine_.SerialPutByte(0x41);
  ASSERT_NE(machine_.SerialLost(), nullptr);
  EXPECT_NE(std::string(machine_.SerialLost()).find("device error"), std::string::npos);
  machine_.line.failed = false;
  machine_.SerialPutByte(0x42);
  EXPECT_TRUE(machine_.line.taken.empty());
}

TEST_F(MachineCoreTest, ATransferLooksAtTheConsoleEveryFewMillisecondsOnly) {
  // Asked between characters: the console is read when kWithdrawPumpMs has passed since the last
  // read, and the key is taken from those waiting either way.
  struct Step {
    uint64_t at_ms;
    bool reads;
  };
  machine_.now_ns = 0;
  const Step steps[] = {{10, true}, {12, false}, {19, false}, {20, true}, {45, true}, {46, false}};
  machine_.keys = {0x011B, 0x1C0D};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    machine_.now_ns = s.at_ms * kMs;
    const int before = machine_.pumps;
    machine_.WithdrawKey(0x4400);
    EXPECT_EQ(machine_.pumps - before, s.reads ? 1 : 0);
  }
  EXPECT_TRUE(machine_.WithdrawKey(0x011B));
  EXPECT_FALSE(machine_.WithdrawKey(0x011B));
  EXPECT_EQ(machine_.keys, std::vector<uint16_t>{0x1C0D});
  EXPECT_TRUE(machine_.KeyPressed());
}

int shift_calls = 0;

TEST_F(MachineCoreTest, TheShiftHookHearsOnlyChanges) {
  shift_calls = 0;
  pc::SetShiftHook([] { ++shift_calls; });
  const struct {
    bool alt;
    int calls;
  } steps[] = {{false, 0}, {true, 1}, {true, 1}, {false, 2}, {false, 2}, {true, 3}};
  for (const auto& s : steps) {
    machine_.alt = s.alt;
    machine_.KeyPressed();
    EXPECT_EQ(shift_calls, s.calls);
  }
  pc::SetShiftHook(nullptr);
}

TEST_F(MachineCoreTest, AResizeIsTakenOnceItHasSettled) {
  machine_.now_ns = 0;
  machine_.rows_heard = 40;
  EXPECT_FALSE(machine_.Resized());
  machine_.now_ns = 50 * kMs;
  EXPECT_FALSE(machine_.Resized());
  machine_.now_ns = 400 * kMs;
  EXPECT_TRUE(machine_.Resized());
  EXPECT_FALSE(machine_.Resized());
  // Without a screen nothing is heard.
  machine_.screen = false;
  machine_.rows_heard = 30;
  machine_.now_ns = 1000 * kMs;
  EXPECT_FALSE(machine_.Resized());
}

TEST_F(MachineCoreTest, TheIdleWaitEndsAtTheFirstThingDue) {
  // now 1000 ms. -1 and 0 for "no bound" where a number is asked for.
  // A backlog waiting for its reader wakes the wait kBacklogRetryMs on (250 ms).
  struct Case {
    const char* what;
    int at_most_ms;
    pc::IdleWatch watch;  // due time, backlog's file
    bool took;
    uint64_t expected_ms;  // 0: no bound
  };
  const Case cases[] = {
      {"nothing due", -1, {0, -1}, false, 0},
      {"a bound", 30, {0, -1}, false, 1030},
      {"a bound of none", 0, {0, -1}, false, 1000},
      {"what the program waits for, before the bound", 30, {1010, -1}, false, 1010},
      {"the bound before what the program waits for", 5, {1010, -1}, false, 1005},
      {"a due time passed", -1, {900, -1}, false, 900},
      {"bytes a pause took", 30, {1010, -1}, true, 1000},
      {"a backlog alone", -1, {0, 7}, false, 1250},
      {"a backlog in file 0", -1, {0, 0}, false, 1250},
      {"what the program waits for, before the backlog's look", -1, {1100, 7}, false, 1100},
      {"the backlog's look before what the program waits for", -1, {1400, 7}, false, 1250},
      {"a bound before the backlog's look", 30, {0, 7}, false, 1030},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hearing received bytes and no frame waiting: the frame pacer sets no limit.
    EXPECT_EQ(machine_.IdleDueMs(1000, c.at_most_ms, true, false, c.took, c.watch), c.expected_ms);
  }
}

// A pause sleeps until its deadline, its condition or a lost line; what woke each sleep is taken:
// the line's wake-up drained, the console read (a frame forced when that changed something),
// requests to end looked for. The device is watched while a received byte can end the pause, until
// the platform finds it cannot be read here.
TEST_F(MachineCoreTest, APauseTakesWhatWokeEachSleep) {
  using Woke = FakeMachine::PauseWoke;
  Woke received, keys, again;
  received.received = true;
  keys.keys = true;
  again.again = true;
  {
    SCOPED_TRACE("the wake-up, the console, then the answer");
    FakeMachine m;
    m.pause_wakes = {{received, false}, {keys, true}, {again, false}};
    const uint64_t start = m.now_ns;
    int looks = 0;
    // The answer is in once the third sleep has ended.
    EXPECT_TRUE(m.DelayUntil(50, [&looks] { return ++looks == 4; }));
    EXPECT_EQ(m.now_ns, start + 3 * kMs);
    EXPECT_EQ(m.fake_port_.wake_clears, 1);
    EXPECT_EQ(m.pumps, 1);
    ASSERT_EQ(m.pause_sleeps.size(), 3u);
    for (const auto& sleep : m.pause_sleeps) {
      EXPECT_EQ(sleep.deadline_ns, start + 50 * kMs);
      EXPECT_TRUE(sleep.hear_received);
    }
    // Watched until the second sleep found the device unreadable.
    EXPECT_TRUE(m.pause_sleeps[0].watch_device);
    EXPECT_TRUE(m.pause_sleeps[1].watch_device);
    EXPECT_FALSE(m.pause_sleeps[2].watch_device);
  }
  {
    SCOPED_TRACE("a plain pause");
    FakeMachine m;
    m.pause_wakes = {{received, false}};
    const uint64_t start = m.now_ns;
    m.Delay(100);
    EXPECT_EQ(m.now_ns, start + 100 * kMs);
    ASSERT_EQ(m.pause_sleeps.size(), 2u);
    EXPECT_FALSE(m.pause_sleeps[0].hear_received);
    EXPECT_FALSE(m.pause_sleeps[0].watch_device);
    EXPECT_EQ(m.fake_port_.wake_clears, 1);
  }
  {
    SCOPED_TRACE("a lost line");
    FakeMachine m;
    char error[128] = "";
    ASSERT_TRUE(
        m.SerialOpen(pc::PortIndex::OfNumber(1), pc::LineSettings{}, nullptr, error, sizeof error));
    m.line.failed = true;
    m.SerialPutByte(0x41);
    ASSERT_NE(m.SerialLost(), nullptr);
    const uint64_t start = m.now_ns;
    EXPECT_FALSE(m.DelayUntil(50, [] { return false; }));
    EXPECT_EQ(m.now_ns, start);
    EXPECT_TRUE(m.pause_sleeps.empty());
  }
}

// A key is read from the console as it comes: a frame, forced, before the first look and before
// every sleep for more input, and a request to end looked for after each read of the console.
TEST_F(MachineCoreTest, AKeyIsReadAsItComesWithTheScreenUpToDate) {
  struct Case {
    const char* what;
    std::vector<uint16_t> waiting;
    int typed_during_sleep;  // 0: none
    uint16_t expected;
  };
  const Case cases[] = {
      {"a key waiting", {0x011B, 0x1C0D}, 0, 0x011B},
      {"typed during the first sleep", {}, 1, 0x1E61},
      {"typed during the third sleep", {}, 3, 0x1E61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine m;
    m.keys = c.waiting;
    m.keys_after_sleeps = c.typed_during_sleep;
    EXPECT_EQ(m.ReadKey(), c.expected);
    EXPECT_EQ(m.key_sleeps, c.typed_during_sleep);
    ASSERT_FALSE(m.presents.empty());
    for (bool forced : m.presents) EXPECT_TRUE(forced);
    for (int i = 0; i < m.key_sleeps; ++i) {
      // Before each sleep: the frame of the start, one after each look, and a check of each look.
      EXPECT_EQ(m.presents_before_key_sleeps[i], static_cast<size_t>(i) + 2);
      EXPECT_EQ(m.checks_before_key_sleeps[i], i + 1);
    }
    EXPECT_EQ(m.pumps, c.typed_during_sleep + 1);
    EXPECT_EQ(m.keys.size(), c.waiting.empty() ? 0u : c.waiting.size() - 1);
  }
}

void Dropped(const uint8_t*, size_t) {}

// The idle wait: a frame first, no sleep while a key waits, else one sleep until the first thing
// due, listening to the line's wake-up and the backlog's file; the wake-up drained when it ended
// the sleep or bytes a pause took stand in for it, and a frame held back shown when the sleep
// says it may be.
TEST_F(MachineCoreTest, TheIdleWaitSleepsOnceAndTakesWhatWokeIt) {
  struct Case {
    const char* what;
    void (*make)(FakeMachine& m);
    pc::IdleWatch watch;
    bool sleeps;
    uint64_t end_ms;  // after now; UINT64_MAX: no bound
    bool hears_received;
    bool drains;
    bool frame_after;
  };
  constexpr uint64_t kNone = UINT64_MAX;
  const Case cases[] = {
      {"a key waiting",
       [](FakeMachine& m) { m.keys = {0x1C0D}; },
       {},
       false,
       0,
       false,
       false,
       false},
      {"nothing due", [](FakeMachine&) {}, {}, true, kNone, true, false, false},
      {"what the program waits for", [](FakeMachine&) {}, {1040, -1}, true, 40, true, false, false},
      {"a backlog", [](FakeMachine&) {}, {0, 5}, true, 250, true, false, false},
      // Not listening to received bytes, it ends by the next frame (the first: now) to show them.
      {"a line without a wake-up",
       [](FakeMachine& m) { m.line_wakes = false; },
       {},
       true,
       0,
       false,
       false,
       false},
      {"the wake-up ended it",
       [](FakeMachine& m) { m.idle_woke.received = true; },
       {},
       true,
       kNone,
       true,
       true,
       false},
      {"a frame may be shown",
       [](FakeMachine& m) { m.idle_woke.show_frame = true; },
       {},
       true,
       kNone,
       true,
       false,
       true},
      {"bytes a pause took",
       [](FakeMachine& m) {
         char error[128] = "";
         ASSERT_TRUE(m.SerialOpen(pc::PortIndex::OfNumber(1), pc::LineSettings{}, Dropped, error,
                                  sizeof error));
         m.line.to_read = "+";
         ASSERT_EQ(m.fake_port_.TakeOnProgramThread(false), line::SerialPort::Take::kTook);
       },
       {},
       true,
       0,
       true,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine m;
    m.screen = false;  // no frame pending: the frame pacer sets no limit
    c.make(m);
    const uint64_t now_ms = m.now_ns / kMs;
    m.WaitForEventUntil(c.watch);
    ASSERT_FALSE(m.presents.empty());
    EXPECT_FALSE(m.presents.front()) << "no frame before the wait";
    ASSERT_EQ(m.idle_sleeps.size(), c.sleeps ? 1u : 0u);
    if (!c.sleeps) continue;
    const auto& sleep = m.idle_sleeps[0];
    EXPECT_EQ(sleep.now_ms, now_ms);
    EXPECT_EQ(sleep.end_ms, c.end_ms == kNone ? 0 : now_ms + c.end_ms);
    EXPECT_EQ(sleep.hear_received, c.hears_received);
    EXPECT_EQ(sleep.backlog_file, c.watch.backlog_file);
    EXPECT_EQ(m.fake_port_.wake_clears > 0, c.drains);
    EXPECT_EQ(m.presents.size() > m.presents_before_sleep, c.frame_after);
  }
  // A bound of its own ends the sleep too, and hands no backlog.
  FakeMachine m;
  m.screen = false;
  m.WaitForEventWithin(30);
  ASSERT_EQ(m.idle_sleeps.size(), 1u);
  EXPECT_EQ(m.idle_sleeps[0].end_ms, m.now_ns / kMs + 30);
  EXPECT_EQ(m.idle_sleeps[0].backlog_file, -1);
}

TEST_F(MachineCoreTest, ALostLineIsLookedForWhenDue) {
  Open();
  machine_.line.failed = true;
  machine_.SerialPutByte(0x41);
  ASSERT_NE(machine_.SerialLost(), nullptr);
  machine_.LookForLostDevice();
  const uint64_t now_ms = machine_.now_ns / kMs;
  const uint64_t due = machine_.IdleDueMs(now_ms, -1, true, false, false, {});
  // Let go of now, tried again after the line's interval.
  EXPECT_GT(due, now_ms);
  EXPECT_LE(due, now_ms + 500);
}

}  // namespace
}  // namespace machine
