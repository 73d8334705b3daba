// The Linux machine's terminal side on a pseudo-terminal: start-up and the keyboard protocol
// query, restore, frames and bells, resizes, the idle wait, the wait for a received byte, signals
// and the standard streams.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "gtest/gtest.h"
#include "line/port_names.h"
#include "linux/termios_check.h"
#include "pc/pc.h"
#include "platform/linux/machine.h"
#include "serial/rx_ring.h"
#include "support/pty_pair.h"

namespace platform {
namespace {

constexpr std::string_view kQuery = "\x1b[?u\x1b[c";
constexpr std::string_view kKittyAnswer = "\x1b[?0u\x1b[?62;c";
constexpr std::string_view kPlainAnswer = "\x1b[?62;c";
constexpr std::string_view kPush = "\x1b[>31u";
constexpr std::string_view kLeave = "\x1b[?2026l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1036r\x1b[?1049l";

// A terminal on the master side of a pseudo-terminal: records everything the program writes and
// answers the start-up query with `answer` (nothing when empty). It keeps a slave descriptor of
// its own, so the master never sees a hang-up and the slave's modes can be read.
class FakeTerminal {
 public:
  explicit FakeTerminal(std::string_view answer) : answer_(answer) {
    if (!pty_.ok()) return;
    SetSize(25, 80);
    original_ = pty_.Modes();
    stop_ = eventfd(0, EFD_CLOEXEC);
    Listen();
  }
  ~FakeTerminal() {
    Pause();
    if (stop_ >= 0) close(stop_);
  }
  bool ok() const { return pty_.ok() && stop_ >= 0; }
  const char* path() const { return pty_.path().c_str(); }
  int master() const { return pty_.master(); }
  const termios& original() const { return original_; }
  termios Modes() const { return pty_.Modes(); }
  void SetSize(int rows, int cols) { pty_.SetSize(rows, cols); }
  void Type(std::string_view bytes) { pty_.WriteMaster(bytes); }

  // The recording thread stops, and starts again (before and after a fork, so that the child
  // starts out single-threaded).
  void Pause() {
    if (!listener_.joinable()) return;
    const uint64_t one = 1;
    ssize_t ignored = write(stop_, &one, sizeof one);
    (void)ignored;
    listener_.join();
    uint64_t count;
    ignored = read(stop_, &count, sizeof count);
  }
  void Listen() {
    listener_ = std::thread([this] { Run(); });
  }
  // The master goes away: every slave sees a hang-up.
  void Hangup() {
    Pause();
    pty_.CloseMaster();
  }

  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
  }
  std::string Since(size_t from) {
    std::lock_guard<std::mutex> lock(mutex_);
    return from < output_.size() ? output_.substr(from) : std::string();
  }
  // Waits up to 5 s until `needle` shows in the output at or after `from`; its position, or npos.
  size_t WaitFor(std::string_view needle, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t at = std::string::npos;
    grew_.wait_for(lock, std::chrono::seconds(5), [&] {
      at = output_.find(needle, from);
      return at != std::string::npos;
    });
    return at;
  }

 private:
  void Run() {
    pollfd fds[2] = {{pty_.master(), POLLIN, 0}, {stop_, POLLIN, 0}};
    char buffer[4096];
    for (;;) {
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      output_.append(buffer, static_cast<size_t>(n));
      if (!answered_ && output_.find(kQuery) != std::string::npos) {
        answered_ = true;
        Type(answer_);
      }
      grew_.notify_all();
    }
  }

  std::string answer_;
  support::PtyPair pty_;
  int stop_ = -1;
  termios original_{};
  std::thread listener_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string output_;
  bool answered_ = false;
};

bool Before(const std::string& text, std::string_view first, std::string_view second) {
  const size_t a = text.find(first);
  return a != std::string::npos && text.find(second, a + first.size()) != std::string::npos;
}

size_t Count(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

void (*HandlerOf(int sig))(int) {
  struct sigaction action {};
  sigaction(sig, nullptr, &action);
  return action.sa_handler;
}

TEST(LinuxMachineTtyTest, StartFailsCleanlyWithoutATerminal) {
  const auto before = HandlerOf(SIGTERM);
  LinuxMachine machine("/nonexistent/tty");
  char error[256] = "";
  EXPECT_FALSE(machine.Start(error, sizeof error));
  EXPECT_EQ("no controlling terminal (No such file or directory)", std::string(error));
  EXPECT_EQ(before, HandlerOf(SIGTERM)) << "a failed start left a signal handler behind";
}

// Start-up on terminals with and without the kitty keyboard protocol, and the way back.
TEST(LinuxMachineTtyTest, StartQueriesTheKeyboardProtocolAndRestoreUndoesEverything) {
  struct Case {
    const char* name;
    std::string_view answer;
    bool kitty;
  };
  const Case kCases[] = {
      {"kitty", kKittyAnswer, true},
      {"attributes only", kPlainAnswer, false},
      {"no answer", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal(c.answer);
    ASSERT_TRUE(terminal.ok());
    LinuxMachine machine(terminal.path());
    char error[256] = "";
    ASSERT_TRUE(machine.Start(error, sizeof error)) << error;
    EXPECT_EQ(c.kitty, machine.KittyKeyboard());
    const termios raw = terminal.Modes();
    EXPECT_EQ(0u, raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(0u, raw.c_iflag & (IXON | ICRNL));
    EXPECT_EQ(1, raw.c_cc[VMIN]);

    machine.RestoreDisplay();
    machine.RestoreDisplay();
    ASSERT_NE(std::string::npos, terminal.WaitFor("\x1b[?1049l"));
    const std::string out = terminal.Since(0);
    EXPECT_TRUE(Before(out, "\x1b[?1049h", kQuery));
    EXPECT_NE(std::string::npos, out.find("\x1b[?25l"));
    EXPECT_EQ(c.kitty, Before(out, kQuery, kPush));
    // The flags are popped while still on the program's screen, and the terminal asked once more
    // so that the key events it sent before the pop can be dropped; everything else as it was.
    const std::string expected_end = std::string(c.kitty ? "\x1b[<u" : "") + std::string(kLeave) +
                                     std::string(c.kitty ? "\x1b[c" : "");
    ASSERT_GE(out.size(), expected_end.size());
    EXPECT_EQ(expected_end, out.substr(out.size() - expected_end.size()));
    EXPECT_EQ(1u, Count(out, "\x1b[?1049l")) << "a second restore wrote again";
    ExpectSameModes(terminal.original(), terminal.Modes());
  }
}

TEST(LinuxMachineTtyTest, KeysTypedDuringTheQueryAreKept) {
  FakeTerminal terminal(std::string("q") + std::string(kPlainAnswer));
  ASSERT_TRUE(terminal.ok());
  LinuxMachine machine(terminal.path());
  char error[256] = "";
  ASSERT_TRUE(machine.Start(error, sizeof error)) << error;
  ASSERT_TRUE(machine.KeyPressed());
  EXPECT_EQ('q', machine.ReadKey() & 0xFF);
}

// Answers that come after the start-up query stopped waiting, cut in two by the link: no key
// comes of them, and the keyboard protocol is taken up all the same.
TEST(LinuxMachineTtyTest, LateRepliesOfTheTerminalAreNoKeys) {
  FakeTerminal terminal("");
  ASSERT_TRUE(terminal.ok());
  LinuxMachine machine(terminal.path());
  char error[256] = "";
  ASSERT_TRUE(machine.Start(error, sizeof error)) << error;
  ASSERT_FALSE(machine.KittyKeyboard());
  terminal.Type("\x1b[?0");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(machine.KeyPressed());
  terminal.Type("u\x1b[?62;2");
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(machine.KeyPressed());
  terminal.Type("2ck");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!machine.KeyPressed() && std::chrono::steady_clock::now() < give_up) usleep(1000);
  ASSERT_TRUE(machine.KeyPressed());
  EXPECT_EQ(0x256B, machine.ReadKey());
  EXPECT_FALSE(machine.KeyPressed());
  EXPECT_TRUE(machine.KittyKeyboard());
  EXPECT_NE(std::string::npos, terminal.WaitFor(kPush, terminal.Since(0).find(kQuery)));
}

// FlushKeys drops the waiting keys and a lone Esc still waiting for the rest of a sequence: the
// Esc never becomes a key, and what is typed next is.
TEST(LinuxMachineTtyTest, FlushKeysDropsALoneEscStillUndecided) {
  FakeTerminal terminal(kPlainAnswer);
  ASSERT_TRUE(terminal.ok());
  LinuxMachine machine(terminal.path());
  setenv("ESCDELAY", "20", 1);
  char error[256] = "";
  const bool started = machine.Start(error, sizeof error);
  unsetenv("ESCDELAY");
  ASSERT_TRUE(started) << error;
  terminal.Type("a\x1b");
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!machine.KeyPressed() && std::chrono::steady_clock::now() < give_up) usleep(1000);
  ASSERT_TRUE(machine.KeyPressed());
  machine.FlushKeys();
  EXPECT_FALSE(machine.KeyPressed());
  // Well past the Esc timeout.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(machine.KeyPressed());
  terminal.Type("x");
  while (!machine.KeyPressed() && std::chrono::steady_clock::now() < give_up) usleep(1000);
  ASSERT_TRUE(machine.KeyPressed());
  EXPECT_EQ(machine.ReadKey() & 0xFF, 'x');
}

TEST(LinuxMachineTtyTest, APasteLongerThanTheKeyQueueLosesNothing) {
  FakeTerminal terminal(kPlainAnswer);
  ASSERT_TRUE(terminal.ok());
  LinuxMachine machine(terminal.path());
  char error[256] = "";
  ASSERT_TRUE(machine.Start(error, sizeof error)) << error;
  // Far more than the queue holds, with a function key's sequence among the characters.
  std::string pasted;
  for (int i = 0; i < 300; ++i) pasted += static_cast<char>('a' + i % 26);
  pasted.insert(150, "\x1bOQ");
  terminal.Type(pasted);
  std::string got;
  int f2 = 0;
  // Bounded, so that a loss fails the test instead of hanging it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got.size() < 300 && std::chrono::steady_clock::now() < give_up) {
    if (!machine.KeyPressed()) {
      usleep(1000);
      continue;
    }
    const uint16_t key = machine.ReadKey();
    if (key == 0x3C00) {
      ++f2;
    } else {
      got += static_cast<char>(key & 0xFF);
    }
  }
  pasted.erase(150, 3);
  EXPECT_EQ(got, pasted);
  EXPECT_EQ(f2, 1);
  EXPECT_FALSE(machine.KeyPressed());
}

TEST(LinuxMachineTtyTest, KittyAltEventsGiveTheShiftState) {
  FakeTerminal terminal(kKittyAnswer);
  ASSERT_TRUE(terminal.ok());
  LinuxMachine machine(terminal.path());
  char error[256] = "";
  ASSERT_TRUE(machine.Start(error, sizeof error)) << error;
  ASSERT_TRUE(machine.KittyKeyboard());
  EXPECT_EQ(0, machine.ShiftState() & pc::kShiftAlt);
  terminal.Type("\x1b[57443;3u");
  machine.WaitForEvent();
  EXPECT_EQ(pc::kShiftAlt, machine.ShiftState() & pc::kShiftAlt);
  terminal.Type("\x1b[57443;1:3u");
  machine.WaitForEvent();
  EXPECT_EQ(0, machine.ShiftState() & pc::kShiftAlt);
}

// A started machine on a fresh console, with everything Start wrote already recorded.
class StartedMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(terminal_.ok());
    pc::TheConsole().Reset();
    char error[256] = "";
    ASSERT_TRUE(machine_.Start(error, sizeof error)) << error;
    ASSERT_NE(std::string::npos, terminal_.WaitFor(kQuery));
  }
  // Sounds the bell as a marker and returns the output position after it: everything the machine
  // wrote before has been recorded by then.
  size_t Sync() {
    const size_t from = terminal_.Size();
    machine_.SpeakerTone(880);
    const size_t at = terminal_.WaitFor("\a", from);
    EXPECT_NE(std::string::npos, at);
    return at + 1;
  }
  // What the machine writes from `from` up to a restore, the restore included.
  std::string UpToRestore(size_t from) {
    machine_.RestoreDisplay();
    EXPECT_NE(std::string::npos, terminal_.WaitFor("\x1b[?1049l", from));
    return terminal_.Since(from);
  }

  FakeTerminal terminal_{kPlainAnswer};
  LinuxMachine machine_{terminal_.path()};
};

TEST_F(StartedMachine, BellsRingOncePerFrame) {
  const size_t from = Sync();
  for (int i = 0; i < 3; ++i) pc::TheConsole().PutCh(0x07);
  machine_.Present(true);
  const std::string out = UpToRestore(from);
  EXPECT_EQ(1, std::count(out.begin(), out.end(), '\a')) << "three bells in one frame ring once";
}

TEST_F(StartedMachine, AnUnchangedConsoleIsNotDrawnAgain) {
  pc::TheConsole().Puts("hello");
  machine_.Present(true);
  const size_t from = Sync();
  machine_.Present(true);
  machine_.Present(false);
  EXPECT_EQ(std::string(kLeave), UpToRestore(from));
}

TEST_F(StartedMachine, AResizeIsSeenAndRedrawsEverything) {
  machine_.Present(true);
  const size_t from = Sync();
  EXPECT_EQ(25, machine_.TallRows());
  terminal_.SetSize(50, 100);
  EXPECT_EQ(50, machine_.TallRows());
  // The pseudo-terminal is nobody's controlling terminal: the signal is sent by hand.
  raise(SIGWINCH);
  machine_.Present(true);
  const std::string out = UpToRestore(from);
  EXPECT_GT(out.size(), kLeave.size() + 80) << "no full frame after the resize";
}

// Runs `wait` on another thread and says whether it returned within 5 s; if not, `unblock` makes
// it return so that the test can go on.
bool ReturnsSoon(const std::function<void()>& wait, const std::function<void()>& unblock) {
  auto done = std::async(std::launch::async, wait);
  if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  unblock();
  done.wait();
  return false;
}

// A terminal that stops reading (output stopped, a pane nobody reads) holds nothing: frames are
// handed over without waiting while keys are still read; once it reads again the wait wakes for
// it, and the frame it missed arrives whole, before the restore.
TEST_F(StartedMachine, ATerminalThatStopsReadingHoldsNothingAndMissesNoFrame) {
  terminal_.Pause();
  auto draw = [this] {
    // Every cell changes from frame to frame: far more than the terminal's buffer holds.
    for (int i = 0; i < 60; ++i) {
      pc::TheConsole().GotoXY(1, 1);
      pc::TheConsole().Puts(std::string(1800, static_cast<char>('A' + i % 26)).c_str());
      machine_.Present(true);
    }
    pc::TheConsole().GotoXY(1, 1);
    pc::TheConsole().Puts("the last frame");
    machine_.Present(true);
  };
  ASSERT_TRUE(ReturnsSoon(draw, [this] { terminal_.Listen(); })) << "a frame waited";
  terminal_.Type("k");
  bool heard = false;
  for (int i = 0; i < 1000 && !heard; ++i) {
    heard = machine_.KeyPressed();
    if (!heard) usleep(1000);
  }
  EXPECT_TRUE(heard) << "a key typed meanwhile was not read";
  EXPECT_EQ('k', machine_.ReadKey() & 0xFF);

  const size_t from = terminal_.Size();
  terminal_.Listen();
  EXPECT_TRUE(ReturnsSoon([this] { machine_.WaitForEvent(); }, [this] { terminal_.Type("z"); }))
      << "the wait did not wake when the terminal read again";
  for (int i = 0; i < 1000 && terminal_.Since(from).find("the last frame") == std::string::npos;
       ++i) {
    machine_.Present(false);
    usleep(1000);
  }
  const std::string out = UpToRestore(from);
  EXPECT_TRUE(Before(out, "the last frame", kLeave)) << out.size() << " bytes after the stall";
}

// A pseudo-terminal as a serial device for the terminal tests.
struct SerialPty {
  // The program's port names with this one as port 1.
  line::PortNames Ports() const {
    line::PortNames ports;
    ports[0] = line::NamePort(pty.path());
    return ports;
  }
  void Send(char byte) const { pty.WriteMaster(std::string_view(&byte, 1)); }
  support::PtyPair pty;
  const int slave = pty.slave();
};

// The ring the serial reader fills in these tests, as the program's link keeps one.
serial::RxRing ring;
void IntoRing(const uint8_t* bytes, size_t count) {
  ring.Store(bytes, count);
}
bool RingReady() {
  return ring.Ready();
}

// Opens `serial` as port 1 of `machine`, with the ring empty and `handler` receiving.
::testing::AssertionResult OpenOnEmptyRing(LinuxMachine& machine, const SerialPty& serial,
                                           pc::RxHandler handler) {
  if (serial.slave < 0) return ::testing::AssertionFailure() << "no pseudo-terminal";
  ring.Clear();
  char error[256] = "";
  machine.SetSerialPorts(serial.Ports());
  if (!machine.SerialOpen(pc::kPort1, pc::ProgramLine(0xE3), handler, error, sizeof error)) {
    return ::testing::AssertionFailure() << error;
  }
  return ::testing::AssertionSuccess();
}

std::atomic<int> bytes_received{0};
void CountByte(const uint8_t*, size_t count) {
  bytes_received.fetch_add(static_cast<int>(count));
}

TEST_F(StartedMachine, TheIdleWaitEndsForEachKindOfEvent) {
  auto wait = [this] { machine_.WaitForEvent(); };
  auto unblock = [this] { terminal_.Type("z"); };

  // Terminal input; then a key already decoded but not yet read ends the wait at once.
  terminal_.Type("k");
  ASSERT_TRUE(ReturnsSoon(wait, unblock));
  ASSERT_TRUE(machine_.KeyPressed());
  EXPECT_TRUE(ReturnsSoon(wait, unblock)) << "a waiting key did not end the wait";
  EXPECT_EQ('k', machine_.ReadKey() & 0xFF);
  while (machine_.KeyPressed()) machine_.ReadKey();

  // A received byte, both one that came before the wait and one that comes during it.
  SerialPty serial;
  ASSERT_GE(serial.slave, 0);
  char error[256] = "";
  machine_.SetSerialPorts(serial.Ports());
  ASSERT_TRUE(
      machine_.SerialOpen(pc::kPort1, pc::ProgramLine(0xE3), CountByte, error, sizeof error))
      << error;
  bytes_received = 0;
  serial.Send('1');
  for (int i = 0; i < 1000 && bytes_received == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(1, bytes_received.load());
  EXPECT_TRUE(ReturnsSoon(wait, unblock)) << "a byte received before the wait was missed";
  std::thread sender([&serial] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    serial.Send('2');
  });
  EXPECT_TRUE(ReturnsSoon(wait, unblock)) << "a byte received during the wait was missed";
  sender.join();
  machine_.SerialClose();

  // A resize.
  std::thread resizer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(getpid(), SIGWINCH);
  });
  EXPECT_TRUE(ReturnsSoon(wait, unblock)) << "a resize did not end the wait";
  resizer.join();
  while (machine_.KeyPressed()) machine_.ReadKey();

  // A lone Esc: the input ends one wait, its timeout a later one (no more input comes; a wait
  // may also end early, for the frame that follows output).
  terminal_.Type("\x1b");
  for (int waits = 0; waits < 5 && !machine_.KeyPressed(); ++waits) {
    EXPECT_TRUE(ReturnsSoon(wait, unblock)) << "the Esc timeout did not end the wait";
  }
  ASSERT_TRUE(machine_.KeyPressed());
  EXPECT_EQ(0x1B, machine_.ReadKey() & 0xFF);
}

// The board behind a serial pseudo-terminal answers every byte it gets at once: `prefix` bytes
// of a running count (a few characters of text before the acknowledgement, as a monitor may
// echo), then '+'. Each answer goes in one write, so that it lands whole while a wait watches.
class AnsweringBoard {
 public:
  AnsweringBoard(const SerialPty& serial, int answers, int prefix)
      : thread_([this, &serial, answers, prefix] {
          char sent = 0;
          for (int i = 0; i < answers; ++i) {
            if (serial.pty.ReadMaster(1).size() != 1) return;
            std::string answer;
            for (int k = 0; k < prefix; ++k) answer += static_cast<char>('a' + sent++ % 26);
            answer += '+';
            if (!serial.pty.WriteMaster(answer)) return;
            expected_ += answer;
          }
        }) {}
  ~AnsweringBoard() { Join(); }
  // Everything the board sent, once it has answered all it was asked.
  const std::string& Join() {
    if (thread_.joinable()) thread_.join();
    return expected_;
  }

 private:
  std::string expected_;
  std::thread thread_;
};

std::atomic<std::thread::id> waiting_thread{};
std::atomic<int> taken_by_waiter{0};
// The ring's own handler, noting which deliveries the waiting thread made itself.
void IntoRingNotingThread(const uint8_t* bytes, size_t count) {
  if (std::this_thread::get_id() == waiting_thread.load()) {
    taken_by_waiter.fetch_add(static_cast<int>(count));
  }
  IntoRing(bytes, count);
}

// An acknowledgement wait (a pause that a received byte ends) is woken by the answer itself and
// takes it on the waiting thread, through the ring: every byte the board sent is in the ring in
// its order, none lost and none twice, whichever thread read it. The waiting thread sleeps about
// once per answer (it is not woken a second time by the reader handing the byte over, nor held
// waiting for the reader).
TEST_F(StartedMachine, AnAcknowledgementWaitIsWokenByTheAnswerAndKeepsEveryByteInOrder) {
  struct Case {
    const char* name;
    int prefix;  // bytes before each '+'
  };
  const Case cases[] = {{"a bare acknowledgement", 0}, {"text before the acknowledgement", 7}};
  constexpr int kAnswers = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerialPty serial;
    ASSERT_TRUE(OpenOnEmptyRing(machine_, serial, IntoRingNotingThread));
    waiting_thread = std::this_thread::get_id();
    taken_by_waiter = 0;
    AnsweringBoard board(serial, kAnswers, c.prefix);
    std::string got;
    int waits = 0;
    int ran_out = 0;
    long switches = 0;  // the waiting thread's sleeps within the waits
    for (int i = 0; i < kAnswers; ++i) {
      machine_.SerialPutByte(static_cast<uint8_t>('0' + i % 10));
      for (;;) {
        if (!ring.Ready()) {
          rusage before{};
          getrusage(RUSAGE_THREAD, &before);
          ++waits;
          // Far longer than any answer takes: the wait is ended by the byte, not by the time.
          if (!machine_.DelayUntil(5000, RingReady)) ++ran_out;
          rusage after{};
          getrusage(RUSAGE_THREAD, &after);
          switches += after.ru_nvcsw - before.ru_nvcsw;
        }
        if (!ring.Ready()) break;
        const uint8_t byte = ring.Get();
        got += static_cast<char>(byte);
        if (byte == '+') break;
      }
      if (got.empty() || got.back() != '+') break;
    }
    const std::string& sent = board.Join();
    machine_.SerialClose();
    waiting_thread = std::thread::id();
    EXPECT_EQ(sent, got);
    EXPECT_FALSE(ring.Overflowed());
    EXPECT_EQ(0, ran_out) << "a wait ran out instead of ending with its answer";
    EXPECT_GT(taken_by_waiter.load(), 0) << "every answer was handed over by the reader";
    EXPECT_LE(switches, 2L * waits) << "the waiting thread slept more than once per answer";
  }
}

// A wait that watches the device for its answer leaves the reader receiving: bytes that come
// afterwards, while the program does not wait at all, are still put in the ring by the reader, in
// their order; also after a wait that ran out with a byte on its way.
TEST_F(StartedMachine, TheReaderGoesOnAfterAWaitThatWatchedTheDevice) {
  SerialPty serial;
  ASSERT_TRUE(OpenOnEmptyRing(machine_, serial, IntoRing));
  const auto taken_soon = [](char expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ring.Ready() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ring.Ready() && ring.Get() == static_cast<uint8_t>(expected);
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Answered within the wait, or just at its end (a 1 ms wait that may run out first).
    const unsigned wait_ms = round % 2 == 0 ? 5000 : 1;
    std::thread board([&serial] {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      serial.Send('+');
    });
    const bool answered = machine_.DelayUntil(wait_ms, RingReady);
    board.join();
    if (wait_ms > 1) {
      ASSERT_TRUE(answered);
    }
    ASSERT_TRUE(taken_soon('+'));
    serial.Send('a');
    serial.Send('b');
    ASSERT_TRUE(taken_soon('a')) << "the reader did not go on after the wait";
    ASSERT_TRUE(taken_soon('b'));
  }
  machine_.SerialClose();
  EXPECT_FALSE(ring.Overflowed());
}

// The line goes away during a wait for an answer: the wait, which the device's events wake in
// place of the reader, finds the loss itself and ends with it, rather than running out its time
// with the loss unseen; a byte that came before the loss is in the ring.
TEST_F(StartedMachine, AWaitForAnAnswerFindsTheLineGoingAway) {
  for (const bool byte_first : {false, true}) {
    SCOPED_TRACE(byte_first ? "a byte, then the loss" : "the loss alone");
    SerialPty serial;
    ASSERT_TRUE(OpenOnEmptyRing(machine_, serial, IntoRing));
    std::thread board([&serial, byte_first] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (byte_first) serial.Send('x');
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      serial.pty.CloseMaster();
    });
    const bool answered = machine_.DelayUntil(5000, [] { return false; });
    const char* lost = machine_.SerialLost();
    board.join();
    EXPECT_FALSE(answered);
    EXPECT_NE(nullptr, lost) << "the wait ended without the loss";
    if (byte_first) {
      ASSERT_TRUE(ring.Ready());
      EXPECT_EQ('x', ring.Get());
    }
    EXPECT_FALSE(ring.Ready());
    machine_.SerialClose();
  }
}

// A pause's condition keeps its own context: here it takes the bytes out of the ring as they come
// and ends the pause once a whole word has arrived, bytes that arrive one at a time.
TEST_F(StartedMachine, APauseEndsWhenItsConditionWithContextSaysSo) {
  SerialPty serial;
  ASSERT_TRUE(OpenOnEmptyRing(machine_, serial, IntoRing));
  std::thread sender([&serial] {
    for (char c : std::string("ok+")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      serial.Send(c);
    }
  });
  std::string got;
  int looks = 0;
  const bool ended = machine_.DelayUntil(5000, [&got, &looks] {
    ++looks;
    while (ring.Ready()) got += static_cast<char>(ring.Get());
    return got.ends_with('+');
  });
  sender.join();
  machine_.SerialClose();
  EXPECT_TRUE(ended) << "the pause ran out instead of ending with the word";
  EXPECT_EQ("ok+", got);
  EXPECT_GE(looks, 2) << "the condition was not looked at again as the bytes came";
}

// A resize is reported once it has held still: the idle wait ends by itself when that time has
// come, the report comes once, and a change of width alone is not reported.
TEST_F(StartedMachine, ASettledResizeEndsTheIdleWaitAndIsReportedOnce) {
  auto wait = [this] { machine_.WaitForEvent(); };
  auto unblock = [this] { terminal_.Type("z"); };
  machine_.Present(true);
  EXPECT_FALSE(machine_.Resized());
  const auto resized_at = std::chrono::steady_clock::now();
  terminal_.SetSize(50, 80);
  raise(SIGWINCH);
  EXPECT_FALSE(machine_.Resized()) << "reported before it held still";
  // The waits may also end early, for frames; none may sleep through the settling.
  bool reported = false;
  while (!reported && std::chrono::steady_clock::now() - resized_at < std::chrono::seconds(2)) {
    ASSERT_TRUE(ReturnsSoon(wait, unblock)) << "the idle wait slept through the settled resize";
    reported = machine_.Resized();
  }
  EXPECT_TRUE(reported);
  EXPECT_GE(std::chrono::steady_clock::now() - resized_at,
            std::chrono::milliseconds(machine::ResizeSettle::kSettleMs));
  EXPECT_FALSE(machine_.Resized()) << "reported twice";

  terminal_.SetSize(50, 100);
  raise(SIGWINCH);
  const auto widened_at = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - widened_at <=
         std::chrono::milliseconds(machine::ResizeSettle::kSettleMs)) {
    ASSERT_TRUE(ReturnsSoon(wait, unblock));
    EXPECT_FALSE(machine_.Resized()) << "a change of width alone was reported";
  }
  while (machine_.KeyPressed()) machine_.ReadKey();
}

// ---- The ends of the program, each in a child process on the same terminal.

// Runs `child` in a forked process and returns its wait status. The recorder is paused around
// the fork so that the child starts with one thread; a child still running after 10 s is killed.
int RunChild(FakeTerminal& terminal, const std::function<void()>& child,
             const std::function<void(pid_t)>& parent) {
  terminal.Pause();
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    child();
    _exit(99);
  }
  terminal.Listen();
  if (pid < 0) return -1;
  parent(pid);
  auto waited = std::async(std::launch::async, [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  });
  if (waited.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the child did not end";
    kill(pid, SIGKILL);
  }
  return waited.get();
}

// Starts a machine in the child on the terminal and rings the bell as a sign that it is ready.
void StartInChild(LinuxMachine& machine) {
  char error[256];
  if (!machine.Start(error, sizeof error)) _exit(98);
  machine.SpeakerTone(880);
}

void ExitForTerm(int sig) {
  _exit(sig == SIGTERM ? 42 : 43);
}

// SIGTERM, SIGHUP and SIGINT from outside reach the program where it waits: through the hook when
// there is one, otherwise by ending with 128 + the signal and the terminal put back.
TEST(LinuxSignalTest, ARequestToEndIsTakenWhereTheProgramWaits) {
  struct Case {
    const char* name;
    int sig;
    bool hook;
    void (*wait)(LinuxMachine&);
    int status;
  };
  const Case kCases[] = {
      {"SIGTERM in a long pause, hook", SIGTERM, true, [](LinuxMachine& m) { m.Delay(60000); }, 42},
      {"SIGHUP in the idle wait", SIGHUP, false,
       [](LinuxMachine& m) {
         for (;;) m.WaitForEvent();
       },
       128 + SIGHUP},
      {"SIGINT in a key wait", SIGINT, false, [](LinuxMachine& m) { m.ReadKey(); }, 128 + SIGINT},
      {"SIGTERM in a standard input read", SIGTERM, false,
       [](LinuxMachine& m) {
         int fds[2];
         if (pipe(fds) != 0) _exit(97);
         dup2(fds[0], 0);
         char buffer[16];
         m.ReadStdin(buffer, sizeof buffer);
       },
       128 + SIGTERM},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeTerminal terminal(kPlainAnswer);
    ASSERT_TRUE(terminal.ok());
    const int status = RunChild(
        terminal,
        [&] {
          LinuxMachine machine(terminal.path());
          StartInChild(machine);
          pc::SetTerminateHook(c.hook ? ExitForTerm : nullptr);
          c.wait(machine);
          _exit(1);
        },
        [&](pid_t pid) {
          ASSERT_NE(std::string::npos, terminal.WaitFor("\a"));
          kill(pid, c.sig);
        });
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(c.status, WEXITSTATUS(status));
    if (!c.hook) {
      EXPECT_NE(std::string::npos, terminal.WaitFor(kLeave));
      ExpectSameModes(terminal.original(), terminal.Modes());
    }
  }
}

// SIGQUIT ends the program the orderly way (the hook runs, the terminal is put back), then the
// signal itself ends it, as its default action (a core dump) would have.
TEST(LinuxSignalTest, SigquitEndsTheOrderlyWayThenDiesOfIt) {
  for (const bool hook : {false, true}) {
    SCOPED_TRACE(hook ? "hook" : "no hook");
    FakeTerminal terminal(kPlainAnswer);
    ASSERT_TRUE(terminal.ok());
    const int status = RunChild(
        terminal,
        [&] {
          const rlimit none{0, 0};
          setrlimit(RLIMIT_CORE, &none);
          LinuxMachine machine(terminal.path());
          StartInChild(machine);
          // A hook that ends the program with a status of its own: the signal still ends it.
          static LinuxMachine* ending;
          ending = &machine;
          pc::SetTerminateHook(hook ? +[](int) { ending->Exit(44); } : nullptr);
          for (;;) machine.WaitForEvent();
        },
        [&](pid_t pid) {
          ASSERT_NE(std::string::npos, terminal.WaitFor("\a"));
          kill(pid, SIGQUIT);
        });
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_NE(std::string::npos, terminal.WaitFor(kLeave));
    ExpectSameModes(terminal.original(), terminal.Modes());
  }
}

// A crash puts the terminal and the serial device back, then dies of the same signal.
TEST(LinuxSignalTest, AFatalSignalRestoresTheTerminalAndTheSerialDevice) {
  for (int sig : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    FakeTerminal terminal(kPlainAnswer);
    ASSERT_TRUE(terminal.ok());
    SerialPty serial;
    ASSERT_GE(serial.slave, 0);
    termios serial_before{};
    tcgetattr(serial.slave, &serial_before);
    serial_before.c_cflag |= HUPCL | CRTSCTS;
    tcsetattr(serial.slave, TCSANOW, &serial_before);
    tcgetattr(serial.slave, &serial_before);
    const int status = RunChild(
        terminal,
        [&] {
          LinuxMachine machine(terminal.path());
          char error[256];
          if (!machine.Start(error, sizeof error)) _exit(98);
          machine.SetSerialPorts(serial.Ports());
          if (!machine.SerialOpen(pc::kPort1, pc::ProgramLine(0xE3), CountByte, error,
                                  sizeof error))
            _exit(97);
          machine.SpeakerTone(880);
          raise(sig);
        },
        [&](pid_t) {});
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(sig, WTERMSIG(status));
    EXPECT_NE(std::string::npos, terminal.WaitFor(kLeave));
    ExpectSameModes(terminal.original(), terminal.Modes());
    termios serial_after{};
    tcgetattr(serial.slave, &serial_after);
    ExpectSameModes(serial_before, serial_after);
  }
}

// The terminal hanging up counts as SIGHUP: the program ends instead of spinning on the hang-up.
TEST(LinuxSignalTest, ATerminalThatHangsUpEndsTheProgram) {
  FakeTerminal terminal(kPlainAnswer);
  ASSERT_TRUE(terminal.ok());
  const int status = RunChild(
      terminal,
      [&] {
        close(terminal.master());  // the parent's copy is the last one
        LinuxMachine machine(terminal.path());
        StartInChild(machine);
        for (;;) {
          if (machine.KeyPressed()) machine.ReadKey();
          machine.WaitForEvent();
        }
      },
      [&](pid_t) {
        ASSERT_NE(std::string::npos, terminal.WaitFor("\a"));
        terminal.Hangup();
      });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(128 + SIGHUP, WEXITSTATUS(status));
}

// A stop from outside gives the shell its terminal back; the continue takes it over again.
TEST(LinuxSignalTest, AStopFromOutsideRestoresTheTerminalUntilTheContinue) {
  FakeTerminal terminal(kPlainAnswer);
  ASSERT_TRUE(terminal.ok());
  const int status = RunChild(
      terminal,
      [&] {
        LinuxMachine machine(terminal.path());
        StartInChild(machine);
        for (;;) {
          if (machine.KeyPressed() && (machine.ReadKey() & 0xFF) == 'q') _exit(0);
          machine.WaitForEvent();
        }
      },
      [&](pid_t child) {
        ASSERT_NE(std::string::npos, terminal.WaitFor("\a"));
        const size_t before_stop = terminal.Size();
        kill(child, SIGTSTP);
        int stopped = 0;
        ASSERT_EQ(waitpid(child, &stopped, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(stopped));
        EXPECT_NE(std::string::npos, terminal.WaitFor("\x1b[?1049l", before_stop));
        EXPECT_EQ(terminal.Modes().c_lflag & (ICANON | ECHO),
                  terminal.original().c_lflag & (ICANON | ECHO));
        const size_t before_continue = terminal.Size();
        kill(child, SIGCONT);
        EXPECT_NE(std::string::npos, terminal.WaitFor("\x1b[?1049h", before_continue));
        terminal.Type("q");
      });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// ---- Standard streams when redirected.

TEST(LinuxStreamsTest, RedirectedStreamsPassEveryByte) {
  LinuxMachine machine;
  const std::string input = "two words\nand a line\n";
  int in[2];
  ASSERT_EQ(0, pipe(in));
  ASSERT_EQ(static_cast<ssize_t>(input.size()), write(in[1], input.data(), input.size()));
  close(in[1]);
  const int saved_stdin = dup(0);
  dup2(in[0], 0);
  close(in[0]);
  const bool stdin_terminal = machine.StdinIsTerminal();
  std::string read_back;
  char buffer[7];
  for (size_t n; (n = machine.ReadStdin(buffer, sizeof buffer)) > 0;) read_back.append(buffer, n);
  const size_t after_end = machine.ReadStdin(buffer, sizeof buffer);
  dup2(saved_stdin, 0);
  close(saved_stdin);
  EXPECT_FALSE(stdin_terminal);
  EXPECT_EQ(input, read_back);
  EXPECT_EQ(0u, after_end);

  // More than a pipe holds, so that the writes are partial and have to wait.
  std::string output(300000, '\0');
  for (size_t i = 0; i < output.size(); ++i) output[i] = static_cast<char>('a' + i % 23);
  int out[2];
  ASSERT_EQ(0, pipe(out));
  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) {
      received.append(chunk, static_cast<size_t>(n));
    }
  });
  std::fflush(stdout);
  const int saved_stdout = dup(1);
  dup2(out[1], 1);
  close(out[1]);
  const bool stdout_terminal = machine.StdoutIsTerminal();
  machine.WriteStdout(output.data(), output.size());
  dup2(saved_stdout, 1);  // closes the last write end: the reader sees the end
  close(saved_stdout);
  reader.join();
  close(out[0]);
  EXPECT_FALSE(stdout_terminal);
  EXPECT_EQ(output.size(), received.size());
  EXPECT_TRUE(output == received);
}

}  // namespace
}  // namespace platform
