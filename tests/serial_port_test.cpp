// The receive path both platforms' serial devices share, over a fake line: a read by the receiver
// or by the program's own thread is handed over through one handler under one lock, the bytes in
// order and none twice; what a read finds (bytes, nothing, the end, a failure) comes to the same
// on either side; the wake-up is signalled once until a wait drains it, and bytes the program's
// thread took itself count as one.
#include "line/serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "line/line.h"
#include "line/port_names.h"

namespace line {
namespace {

// A line whose reads give what the test queued, one read a result. A read may be held inside the
// line until the test lets it go, to stand for a receiver that is handing bytes over now.
class ScriptedLine : public Line {
 public:
  struct Result {
    Io::Status status;
    std::string bytes;
    const char* reason = nullptr;
  };

  Opened Open(std::vector<uint8_t>&, char*, size_t) override { return Opened::kOpened; }
  void Close(uint64_t, bool) override {}
  void Release() override {}
  Opened Reopen(std::vector<uint8_t>&) override { return Opened::kAbsent; }
  Io TryPut(uint8_t) override { return {Io::Status::kDone, 1, nullptr}; }
  Io Read(uint8_t* data, size_t size) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++reads_begun_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    if (reads_.empty()) return {Io::Status::kAgain, 0, nullptr};
    const Result next = reads_.front();
    reads_.pop_front();
    const size_t n = std::min(size, next.bytes.size());
    next.bytes.copy(reinterpret_cast<char*>(data), n);
    return {next.status, n, next.reason};
  }
  Switched SetModemLine(pc::ModemLine, bool, char*, size_t) override { return Switched::kDone; }
  const char* EndReason() const override { return "the far end closed"; }
  uint64_t ReopenIntervalMs() const override { return 500; }

  void Queue(const Result& read) {
    const std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back(read);
  }
  // Reads from now on wait inside the line until Let.
  void Hold() {
    const std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  void Let() {
    const std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits until `n` reads have begun in all.
  void AwaitReads(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, n] { return reads_begun_ >= n; });
  }
  int reads_begun() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return reads_begun_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result> reads_;
  bool hold_ = false;
  int reads_begun_ = 0;
};

std::mutex handed_mutex;
std::string handed;  // every byte handed over, in order
void Handler(const uint8_t* bytes, size_t count) {
  const std::lock_guard<std::mutex> lock(handed_mutex);
  handed.append(reinterpret_cast<const char*>(bytes), count);
}
std::string Handed() {
  const std::lock_guard<std::mutex> lock(handed_mutex);
  return handed;
}

// The platform's part: no thread of its own (the test reads as the receiver would), the signals
// counted.
class TestPort : public SerialPort {
 public:
  explicit TestPort(ScriptedLine& line) : line_(line) {}

  using SerialPort::AfterRead;
  using SerialPort::ReadAndHandOver;
  using SerialPort::TakeOnProgramThread;
  void EndReceiver() { ReceiverEnded(); }

  int wakes = 0;
  int wake_clears = 0;

 protected:
  Line* ChooseLine(const net::NetAddress&, const pc::LineSettings&) override { return &line_; }
  bool Held() const override { return IsOpen(); }
  uint64_t NowNs() const override { return 0; }
  bool PrepareReceiver(char*, size_t) override { return true; }
  void StartReader() override {}
  void StopReader() override {}
  void SignalWake() override { ++wakes; }
  void ClearWakeSignal() override { ++wake_clears; }
  void SignalLost() override {}
  void ClearLostSignal() override {}

 private:
  ScriptedLine& line_;
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { port_.Close(); }
  // The port opened afresh, nothing handed over or signalled yet.
  void Start() {
    handed.clear();
    port_.DrainWake();
    port_.wakes = 0;
    port_.wake_clears = 0;
    PortNames names;
    names[0] = NamePort("/dev/fake");
    port_.SetPorts(names);
    char error[128] = "";
    ASSERT_TRUE(
        port_.Open(pc::PortIndex::OfNumber(1), pc::LineSettings{}, Handler, error, sizeof error))
        << error;
  }

  ScriptedLine line_;
  TestPort port_{line_};
};

using Status = Io::Status;
using Take = SerialPort::Take;
using AfterRead = TestPort::AfterRead;

// What one read finds comes to the same on the receiver's side and on the program's: bytes are
// handed over, nothing is nothing, an end or a failure loses the line with its reason, and bytes
// that came with a failure (a Telnet answer that could not be sent) are handed over first.
TEST_F(SerialPortTest, WhatAReadFindsIsHandedOverAlikeByEitherThread) {
  struct Case {
    const char* name;
    ScriptedLine::Result read;
    AfterRead receiver;  // what the receiver does next
    Take program;        // what the program's thread got
    const char* lost;    // in the loss message, or null: not lost
    bool program_hands;  // the program's thread hands these bytes over too
  };
  const Case cases[] = {
      {"Bytes", {Status::kDone, "ab"}, AfterRead::kReadOn, Take::kTook, nullptr, true},
      {"Nothing", {Status::kAgain, ""}, AfterRead::kNothingRead, Take::kNothing, nullptr, false},
      {"End", {Status::kEnd, ""}, AfterRead::kStop, Take::kEnd, "the far end closed", false},
      {"Failure",
       {Status::kFailed, "", "device error"},
       AfterRead::kStop,
       Take::kEnd,
       "device error",
       false},
  };
  for (const Case& c : cases) {
    for (const bool receiver : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (receiver ? " by the receiver" : " by the program"));
      Start();
      line_.Queue(c.read);
      if (receiver) {
        EXPECT_EQ(port_.ReadAndHandOver(), c.receiver);
        EXPECT_EQ(Handed(), c.read.bytes);
      } else {
        EXPECT_EQ(port_.TakeOnProgramThread(false), c.program);
        EXPECT_EQ(Handed(), c.program_hands ? c.read.bytes : "");
        // Bytes the program's thread took set no wake-up: they count as one until drained.
        EXPECT_EQ(port_.TookUnannounced(), c.program == Take::kTook);
        EXPECT_EQ(port_.wakes, 0);
      }
      if (c.lost == nullptr) {
        EXPECT_EQ(port_.Lost(), nullptr);
      } else {
        ASSERT_NE(port_.Lost(), nullptr);
        EXPECT_NE(std::string(port_.Lost()).find(c.lost), std::string::npos) << port_.Lost();
      }
      port_.Close();
    }
  }
  // A failure found after the bytes of the same read: the bytes first, then the loss.
  Start();
  line_.Queue({Status::kDone, "xy", "the answer could not be sent"});
  EXPECT_EQ(port_.ReadAndHandOver(), AfterRead::kStop);
  EXPECT_EQ(Handed(), "xy");
  ASSERT_NE(port_.Lost(), nullptr);
  EXPECT_NE(std::string(port_.Lost()).find("the answer could not be sent"), std::string::npos);
}

// A line that is not there to read on the program's thread (lost, its receiver ended, closed) is
// not read there at all.
TEST_F(SerialPortTest, TheProgramsThreadReadsOnlyALineThatIsThere) {
  struct Case {
    const char* name;
    void (*make)(TestPort& port);
  };
  const Case cases[] = {
      {"Lost", [](TestPort& port) { port.MarkLost("pulled out"); }},
      {"ReceiverEnded", [](TestPort& port) { port.EndReceiver(); }},
      {"Closed", [](TestPort& port) { port.Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start();
    line_.Queue({Status::kDone, "ab"});
    c.make(port_);
    const int reads = line_.reads_begun();
    EXPECT_EQ(port_.TakeOnProgramThread(true), Take::kEnd);
    EXPECT_EQ(line_.reads_begun(), reads);
    EXPECT_EQ(Handed(), "");
    port_.Close();
  }
}

// The receiver signals one wake-up until a wait drains it, however many reads it hands over;
// draining clears the signal and the bytes the program's thread took, and the next hand-over
// signals again.
TEST_F(SerialPortTest, OneWakeUpUntilAWaitDrainsIt) {
  for (const char* bytes : {"a", "b", "c"}) line_.Queue({Status::kDone, bytes});
  port_.ReadAndHandOver();
  port_.ReadAndHandOver();
  EXPECT_EQ(port_.wakes, 1);
  line_.Queue({Status::kDone, "d"});
  EXPECT_EQ(port_.TakeOnProgramThread(false), Take::kTook);
  EXPECT_TRUE(port_.TookUnannounced());
  port_.DrainWake();
  EXPECT_EQ(port_.wake_clears, 1);
  EXPECT_FALSE(port_.TookUnannounced());
  port_.ReadAndHandOver();
  EXPECT_EQ(port_.wakes, 2);
  EXPECT_EQ(Handed(), "abcd");
}

// While the receiver is inside a read and its hand-over, the program's thread either gives way at
// once (kBusy, its wake-up follows) or, told to wait for it, reads after it: the receiver's bytes
// come first and none is handed over twice.
TEST_F(SerialPortTest, TheProgramsThreadGivesWayToTheReceiverOrReadsAfterIt) {
  line_.Queue({Status::kDone, "first"});
  line_.Queue({Status::kDone, "second"});
  line_.Hold();
  AfterRead receiver_next{};
  std::thread receiver([this, &receiver_next] { receiver_next = port_.ReadAndHandOver(); });
  line_.AwaitReads(1);
  EXPECT_EQ(port_.TakeOnProgramThread(false), Take::kBusy);
  EXPECT_EQ(line_.reads_begun(), 1) << "read beside the receiver";
  Take program_took{};
  std::thread program([this, &program_took] { program_took = port_.TakeOnProgramThread(true); });
  line_.Let();
  receiver.join();
  program.join();
  EXPECT_EQ(receiver_next, AfterRead::kReadOn);
  EXPECT_EQ(program_took, Take::kTook);
  EXPECT_EQ(Handed(), "firstsecond");
}

}  // namespace
}  // namespace line
