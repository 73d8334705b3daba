// A virtual PC for command tests: virtual clock, scripted keys, Alt state and standard input, an
// in-memory display, and a serial line wired to a simulated board or to scripted bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/session.h"
#include "line/port_names.h"
#include "machine/resize_settle.h"
#include "pc/pc.h"
#include "sim/board.h"
#include "support/files.h"

namespace vpc {

// Thrown by Exit: the program ended with this status.
struct ExitCalled {
  int status;
};
// Thrown when the program waits for something that will never come (the script ran out).
struct Stalled {
  uint64_t at_ms;
};

struct WireByte {
  uint64_t time_ms;
  uint8_t byte;
  bool operator==(const WireByte&) const = default;
};

// Every piece of this machine is the machine itself (they share the virtual time); a test may
// point one of them elsewhere.
class VirtualMachine : public pc::Machine,
                       public pc::Clock,
                       public pc::SerialDevice,
                       public pc::Keyboard,
                       public pc::Display,
                       public pc::StandardStreams,
                       public pc::Shell {
 public:
  // A key whose time is kWhenWaited becomes available when the program next blocks waiting (a
  // key wait or an idle main loop), never to a mere check for a waiting key.
  static constexpr uint64_t kWhenWaited = UINT64_MAX - 1;
  // 2026-12-25 14:03:05.000 UTC.
  static constexpr uint64_t kWallStartMs = 1798207385000;

  VirtualMachine();
  ~VirtualMachine() override;

  // ---- Script.
  void Key(uint16_t key, uint64_t at_ms = kWhenWaited) { keys_.push_back({at_ms, key}); }
  void Keys(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) Key(k);
  }
  // Characters typed one after another, each when the program waits for a key.
  void Type(const std::string& text);
  // The Alt key goes down or up at `at_ms`; the shift hook is told when time passes it.
  void AltAt(uint64_t at_ms, bool held) { alt_changes_.push_back({at_ms, held}); }
  // Bytes that arrive on the line at `at_ms` (in addition to what a board sends). Arrivals are
  // kept in time order whatever order they are scripted in.
  void Arrive(const std::string& bytes, uint64_t at_ms);
  void Arrive(const std::vector<uint8_t>& bytes, uint64_t at_ms);
  // A scripted answer: once the bytes sent so far end with `sent`, `reply` arrives `after_ms`
  // later. Each rule answers once; a byte sent fires the first rule still waiting for it.
  void Reply(const std::string& sent, const std::string& reply, uint64_t after_ms);

  sim::Board* board = nullptr;
  bool stdin_is_terminal = false;
  std::string stdin_text;
  bool stdout_is_terminal = true;
  // Standard output that takes nothing (a full disk, a reader gone): writes fail with this reason.
  const char* stdout_fails = nullptr;
  int tall_rows = 50;
  bool serial_open_fails = false;
  std::string serial_error = "cannot open serial port 2 (/dev/ttyS1): No such file or directory";
  const char* lost_reason = nullptr;
  // What SerialDeviceName says for port index 0 and 1.
  std::string device_names[2] = {"/dev/vpc0", "/dev/vpc1"};
  // The names the program's start reads for these ports and hands the run: `named` (--port's, as
  // the command line read it) for both when given, otherwise device_names.
  line::PortNames PortNames(const std::optional<line::PortName>& named = std::nullopt) const;
  // SerialRoundTripMs: the round trip of a port served over the network.
  unsigned round_trip_ms = 0;
  // When set, SerialSetLine fails with this reason.
  std::string modem_line_error;
  // A port served over the network whose server answers every modem line setting: kLocal is a
  // local device (no answers); kAnswers answers each `line_answer_ms` after it was sent, saying
  // the state asked for (or always off with `line_answers_off`); kSilent never answers.
  enum class LineServer { kLocal, kAnswers, kSilent };
  LineServer line_server = LineServer::kLocal;
  unsigned line_answer_ms = 0;
  bool line_answers_off = false;
  // How a command run on the shell ends: called with the command, it returns false with a reason
  // in `failure` for a failure; virtual time moves on by `command_ms` first (with the program told
  // of what arrived meanwhile). None: every command succeeds.
  std::function<bool(const std::string& command, std::string& failure)> on_command;
  unsigned command_ms = 0;
  // From `at_ms` on the display has `rows` rows, as when the user resizes the terminal's window.
  void ResizeAt(uint64_t at_ms, int rows) { resizes_.push_back({at_ms, rows}); }
  // The wall clock: milliseconds since 1970 (UTC) at virtual time 0, and the local zone's offset.
  // Local time follows the virtual clock, so stamped lines are exact.
  uint64_t wall_start_ms = kWallStartMs;
  long utc_offset_s = 0;
  // From `at_ms` on, SerialLost says `reason` (null: the device is back).
  void LoseAt(uint64_t at_ms, const char* reason) { loss_changes_.push_back({at_ms, reason}); }
  // A scripted peer: called with every byte the program sends, after it is recorded; it may answer
  // with Arrive(..., now + delay).
  std::function<void(uint8_t byte)> on_send;
  // Called whenever the program reads a key, before the key is taken: lets a test look at the
  // screen while the program waits.
  std::function<void()> on_read_key;
  // Called every time the main loop goes idle (before virtual time moves on), to look at the
  // screen.
  std::function<void()> on_idle;
  // What the idle wait under way (or the last one) was handed to end by, for on_idle to look at.
  // Its due time ends the wait; a backlog's file has no reader here, so nothing ends it early.
  pc::IdleWatch idle_watch;

  // ---- Record.
  uint64_t now = 0;
  std::vector<WireByte> wire;
  std::vector<std::pair<uint64_t, unsigned>> delays;  // start and length of every pause
  // What the program asked of the line, in order: each byte sent and each pause (Delay, and the
  // part of a DelayUntil that passed), as the transmitter's timing sees them.
  struct LineCall {
    bool is_pause;
    uint8_t byte;
    unsigned ms;
  };
  std::vector<LineCall> line_calls;
  std::string stdout_text;
  std::string stderr_text;
  int tones = 0;
  int restores = 0;
  bool serial_is_open = false;
  int open_port_index = -1;
  pc::LineSettings open_line;  // the settings of the last open
  // Every switch of a modem line, with its virtual time.
  struct ModemCall {
    uint64_t time_ms;
    pc::ModemLine line;
    bool on;
    bool operator==(const ModemCall&) const = default;
  };
  std::vector<ModemCall> modem_calls;
  // Every command run on the shell, with the virtual time it started.
  std::vector<std::pair<uint64_t, std::string>> commands;

  // The bytes sent, without times.
  std::vector<uint8_t> WireBytes() const;
  // The wire from `from` on, as "bytes and pauses": each byte as two hex digits, each pause between
  // two bytes as "+Nms" (the virtual time that passed), e.g. "00 +100ms 3A ...".
  std::string WireTrace(size_t from = 0) const;

  // ---- The pieces.
  void Delay(unsigned ms) override;
  bool DelayUntil(unsigned ms, pc::Condition ready) override;
  uint64_t NowMs() override { return now; }
  pc::LocalTime LocalNow() override;
  bool SerialOpen(pc::PortIndex port, const pc::LineSettings& line, pc::RxHandler handler,
                  char* error, size_t error_size) override;
  void SerialPutByte(uint8_t byte) override;
  void SerialClose() override;
  const char* SerialLost() override;
  std::string SerialDeviceName(pc::PortIndex port) override { return device_names[port.index()]; }
  bool SerialSetLine(pc::ModemLine line, bool on, char* error, size_t error_size) override;
  unsigned SerialRoundTripMs() override { return round_trip_ms; }
  pc::LineAnswers SerialLineAnswers(pc::ModemLine line) override;
  bool RunCommand(const char* command, void (*received)(), char* failure,
                  size_t failure_size) override;
  bool KeyPressed() override;
  uint16_t ReadKey() override;
  uint8_t ShiftState() override;
  bool WithdrawKey(uint16_t key) override;
  void SpeakerTone(unsigned) override { ++tones; }
  void WaitForEventUntil(const pc::IdleWatch& watch) override;
  void WaitForEventWithin(unsigned ms) override;
  int TallRows() override { return tall_rows; }
  bool Resized() override;
  bool StdinIsTerminal() override { return stdin_is_terminal; }
  size_t ReadStdin(char* buffer, size_t size) override;
  bool StdoutIsTerminal() override { return stdout_is_terminal; }
  void WriteStdout(const char* text, size_t n) override {
    if (stdout_fails != nullptr) {
      stdout_failure_ = stdout_fails;
      return;
    }
    stdout_text.append(text, n);
  }
  const char* StdoutFailure() override { return stdout_failure_; }
  void WriteStderr(const char* text, size_t n) override { stderr_text.append(text, n); }
  void RestoreDisplay() override { ++restores; }
  [[noreturn]] void Exit(int status) override { throw ExitCalled{status}; }

 private:
  struct TimedKey {
    uint64_t at;
    uint16_t key;
  };
  struct ReplyRule {
    std::string sent;
    std::string reply;
    uint64_t after_ms;
    bool fired;
  };
  const char* stdout_failure_ = nullptr;
  void AdvanceTo(uint64_t t);
  void StepTo(uint64_t t);  // AdvanceTo without the Alt changes
  void Deliver();
  uint64_t NextEventTime(bool waiting) const;

  pc::Machine* previous_ = nullptr;
  pc::RxHandler handler_ = nullptr;
  std::deque<TimedKey> keys_;
  std::vector<std::pair<uint64_t, bool>> alt_changes_;
  std::vector<std::pair<uint64_t, const char*>> loss_changes_;
  // The scripted resizes not yet come (in the order scripted), and what the display made of
  // those that came.
  std::deque<std::pair<uint64_t, int>> resizes_;
  machine::ResizeSettle resize_settle_;
  bool resize_started_ = false;
  void ApplyResizes();
  // The next scripted change of the device's state after now, or UINT64_MAX.
  uint64_t NextLossChange() const;
  // When the next answer of a served port to a modem line setting comes (UINT64_MAX: none).
  uint64_t NextLineAnswer() const;
  // The idle wait, until the next event or `until` at the latest.
  void Idle(uint64_t until, const pc::IdleWatch& watch = {});
  std::deque<std::pair<uint64_t, uint8_t>> arrivals_;
  std::vector<ReplyRule> replies_;
  size_t stdin_pos_ = 0;
};

// A fresh empty directory, made the current one while the object lives (the commands read and
// write their files in the current directory). At the end the old current directory comes back and
// the directory is removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return dir_.Path(); }

 private:
  support::TempDir dir_{"vpc"};
  std::string previous_;
};
// Writes `bytes` to the file `name`, replacing what was there.
void WriteFile(const std::string& name, const std::string& bytes);
// Makes the directory `name` (UTF-8) and those above it.
void MakeDirectories(const std::string& name);
// Whether the file system can hold a file named `name`: Windows names files in UTF-16 (a name
// that is not UTF-8 has no spelling there) and keeps '*' and '?' for patterns.
bool SystemCanName(const std::string& name);
// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::string& name);

// Resets the PC's shared state for a fresh run: its console, its line input and its hooks. The
// program's own state is its session's: each run and each command test makes a fresh one.
void ResetProgramState();
// Runs the whole program with `args` (the program name first is added) in a fresh session, which
// `before` may look at first and `after` once the program ended; returns its exit status, or -1
// when the script ran out while it waited.
using SessionLook = std::function<void(frame::Session&)>;
int RunProgram(const std::vector<std::string>& args, const SessionLook& before = nullptr,
               const SessionLook& after = nullptr);
// Runs `tolvane args...` (a command line with --run) as main runs one: a headless machine over
// `vm` (`stderr_is_terminal` for its standard error), the session on it, the port names the start
// hands the machine; returns the exit status. Throws std::invalid_argument when the words are not
// a run's.
int RunCommandLine(VirtualMachine& vm, const std::vector<std::string>& args,
                   bool stderr_is_terminal = false);
// The session of the program RunProgram runs, while it runs; null otherwise.
frame::Session* ProgramSession();
// The screen of that session, while the program runs.
screen::Screen& ProgramScreen();

// Screen contents: row text (1-based screen row, 80 glyphs) and cell attribute.
std::string ScreenRow(int row);
uint8_t ScreenAttr(int row, int col);
// The terminal window's rows (top to bottom), right-trimmed, for easy comparisons.
std::vector<std::string> TerminalRows();
// The same down to the last row that is not blank.
std::vector<std::string> TerminalText();
// Bytes written as WireTrace writes bytes sent back to back: "3A 00 FF".
std::string HexBytes(const std::string& bytes);

// Key codes used by tests.
inline constexpr uint16_t kKeyF1 = 0x3B00, kKeyF2 = 0x3C00, kKeyF3 = 0x3D00, kKeyF4 = 0x3E00,
                          kKeyF5 = 0x3F00, kKeyAltF3 = 0x6A00, kKeyAltF4 = 0x6B00,
                          kKeyAltF5 = 0x6C00, kKeyAltQ = 0x1000, kKeyEsc = 0x011B,
                          kKeyEnter = 0x1C0D, kKeyBackspace = 0x0E08;
// A character key as the keyboard gives it (the scan code does not matter to the program).
inline uint16_t CharKey(char c) {
  return static_cast<uint16_t>(0x0100 | static_cast<uint8_t>(c));
}

}  // namespace vpc
