// Scripted runs under virtual time: each step's bytes and pauses against the interactive command's,
// the failures with their status and message, the transcript on standard output, what expect=
// looks at, and the command line's usage errors.
#include "run/script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "frame/options.h"
#include "frame/session.h"
#include "line/port_names.h"
#include "run/headless_machine.h"
#include "sim/board.h"
#include "sim/firmware.h"
#include "support/intel_hex.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;

// The iterator pair, not a C string, sets the length, so zero bytes inside a binary image are
// kept.
std::string Bytes(const std::vector<uint8_t>& image) {
  return std::string(image.begin(), image.end());
}

// The demo firmware and a small program in the scratch directory.
void WriteFirmware() {
  // The names are relative, so the scratch directory has to be in place before this is called.
  // These files are the healthy starting state: a test that needs one missing or broken removes or
  // overwrites it afterwards.
  vpc::WriteFile("tinyld.bin", Bytes(sim::TinyldImage()));
  vpc::WriteFile("pebblegx.bin", Bytes(sim::PebblegxImage()));
  vpc::WriteFile("wardengx.hex", sim::WardengxHex());
  vpc::WriteFile("sample.hex", sim::SampleHex());
}

// A small HEX file of two records for the burn.
constexpr char kBurnHex[] = ":02000000AB1241\n:00000001FF\n";

// A board that answers the start-up "h" at once leaves the line quiet from then on: the first
// step begins this long after the port was opened.
constexpr uint64_t kQuietStartMs = 200;
// The start-up line "h" and its Enter, before any step.
constexpr size_t kStartBytes = 2;

// What a run left behind, copied out of the virtual machine because that machine is local to
// RunScript and is gone when a test looks at the result. Byte counts and traces come from the wire
// itself, while `record` is the run's own account, so a test can hold one against the other.
struct Outcome {
  // Stays -1 when the run stalled instead of ending. No case here expects -1, so a hang shows up
  // as a wrong status.
  int status = -1;
  bool opened = false;  // the port was opened
  std::string wire;
  std::vector<vpc::WireByte> bytes;
  std::vector<vpc::VirtualMachine::ModemCall> modem_calls;
  std::vector<std::pair<uint64_t, std::string>> commands;
  std::string steps_wire;  // the wire after the start-up line
  std::string out;
  std::string err;
  size_t wire_bytes = 0;  // bytes on the wire, the start-up line's included
  // The per-step results as the run keeps them, in step order. Steps that were not reached have
  // entries too, with `ran` false.
  run::RunRecord record;
};

// Runs `tolvane --run steps...` on a fresh virtual PC wired to `board`.
Outcome RunScript(const std::vector<std::string>& steps, sim::BoardSwitches switches = {},
                  bool stderr_is_terminal = false,
                  const std::function<void(vpc::VirtualMachine&)>& prepare = nullptr,
                  const std::vector<std::string>& options = {}) {
  vpc::VirtualMachine vm;
  sim::Board board(switches);
  vm.board = &board;
  vm.stdout_is_terminal = false;
  if (prepare) prepare(vm);
  vpc::ResetProgramState();
  run::HeadlessMachine headless(vm, stderr_is_terminal);
  std::vector<std::string> args{"tolvane"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("--run");
  args.insert(args.end(), steps.begin(), steps.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Outcome outcome;
  const frame::CommandLine line =
      frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.mode, frame::Mode::kRun) << line.message;
  frame::Session session(line, headless);
  run::Run script_run(headless, session.Link(), session.Screen());
  try {
    outcome.status = script_run.Main(session.Line().steps, vm.PortNames(session.Line().port),
                                     frame::StartUpForRun(session));
  } catch (const vpc::ExitCalled& e) {
    outcome.status = e.status;
  } catch (const vpc::Stalled&) {
    outcome.status = -1;
  }
  outcome.opened = vm.open_port_index >= 0;
  outcome.wire = vm.WireTrace();
  outcome.bytes = vm.wire;
  outcome.modem_calls = vm.modem_calls;
  outcome.commands = vm.commands;
  outcome.steps_wire = vm.WireTrace(kStartBytes);
  outcome.wire_bytes = vm.wire.size();
  outcome.record = script_run.Record();
  outcome.out = vm.stdout_text;
  outcome.err = vm.stderr_text;
  EXPECT_FALSE(vm.serial_is_open);
  return outcome;
}

// Runs the interactive program with `keys` after the help screen's key, and `typed` as standard
// input; ends with Alt+Q. The wire after the start-up line.
std::string RunInteractive(const std::vector<uint16_t>& keys, const std::string& typed,
                           sim::BoardSwitches switches = {}) {
  // All input is queued before the program starts. `keys` must therefore bring the program back to
  // where it reads commands, or Alt+Q would be taken as the answer to something else. Prompts that
  // read a line, such as a file name or the erase question, take it from `typed`.
  vpc::VirtualMachine vm;
  sim::Board board(switches);
  vm.board = &board;
  vm.stdin_text = typed;
  vm.Key(vpc::CharKey(' '));
  vm.Keys(keys);
  vm.Key(vpc::kKeyAltQ);
  vpc::ResetProgramState();
  EXPECT_EQ(vpc::RunProgram({}), 0);
  return vm.WireTrace(kStartBytes);
}

// The line standard error got for the last step run.
std::string LastStepLine(const std::string& err) {
  // The text is expected to end in a newline, so the wanted line lies between the last two. For
  // "a\nb\n" `end` is 3 and `start` is 1, which gives one character from position 2, "b". With a
  // single line `start` is npos, and the unsigned subtraction wraps round to a length of exactly
  // `end`.
  const size_t end = err.find_last_of('\n');
  const size_t start = err.find_last_of('\n', end == 0 ? 0 : end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

// The line standard error got for step `n` (from 1), without its time.
std::string StepLine(const std::string& err, int n) {
  // The newline in front ties the number to the start of a line, and the space behind it keeps
  // step 1 from matching step 10.
  std::string start = "\n";
  start += std::to_string(n);
  start += ' ';
  const size_t at = err.find(start);
  // An empty string stands for a step that has no line, so a comparison with a real line fails
  // without reading out of range.
  if (at == std::string::npos) return "";
  const size_t end = err.find('\n', at + 1);
  const std::string line = err.substr(at + 1, end - at - 1);
  // Cuts at the last ", ", not the first, because the counts contain commas as well: "2 x: 28
  // characters, 1 record sent, 0.100 s" loses just "0.100 s" and the comma before it.
  return line.substr(0, line.rfind(", "));
}

// Gives each test, and each parameter of the suites below, its own scratch directory with a full
// set of firmware files. `dir` is a member, so it is constructed before SetUp writes the files.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFirmware(); }
  vpc::ScratchDir dir;
};

// One action expressed twice: as step words for a scripted run, and as key presses plus typed
// lines for the interactive program. The two runs must put the same thing on the wire.
struct SameWireCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<uint16_t> keys;
  std::string typed;
  // The state both boards start in. The bootstraps start outside the monitor; the other commands
  // are monitor commands and need it running.
  bool in_monitor;
};

class SameWireTest : public ScriptTest, public ::testing::WithParamInterface<SameWireCase> {};

// The interactive program is the reference, so no expected bytes are written down here. The traces
// hold pauses as well as bytes, which means a step that sends the right bytes with different
// timing fails too. Both runs get a fresh board with the same switches; without that, their
// answers could differ.
TEST_P(SameWireTest, StepSendsWhatTheKeySends) {
  const SameWireCase& c = GetParam();
  vpc::WriteFile("burn.hex", kBurnHex);
  sim::BoardSwitches switches;
  switches.start_in_monitor = c.in_monitor;
  const std::string interactive = RunInteractive(c.keys, c.typed, switches);
  const Outcome scripted = RunScript(c.steps, switches);
  EXPECT_EQ(scripted.status, 0) << scripted.err;
  EXPECT_EQ(scripted.steps_wire, interactive);
}

// The space after F2 and F3 answers "Press Any Key to Continue", for which a step needs no
// counterpart. The typed lines answer the file name, erase and byte prompts. In the Send case \r
// stands for the Enter key and \x08 for Backspace. "sample" is given without its extension on both
// sides, so the search for sample.hex is covered as well.
INSTANTIATE_TEST_SUITE_P(
    Steps, SameWireTest,
    ::testing::Values(
        SameWireCase{"Boot", {"boot"}, {vpc::kKeyF2, vpc::CharKey(' ')}, "", false},
        SameWireCase{"BootMon", {"bootmon"}, {vpc::kKeyF3, vpc::CharKey(' ')}, "", false},
        SameWireCase{"Download", {"download=sample"}, {vpc::kKeyF4}, "sample\n", true},
        SameWireCase{"Burn", {"burn=burn.hex"}, {vpc::kKeyAltF3}, "burn.hex\n", true},
        SameWireCase{"Erase", {"erase"}, {vpc::kKeyAltF4}, "y\n", true},
        SameWireCase{"Byte", {"byte=0x3f"}, {vpc::kKeyAltF5}, "0x3f\n", true},
        SameWireCase{"Send",
                     {"send=m 10000\\r\\x08"},
                     {vpc::CharKey('m'), vpc::CharKey(' '), vpc::CharKey('1'), vpc::CharKey('0'),
                      vpc::CharKey('0'), vpc::CharKey('0'), vpc::CharKey('0'), vpc::kKeyEnter,
                      vpc::kKeyBackspace},
                     "",
                     true}));

// Beyond ASCII a step sends what the keys send: a character as the PC character its key types
// (an alias too), a file name as the file system spells it, found as from a redirection.
TEST_F(ScriptTest, StepBeyondAsciiSendsWhatTheKeysSend) {
  struct Case {
    std::string step;
    std::vector<uint16_t> keys;
    std::string typed;
  };
  // Two different rules meet in this table. Text for send= is turned into PC characters, so the
  // keys are the codes 0xE1 and 0x82. File names stay in UTF-8 on both sides, and the download
  // name also leaves out .hex, which has to be added to a name that is not ASCII.
  const Case cases[] = {
      {"send=\u03B2\u00E9", {0x00E1, 0x0082}, ""},
      {"download=\u00E9t\u00E9", {vpc::kKeyF4}, "\u00E9t\u00E9\n"},
      {"burn=\u00E9t\u00E9.hex", {vpc::kKeyAltF3}, "\u00E9t\u00E9.hex\n"},
  };
  vpc::WriteFile("\u00E9t\u00E9.hex", kBurnHex);
  sim::BoardSwitches switches;
  switches.start_in_monitor = true;
  for (const Case& c : cases) {
    const std::string interactive = RunInteractive(c.keys, c.typed, switches);
    const Outcome scripted = RunScript({c.step}, switches);
    EXPECT_EQ(scripted.status, 0) << c.step << "\n" << scripted.err;
    EXPECT_EQ(scripted.steps_wire, interactive) << c.step;
  }
  // The loop would pass if both sides were wrong in the same way, so one result is pinned to a
  // fixed value. It also shows that the quiet time before the first step is not part of
  // `steps_wire`, unlike in the full trace, where it appears as "+200ms".
  EXPECT_EQ(RunScript({"send=\u03B2"}, switches).steps_wire, "E1");
}

// A run whose last step, as listed here, has to fail. `last_line` is compared as a prefix, so a
// case may stop before the time when that is not its point. `prepare` sets up faults on the
// machine's side; faults on the board's side are in `switches`.
struct FailureCase {
  const char* name;
  std::vector<std::string> steps;
  sim::BoardSwitches switches;
  std::string last_line;
  std::function<void(vpc::VirtualMachine&)> prepare = nullptr;
};

class FailureTest : public ScriptTest, public ::testing::WithParamInterface<FailureCase> {};

// Sets three switches by position and leaves the rest at their defaults, so a case fits on one
// line: Switches(true, false, 2) is a board in its monitor, not silent, with withhold_ack at 2.
sim::BoardSwitches Switches(bool in_monitor, bool silent = false, int withhold_ack = 0) {
  sim::BoardSwitches s;
  s.start_in_monitor = in_monitor;
  s.silent = silent;
  s.withhold_ack = withhold_ack;
  return s;
}

TEST_P(FailureTest, StepFailsWithItsReasonAndTheRestIsNotRun) {
  const FailureCase& c = GetParam();
  vpc::WriteFile("burn.hex", kBurnHex);
  std::vector<std::string> steps = c.steps;
  // A step after the failing one would send "Z": it must never go out.
  steps.push_back("send=Z");
  const Outcome o = RunScript(steps, c.switches, false, c.prepare);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LastStepLine(o.err).substr(0, c.last_line.size()), c.last_line) << o.err;
  // 0x5A is the letter Z. The trace separates bytes with spaces and the start-up line goes out
  // first, so a Z sent by a step would have a space before it.
  EXPECT_EQ(o.wire.find(" 5A"), std::string::npos) << o.wire;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureTest,
    ::testing::Values(
        FailureCase{
            "SilentLoader", {"boot"}, Switches(false, true), "1 boot: no 0xC5 from the loader"},
        FailureCase{"BootMonSilent",
                    {"bootmon"},
                    Switches(false, true),
                    "1 bootmon: no 0xC5 from the loader"},
        FailureCase{"NameNotFound",
                    {"download=missing"},
                    Switches(true),
                    "1 download=missing: missing not found"},
        FailureCase{"AccentedNameNotFound",
                    {"download=\u00E9t\u00E9"},
                    Switches(true),
                    "1 download=\u00E9t\u00E9: \u00E9t\u00E9 not found"},
        FailureCase{"BurnNotFound",
                    {"burn=gone.hex"},
                    Switches(true),
                    "1 burn=gone.hex: gone.hex not found"},
        // A name given to a run has no field to fit: a long one is looked for whole.
        FailureCase{
            "LongNameNotFound",
            {"download=" + std::string(140, 'n')},
            Switches(true),
            "1 download=" + std::string(140, 'n') + ": " + std::string(140, 'n') + " not found"},
        FailureCase{"AckMissed",
                    {"burn=burn.hex"},
                    Switches(true, false, 2),
                    "1 burn=burn.hex: acknowledgement missed"},
        FailureCase{"TextNotSeen",
                    {"expect=never,0.25"},
                    Switches(true),
                    "1 expect=never,0.25: not seen within 0.250 s, 0.250 s"},
        FailureCase{"NoModemLine",
                    {"reset=dtr"},
                    Switches(true),
                    "1 reset=dtr: serial port 2 (/dev/vpc1) has no DTR line, 0.000 s",
                    [](vpc::VirtualMachine& vm) {
                      vm.modem_line_error = "serial port 2 (/dev/vpc1) has no DTR line";
                    }},
        FailureCase{"LostDuringThePulse",
                    {"reset=rts,500"},
                    Switches(true),
                    "1 reset=rts,500: serial device lost (hang-up), 0.200 s",
                    [](vpc::VirtualMachine& vm) { vm.LoseAt(kQuietStartMs + 200, "hang-up"); }},
        // A served port whose server never answers the settings: the pulse keeps its length,
        // then the answers have 500 ms and four round trips (20 ms) after the switch off.
        FailureCase{"ServerNeverConfirms",
                    {"reset=dtr"},
                    Switches(true),
                    "1 reset=dtr: the server did not confirm DTR on (no answer within 0.580 s), "
                    "0.680 s",
                    [](vpc::VirtualMachine& vm) {
                      vm.line_server = vpc::VirtualMachine::LineServer::kSilent;
                      vm.round_trip_ms = 20;
                    }},
        // Answers 520 ms late: the one to the switch on comes within the bound after the switch
        // off, the one to the switch off does not.
        FailureCase{
            "ServerConfirmsOnlyTheSwitchOn",
            {"reset=rts,50"},
            Switches(true),
            "1 reset=rts,50: the server did not confirm RTS off (no answer within 0.500 s), "
            "0.550 s",
            [](vpc::VirtualMachine& vm) {
              vm.line_server = vpc::VirtualMachine::LineServer::kAnswers;
              vm.line_answer_ms = 520;
            }},
        FailureCase{"ServerLeavesTheLineOff",
                    {"reset=dtr,50"},
                    Switches(true),
                    "1 reset=dtr,50: the server did not switch DTR on (it answered off), 0.060 s",
                    [](vpc::VirtualMachine& vm) {
                      vm.line_server = vpc::VirtualMachine::LineServer::kAnswers;
                      vm.line_answer_ms = 10;
                      vm.line_answers_off = true;
                    }},
        FailureCase{"CommandFails",
                    {"exec=relay off"},
                    Switches(true),
                    "1 exec=relay off: the command ended with status 3, 0.750 s",
                    [](vpc::VirtualMachine& vm) {
                      vm.command_ms = 750;
                      vm.on_command = [](const std::string&, std::string& why) {
                        why = "the command ended with status 3";
                        return false;
                      };
                    }}));

// A reset pulse is its line on for exactly its time, then off, with nothing sent meanwhile; the
// bootstrap after it starts once the line is off.
TEST_F(ScriptTest, ResetPulsesItsLineForItsTime) {
  using Call = vpc::VirtualMachine::ModemCall;
  // The first reset gives no time and so uses the default of 100 ms; the second gives 250 ms and
  // writes its line in capitals. Together they occupy t to t+350, with the DTR line going off at
  // the same moment as RTS goes on.
  const Outcome o = RunScript({"reset=dtr", "reset=RTS,250", "boot"}, Switches(false));
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.modem_calls.size(), 4u);
  // Taken from the first call, so the expected times are relative and do not depend on how long
  // the quiet start lasted.
  const uint64_t t = o.modem_calls[0].time_ms;
  const std::vector<Call> expected = {{t, pc::ModemLine::kDtr, true},
                                      {t + 100, pc::ModemLine::kDtr, false},
                                      {t + 100, pc::ModemLine::kRts, true},
                                      {t + 350, pc::ModemLine::kRts, false}};
  EXPECT_EQ(o.modem_calls, expected);
  // Both comparisons are strict: a byte at the very moment the first line goes on, or the last
  // goes off, is allowed, and one in between is not.
  for (const vpc::WireByte& b : o.bytes) {
    EXPECT_FALSE(b.time_ms > t && b.time_ms < t + 350)
        << "byte " << int{b.byte} << " at " << b.time_ms;
  }
  // The zero byte of the handshake is the first byte after the pulses.
  const auto zero = std::find_if(o.bytes.begin(), o.bytes.end(),
                                 [t](const vpc::WireByte& b) { return b.time_ms >= t + 350; });
  // Has to be an ASSERT, as the next line dereferences the iterator.
  ASSERT_NE(zero, o.bytes.end());
  EXPECT_EQ(zero->byte, 0x00);
  EXPECT_NE(
      o.err.find(
          "\n1 reset=dtr: ok, 0.100 s\n2 reset=RTS,250: ok, 0.250 s\n3 boot: 1064 characters sent"),
      std::string::npos)
      << o.err;
}

// Through a server that answers each setting 30 ms later, the pulse keeps its exact length and
// the step ends when the answer to the switch off has come.
TEST_F(ScriptTest, ResetThroughAServerWaitsForItsAnswers) {
  using Call = vpc::VirtualMachine::ModemCall;
  const Outcome o =
      RunScript({"reset=dtr,50", "send=Z"}, Switches(true), false, [](vpc::VirtualMachine& vm) {
        vm.line_server = vpc::VirtualMachine::LineServer::kAnswers;
        vm.line_answer_ms = 30;
      });
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.modem_calls.size(), 2u);
  const uint64_t t = o.modem_calls[0].time_ms;
  const std::vector<Call> expected = {{t, pc::ModemLine::kDtr, true},
                                      {t + 50, pc::ModemLine::kDtr, false}};
  EXPECT_EQ(o.modem_calls, expected);
  const auto z = std::find_if(o.bytes.begin(), o.bytes.end(),
                              [](const vpc::WireByte& b) { return b.byte == 'Z'; });
  ASSERT_NE(z, o.bytes.end());
  EXPECT_EQ(z->time_ms, t + 80);
  EXPECT_NE(o.err.find("\n1 reset=dtr,50: ok, 0.080 s\n"), std::string::npos) << o.err;
}

// The shell operator and the spaces must reach the command as one unbroken string. The 1500 ms are
// virtual, so the test does not wait for them, and they must be charged to the second step alone:
// the wait after it still reports its own 0.010 s.
TEST_F(ScriptTest, CommandRunsInItsPlaceAndItsTimeCounts) {
  const Outcome o = RunScript({"wait=40", "exec=relay 3 on && sleep 1", "wait=10"}, Switches(true),
                              false, [](vpc::VirtualMachine& vm) { vm.command_ms = 1500; });
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(o.commands.size(), 1u);
  EXPECT_EQ(o.commands[0].second, "relay 3 on && sleep 1");
  EXPECT_EQ(LastStepLine(o.err), "3 wait=10: ok, 0.010 s");
  EXPECT_NE(o.err.find("\n2 exec=relay 3 on && sleep 1: ok, 1.500 s\n"), std::string::npos)
      << o.err;
}

// reset= needs modem lines: on a raw TCP port that is a usage error, before the port is opened.
TEST_F(ScriptTest, ResetOnARawTcpPortIsAUsageError) {
  struct Case {
    const char* device;
    std::vector<std::string> steps;
    int status;
  };
  const Case cases[] = {
      {"tcp://rack:3002", {"wait=1", "reset=rts,20"}, 2},
      {"tcp://rack:3002", {"wait=1", "exec=true"}, 0},
      {"rfc2217://rack:3002", {"reset=rts,20"}, 0},
      {"/dev/ttyUSB0", {"reset=dtr"}, 0},
      // A name that cannot be used is refused as the port is opened, for what is wrong with it.
      {"tcp://rack", {"reset=rts,20"}, 1},
  };
  for (const Case& c : cases) {
    const line::PortName name = line::NamePort(c.device);
    const Outcome o = RunScript(c.steps, Switches(true), false, [&](vpc::VirtualMachine& vm) {
      vm.device_names[1] = c.device;
      // As the machine does with such a name.
      vm.serial_open_fails = !name.problem.empty();
      vm.serial_error = name.problem;
    });
    EXPECT_EQ(o.status, c.status) << c.device << "\n" << o.err;
    EXPECT_EQ(o.opened, c.status == 0) << c.device;
    if (c.status == 1) {
      EXPECT_NE(o.err.find("tolvane: no step was run: tcp://rack: no port number"),
                std::string::npos)
          << o.err;
    }
    if (c.status != 2) continue;
    EXPECT_TRUE(o.wire.empty()) << o.wire;
    EXPECT_TRUE(o.modem_calls.empty());
    EXPECT_NE(o.err.find("tolvane: reset=rts,20: serial port 2 (tcp://rack:3002) is a raw TCP port "
                         "without modem lines; use rfc2217:// (see tolvane --help)\n"),
              std::string::npos)
        << o.err;
  }
}

// Files whose every fault a board would take in silence: a wrong checksum, a Ctrl-Z in a record,
// no end-of-file record.
constexpr char kWrongChecksumHex[] = ":0400000001020304F1\n:00000001FF\n";
// The literal is split after \x1A because a hex escape takes in every hex digit that follows it;
// joined to "0506" it would no longer be the single character Ctrl-Z. The text is then cut inside
// the second record, after a first record that is complete and correct, so the reported line is 2.
constexpr char kCutByCtrlZHex[] =
    ":0400000001020304F2\n:04000400\x1A"
    "0506070800\n:00000001FF\n";
// The record itself is sound: 04+00+00+00+01+02+03+04 is 0x0E, and 0x100 minus that is F2. The
// missing end record is thus the one fault in this file. The same sum explains why F1 is the wrong
// checksum above.
constexpr char kNoEndHex[] = ":0400000001020304F2\n";
// The download's and the burn's command lines: neither may go out for a file turned down.
constexpr char kDownloadCommand[] = "64 0D 0A 0D";
// The letter e with CR, LF, CR after it; the download's command differs from it in the first byte,
// the letter d. Searching for the whole sequence avoids a match on a lone 0x64 or 0x65 inside a
// loader image.
constexpr char kBurnCommand[] = "65 0D 0A 0D";

// A run that must end with status 1 and a reason. `absent` and `nothing_sent` are separate because
// a bootstrap may have sent its loaders by the time it fails: there the test can rule out a
// particular command, but not all bytes. `files` and `prepare` may be left null.
struct FalseSuccessCase {
  const char* name;
  std::function<void()> files;  // changes to the scratch directory
  std::vector<std::string> steps;
  sim::BoardSwitches switches;
  std::string line;    // standard error's last line, up to its time
  std::string absent;  // wire bytes that must never have gone out ("" for none)
  bool nothing_sent;   // the failing step put no byte on the line
  std::function<void(vpc::VirtualMachine&)> prepare = nullptr;
};

class FalseSuccessTest : public ScriptTest,
                         public ::testing::WithParamInterface<FalseSuccessCase> {};

// Each of these once ended "ok" with status 0 although nothing, or the wrong thing, reached the
// board.
TEST_P(FalseSuccessTest, FailsAndSaysWhyInsteadOfOk) {
  const FalseSuccessCase& c = GetParam();
#ifdef _WIN32
  // Symbolic links need a privilege on Windows, and wine makes none.
  try {
    // The whole set-up is inside the try, so a file system that refuses it skips the case instead
    // of failing it.
    if (c.files) c.files();
  } catch (const std::filesystem::filesystem_error& e) {
    GTEST_SKIP() << "cannot be set up on this system: " << e.what();
  }
#else
  if (c.files) c.files();
#endif
  // The extra step gives the record a last entry that must not have run, which is what the check
  // on `back()` relies on.
  std::vector<std::string> steps = c.steps;
  steps.push_back("send=Z");
  const Outcome o = RunScript(steps, c.switches, false, c.prepare);
  EXPECT_EQ(o.status, 1) << o.err;
  // A prefix comparison. Most expected lines stop before the time; those that end in a comma also
  // pin that the reason is complete at that point.
  EXPECT_EQ(LastStepLine(o.err).substr(0, c.line.size()), c.line) << o.err;
  ASSERT_GE(o.record.steps.size(), 2u);
  EXPECT_FALSE(o.record.steps.back().ran);
  // An empty string is found at position 0 of any text, so without this condition the cases with
  // nothing to rule out would fail.
  if (!c.absent.empty()) {
    EXPECT_EQ(o.wire.find(c.absent), std::string::npos) << o.wire;
  }
  // Checked from both sides: the wire holds just the two start-up bytes, and the record claims
  // neither characters nor records for the failing step.
  if (c.nothing_sent) {
    EXPECT_EQ(o.wire_bytes, kStartBytes) << o.wire;
    ASSERT_FALSE(o.record.steps.empty());
    EXPECT_EQ(o.record.steps[0].characters, 0);
    EXPECT_EQ(o.record.steps[0].records, 0);
  }
  EXPECT_EQ(o.record.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FalseSuccessTest,
    ::testing::Values(
        FalseSuccessCase{"BootWithoutTheFirstLoader",
                         [] { std::remove("tinyld.bin"); },
                         {"boot"},
                         Switches(false),
                         "1 boot: tinyld.bin not sent (cannot open it: No such file or directory)",
                         "",
                         false},
        FalseSuccessCase{"BootMonWithoutTheSecondLoader",
                         [] { std::remove("pebblegx.bin"); },
                         {"bootmon"},
                         Switches(false),
                         "1 bootmon: pebblegx.bin not sent (cannot open it: No such file or "
                         "directory)",
                         "",
                         false},
        FalseSuccessCase{"BootWithTheLogASymbolicLink",
                         [] { std::filesystem::create_symlink("elsewhere.log", "btl.log"); },
                         {"boot"},
                         Switches(false),
                         "1 boot: tinyld.bin not sent (the log file btl.log cannot be created)",
                         "",
                         false},
        FalseSuccessCase{"BootMonWithABadMonitorImage",
                         [] { vpc::WriteFile("wardengx.hex", kWrongChecksumHex); },
                         {"bootmon"},
                         Switches(false),
                         "1 bootmon: wardengx.hex not sent (not Intel HEX, line 1: checksum F1, "
                         "should be F2)",
                         kDownloadCommand,
                         false},
        FalseSuccessCase{"DownloadWithWrongChecksums",
                         [] { vpc::WriteFile("bad.hex", kWrongChecksumHex); },
                         {"download=bad.hex"},
                         Switches(true),
                         "1 download=bad.hex: nothing sent: not Intel HEX, line 1: checksum F1, "
                         "should be F2,",
                         kDownloadCommand,
                         true},
        FalseSuccessCase{"DownloadCutByCtrlZ",
                         [] { vpc::WriteFile("cut.hex", kCutByCtrlZHex); },
                         {"download=cut"},
                         Switches(true),
                         "1 download=cut: nothing sent: not Intel HEX, line 2: the text ends "
                         "inside a record,",
                         kDownloadCommand,
                         true},
        FalseSuccessCase{"DownloadWithoutAnEnd",
                         [] { vpc::WriteFile("open.hex", kNoEndHex); },
                         {"download=open.hex"},
                         Switches(true),
                         "1 download=open.hex: nothing sent: not Intel HEX, no end-of-file "
                         "record (:00000001FF),",
                         kDownloadCommand,
                         true},
        FalseSuccessCase{"BurnWithWrongChecksums",
                         [] { vpc::WriteFile("bad.hex", kWrongChecksumHex); },
                         {"burn=bad.hex"},
                         Switches(true),
                         "1 burn=bad.hex: nothing sent: not Intel HEX, line 1: checksum F1, "
                         "should be F2,",
                         kBurnCommand,
                         true},
        FalseSuccessCase{"DeviceLostDuringTheBootstrap",
                         nullptr,
                         {"boot"},
                         Switches(false),
                         "1 boot: serial device lost (hang-up),",
                         "",
                         false,
                         [](vpc::VirtualMachine& vm) { vm.LoseAt(kQuietStartMs + 50, "hang-up"); }},
        FalseSuccessCase{"DeviceLostDuringBootMon",
                         nullptr,
                         {"bootmon"},
                         Switches(false),
                         "1 bootmon: serial device lost (hang-up),",
                         "",
                         false,
                         [](vpc::VirtualMachine& vm) { vm.LoseAt(kQuietStartMs + 50, "hang-up"); }},
        // What a lost device drops is not counted as sent.
        FalseSuccessCase{"SendAfterTheDeviceWasLost",
                         nullptr,
                         {"send=AB"},
                         Switches(true),
                         "1 send=AB: serial device lost (hang-up),",
                         "",
                         true,
                         [](vpc::VirtualMachine& vm) { vm.LoseAt(kQuietStartMs - 50, "hang-up"); }},
        FalseSuccessCase{
            "StandardOutputFull",
            nullptr,
            {"send=h\\r"},
            Switches(true),
            "tolvane: standard output failed (No space left on device): the "
            "transcript is lost",
            "",
            true,
            [](vpc::VirtualMachine& vm) { vm.stdout_fails = "No space left on device"; }}));

// Compares three accounts of the same run: the line on standard error, the record and known file
// sizes. The steps run in one go, so the numbers in the lines count up through the table, and step
// i of the record belongs to line i+1.
TEST_F(ScriptTest, StepLinesAndTheRecordSayWhatWentOut) {
  vpc::WriteFile("burn.hex", kBurnHex);
  const std::string sample = sim::SampleHex();
  struct Case {
    const char* word;
    std::string line;  // without its time
    long characters;   // -1: every byte the step put on the wire
    long records;
    long acks;
  };
  // Counted from the file, like the sizes below, so the expectations follow if the sample program
  // changes.
  const long sample_records = support::DataRecordCount(sample);
  // The burn's 28 characters are 16 for the data record with its newline and 12 for the end
  // record; `sizeof` counts the closing zero of the literal, hence the -1. It is reported as 1
  // record because the end record carries no data. "m 10000\r" is one letter, one space, five
  // digits and the Enter, which makes 8.
  const Case cases[] = {
      {"download=sample.hex",
       "1 download=sample.hex: " + std::to_string(sample.size()) + " characters, " +
           std::to_string(sample_records) + " records sent",
       static_cast<long>(sample.size()), sample_records, 0},
      {"burn=burn.hex",
       "2 burn=burn.hex: 28 characters, 1 record sent, " +
           std::to_string(support::BurnLine(kBurnHex, 0).acks) + " acknowledgements",
       static_cast<long>(sizeof kBurnHex - 1), 1,
       static_cast<long>(support::BurnLine(kBurnHex, 0).acks)},
      {"send=m 10000\\r", "3 send=m 10000\\r: 8 characters sent", 8, 0, 0},
      {"byte=3F", "4 byte=3F: 1 character sent", 1, 0, 0},
      {"erase", "", -1, 0, 0},
      {"wait=10", "6 wait=10: ok", 0, 0, 0},
      {"expect=>", "7 expect=>: ok", 0, 0, 0},
  };
  std::vector<std::string> steps;
  for (const Case& c : cases) steps.push_back(c.word);
  const Outcome o = RunScript(steps, Switches(true));
  ASSERT_EQ(o.status, 0) << o.err;
  // An ASSERT, since the loop indexes the record by the table's positions.
  ASSERT_EQ(o.record.steps.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const run::StepResult& r = o.record.steps[i];
    // The erase has -1 here; its line and its count are checked after the loop, while the records,
    // acknowledgements and outcome are checked for it here like the others.
    if (c.characters >= 0) {
      EXPECT_EQ(StepLine(o.err, static_cast<int>(i + 1)), c.line) << o.err;
      EXPECT_EQ(r.characters, c.characters) << c.word;
    }
    EXPECT_EQ(r.records, c.records) << c.word;
    EXPECT_EQ(r.acks, c.acks) << c.word;
    EXPECT_TRUE(r.ran && r.ok) << c.word;
  }
  // The erase counts the bytes it put on the line: its command line and the confirmation byte.
  EXPECT_EQ(o.record.steps[4].characters, 4);
  EXPECT_EQ(StepLine(o.err, 5), "5 erase: 4 characters sent");
}

// The loaders, handshake and, for bootmon, the monitor all go out within one step. Comparing its
// count with the wire's total less the start-up line shows that no phase is left out or counted
// twice.
TEST_F(ScriptTest, BootStepsCountEveryByteTheyPutOnTheLine) {
  for (const char* word : {"boot", "bootmon"}) {
    const Outcome o = RunScript({word}, Switches(false));
    ASSERT_EQ(o.status, 0) << o.err;
    const run::StepResult& r = o.record.steps[0];
    EXPECT_EQ(static_cast<size_t>(r.characters), o.wire_bytes - kStartBytes) << word;
    // The loaders are binary images and add no records, so boot reports 0. With bootmon the
    // records are those of the monitor's HEX file.
    const long monitor_records =
        std::string(word) == "bootmon" ? support::DataRecordCount(sim::WardengxHex()) : 0;
    EXPECT_EQ(r.records, monitor_records) << word;
  }
}

// The board's answer to the start-up "h" is shown before the first step, which begins once the
// line has been quiet for 200 ms, or 2 s after the start when the board never stops.
TEST_F(ScriptTest, FirstStepWaitsForAQuietLine) {
  // The quiet time is measured from the last arrival, not the first: with parts at 50 and 180 ms
  // the step starts at 180+200 = 380 ms. The board is silent here, so the listed arrivals are all
  // that comes in.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> arrivals;
    std::string wire;
    std::string shown;  // how standard output begins
  };
  std::vector<std::pair<std::string, uint64_t>> flood;
  // Arrivals 150 ms apart leave no gap of 200 ms, and they go on well past the 2 s limit, so the
  // limit alone can start the step. Fourteen of them, at 0 to 1950 ms, come before it.
  for (uint64_t t = 0; t < 5000; t += 150) flood.push_back({"~", t});
  const Case cases[] = {
      {"nothing comes", {}, "68 0D +200ms 78", ""},
      {"an answer in two parts",
       {{"Wardenflow\r\n", 50}, {">", 180}},
       "68 0D +380ms 78",
       "Wardenflow\n>"},
      {"a board that never stops", flood, "68 0D +2000ms 78", "~~~~~~~~~~~~~~"},
  };
  for (const Case& c : cases) {
    const Outcome o =
        RunScript({"send=x"}, Switches(false, true), false, [&](vpc::VirtualMachine& vm) {
          for (const auto& [bytes, at] : c.arrivals) vm.Arrive(bytes, at);
        });
    EXPECT_EQ(o.status, 0) << c.name << "\n" << o.err;
    EXPECT_EQ(o.wire, c.wire) << c.name;
    // Shown as the window shows it, before the step.
    EXPECT_EQ(o.out.rfind(c.shown, 0), 0u) << c.name << "\n" << o.out;
  }
}

TEST_F(ScriptTest, BootMonFirstDoesNotScanTheStartUpAnswer) {
  // A board in its monitor answers "h" with its help text; the handshake scan must not show it
  // byte by byte. (Its 0x00 then stands in for the reset button, as gantrybox-sim's does.)
  sim::BoardSwitches switches = Switches(true);
  switches.reset_on_zero = true;
  const Outcome o = RunScript({"bootmon"}, switches);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("Wardenflow V2.0 commands"), std::string::npos) << o.out;
  EXPECT_LT(o.out.find("Wardenflow V2.0 commands"), o.out.find("== Bootstrap ==")) << o.out;
  // 0x68 is the letter h. The handshake shows what it reads in this bracketed form, as with [0xC5]
  // in the bootstrap transcript, so this text would mean it had read left-over start-up answers.
  EXPECT_EQ(o.out.find("[0x68]"), std::string::npos) << o.out;
}

TEST_F(ScriptTest, SignalEndsTheRunNamingTheStepItStopped) {
  struct Case {
    const char* name;
    int signal;
    size_t at_byte;  // the wire byte whose going out the signal follows
    std::string line;
  };
  const Case cases[] = {
      {"during a download", SIGTERM, 40,
       "1 download=sample.hex: stopped by SIGTERM, 68 characters, 1 record sent, "},
      {"during the quiet start", SIGINT, 2, "tolvane: stopped by SIGINT before the first step"},
  };
  for (const Case& c : cases) {
    uint64_t signal_at = 0;
    const Outcome o = RunScript({"download=sample.hex", "send=Z"}, Switches(true), false,
                                [&](vpc::VirtualMachine& vm) {
                                  vm.on_send = [&vm, &c, &signal_at](uint8_t) {
                                    if (vm.wire.size() != c.at_byte) return;
                                    signal_at = vm.now;
                                    pc::GetTerminateHook()(c.signal);
                                  };
                                });
    EXPECT_EQ(o.status, 128 + c.signal) << c.name;
    std::string line = c.line;
    if (c.at_byte > kStartBytes) {
      const uint64_t took = signal_at - kQuietStartMs;
      char time[32];
      std::snprintf(time, sizeof time, "%llu.%03llu s",
                    static_cast<unsigned long long>(took / 1000),
                    static_cast<unsigned long long>(took % 1000));
      line += time;
      EXPECT_EQ(o.record.steps[0].error, "stopped by SIGTERM") << c.name;
      EXPECT_EQ(o.record.steps[0].ms, took) << c.name;
    }
    EXPECT_EQ(LastStepLine(o.err), line) << c.name << "\n" << o.err;
    EXPECT_FALSE(o.record.steps[1].ran) << c.name;
    EXPECT_EQ(o.wire.find(" 5A"), std::string::npos) << c.name;
  }
}

// A step a signal stops reports what went out before it, as a step that ends does: the file's
// characters up to the last one out, the records whose last digit went out, the acknowledgements
// awaited, the bytes the other steps put on the line. The signal comes as the byte `at` of the
// step goes onto the line, which therefore does not count.
TEST_F(ScriptTest, SignalReportsWhatWentOutBeforeIt) {
  // Record 1 at 0-14, record 2 at 17-29, the end at 32-42 (line ends of two characters).
  vpc::WriteFile("t.hex", ":02000000AABB99\r\n:01000200CC31\r\n:00000001FF\r\n");
  struct Case {
    const char* name;
    std::string step;
    size_t at;  // the step's byte on the wire (from 0, its command's letters included)
    std::string says;
    long characters, records, acks;
  };
  // The download sends a byte for each ':' and for each pair of digits, after its "d\r\n\r";
  // the burn each character after "e\r\n\r" (a line end as one), awaiting an acknowledgement
  // after each ':' and each second character after it.
  const Case cases[] = {
      {"DownloadAtRecordTwo", "download=t.hex", 4 + 8, "17 characters, 1 record sent", 17, 1, 0},
      {"DownloadInRecordTwo", "download=t.hex", 4 + 13, "27 characters, 1 record sent", 27, 1, 0},
      {"DownloadAtTheEnd", "download=t.hex", 4 + 15, "32 characters, 2 records sent", 32, 2, 0},
      {"BurnAtRecordTwo", "burn=t.hex", 4 + 16, "17 characters, 1 record sent, 8 acknowledgements",
       17, 1, 8},
      {"Send", "send=ABC", 2, "2 characters sent", 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o =
        RunScript({c.step, "send=Z"}, Switches(true), false, [&c](vpc::VirtualMachine& vm) {
          vm.on_send = [&vm, &c](uint8_t) {
            if (vm.wire.size() == kStartBytes + c.at + 1) pc::GetTerminateHook()(SIGTERM);
          };
        });
    EXPECT_EQ(o.status, 128 + SIGTERM);
    const std::string line = LastStepLine(o.err);
    EXPECT_EQ(line.substr(0, line.rfind(", ") + 2),
              "1 " + c.step + ": stopped by SIGTERM, " + c.says + ", ")
        << o.err;
    const run::StepResult& r = o.record.steps[0];
    EXPECT_EQ(r.error, "stopped by SIGTERM");
    EXPECT_EQ(r.characters, c.characters);
    EXPECT_EQ(r.records, c.records);
    EXPECT_EQ(r.acks, c.acks);
  }
}

TEST_F(ScriptTest, MissingMonitorImageFailsBootMonNamingIt) {
  // Without wardengx.hex the monitor never starts; the step names the image that was not sent.
  std::remove("wardengx.hex");
  const Outcome o = RunScript({"bootmon"}, Switches(false));
  EXPECT_EQ(o.status, 1);
  // 45 characters reach up to and including the comma after the reason; the step's time follows
  // and is left out.
  EXPECT_EQ(LastStepLine(o.err).substr(0, 45), "1 bootmon: wardengx.hex not sent (not found),");
}

TEST_F(ScriptTest, DeviceLostDuringADownloadFailsTheStep) {
  // The loss at 300 ms falls 100 ms after the quiet start ends, while the download is under way.
  const Outcome o = RunScript({"download=sample.hex"}, Switches(true), false,
                              [](vpc::VirtualMachine& vm) { vm.LoseAt(300, "hang-up"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LastStepLine(o.err).substr(0, 52),
            "1 download=sample.hex: serial device lost (hang-up),");
}

// A device lost while a step waits ends that step at the loss, which fails it: the wait does not
// go on (nor spin) until its end.
TEST_F(ScriptTest, DeviceLostWhileAStepWaitsEndsItAtTheLoss) {
  // Both steps would last 5 s. The loss comes 1000 ms after the step began, and the whole line is
  // compared, so ending even one millisecond early or late fails.
  for (const char* step : {"wait=5000", "expect=never,5"}) {
    const Outcome o = RunScript({step}, Switches(true), false, [](vpc::VirtualMachine& vm) {
      vm.LoseAt(kQuietStartMs + 1000, "hang-up");
    });
    EXPECT_EQ(o.status, 1) << step;
    EXPECT_EQ(LastStepLine(o.err),
              std::string("1 ") + step + ": serial device lost (hang-up), 1.000 s");
  }
}

// A command that power-cycles a board whose USB adapter is on it: the device goes away during
// exec=, and the step waits after the command for it to come back (10 s unless --replug-wait
// says otherwise) before the next step; a last command waits for nothing.
TEST_F(ScriptTest, DeviceLostDuringACommandIsWaitedFor) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> steps;
    uint64_t back_ms;  // after the command began; 0: never
    int status;
    std::string line;  // the exec= step's line
    bool z_sent;
  };
  const std::vector<std::string> cycle = {"exec=power cycle", "send=Z"};
  const Case cases[] = {
      {"back during the command", {}, cycle, 600, 0, "1 exec=power cycle: ok, 1.000 s", true},
      {"back 2.5 s after it", {}, cycle, 3500, 0, "1 exec=power cycle: ok, 3.500 s", true},
      {"never back",
       {},
       cycle,
       0,
       1,
       "1 exec=power cycle: serial device lost during the command and not back within 10.000 s "
       "(hang-up), 11.000 s",
       false},
      {"never back, a bound of its own",
       {"--replug-wait=2.5"},
       cycle,
       0,
       1,
       "1 exec=power cycle: serial device lost during the command and not back within 2.500 s "
       "(hang-up), 3.500 s",
       false},
      {"back just within a bound of its own",
       {"--replug-wait=2.5"},
       cycle,
       3500,
       0,
       "1 exec=power cycle: ok, 3.500 s",
       true},
      {"a last command waits for nothing",
       {},
       {"exec=power off"},
       0,
       0,
       "1 exec=power off: ok, 1.000 s",
       false},
      {"no wait asked for: the next step finds it lost",
       {"--replug-wait=0"},
       cycle,
       0,
       1,
       "1 exec=power cycle: ok, 1.000 s",
       false},
  };
  for (const Case& c : cases) {
    const Outcome o = RunScript(
        c.steps, Switches(true), false,
        [&c](vpc::VirtualMachine& vm) {
          vm.command_ms = 1000;
          vm.LoseAt(kQuietStartMs + 200, "hang-up");
          if (c.back_ms != 0) vm.LoseAt(kQuietStartMs + c.back_ms, nullptr);
        },
        c.options);
    EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
    EXPECT_NE(o.err.find("\n" + c.line + "\n"), std::string::npos) << c.name << "\n" << o.err;
    const auto z = std::find_if(o.bytes.begin(), o.bytes.end(),
                                [](const vpc::WireByte& b) { return b.byte == 'Z'; });
    EXPECT_EQ(z != o.bytes.end(), c.z_sent) << c.name;
    // The next step goes out the moment the device is back, not at the next look after it.
    if (c.z_sent) {
      EXPECT_EQ(z->time_ms, kQuietStartMs + std::max<uint64_t>(c.back_ms, 1000)) << c.name;
    }
  }
  // Not waited for, the device is still lost when the next step begins.
  const Outcome o = RunScript({"exec=power cycle", "send=Z"}, Switches(true), false,
                              [](vpc::VirtualMachine& vm) {
                                vm.command_ms = 1000;
                                vm.LoseAt(kQuietStartMs + 200, "hang-up");
                              },
                              {"--replug-wait=0"});
  EXPECT_EQ(LastStepLine(o.err), "2 send=Z: serial device lost (hang-up), 0.000 s");
}

// The three lines must follow each other directly, so nothing else may be written to standard
// error between the steps of a run that is not on a terminal.
TEST_F(ScriptTest, EveryStepReportedWithItsTime) {
  const Outcome o =
      RunScript({"wait=250", "send=h\\r", "expect=Wardenflow V2.0 commands"}, Switches(true));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(
      o.err.find("\n1 wait=250: ok, 0.250 s\n2 send=h\\r: 2 characters sent, 0.000 s\n3 expect="),
      std::string::npos)
      << o.err;
  // A run has nobody to press a key, so the interactive prompt must not appear. The list of
  // options is still shown, on standard error, but is not the first thing there.
  EXPECT_EQ(o.err.find("Press any key"), std::string::npos);
  EXPECT_EQ(o.err.rfind("Currently Selected Options", 0), std::string::npos);
  EXPECT_NE(o.err.find("Currently Selected Options"), std::string::npos);
}

TEST_F(ScriptTest, ExpectLooksFromThePreviousStepOn) {
  // The times decide the results. HELLO comes at 250 ms; the first wait covers 200 to 300 ms, so
  // an expect= right after it still finds the text. With a second wait from 300 ms, the search
  // begins after the text came and fails. In the last case the two parts come 50 and 400 ms into
  // the step, within its limit of 1 s, and must be matched as one text.
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    int status;
  };
  // "HELLO" arrives 50 ms into the first wait.
  const Case cases[] = {
      {"from the step before", {"wait=100", "expect=HELLO,0.1"}, 0},
      {"two steps before", {"wait=100", "wait=100", "expect=HELLO,0.1"}, 1},
      {"split over arrivals", {"expect=HELLO WORLD,1"}, 0},
  };
  for (const Case& c : cases) {
    const Outcome o = RunScript(c.steps, Switches(true), false, [](vpc::VirtualMachine& vm) {
      vm.Arrive("HELLO", kQuietStartMs + 50);
      vm.Arrive(" WORLD", kQuietStartMs + 400);
    });
    EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
  }
}

TEST_F(ScriptTest, ExpectEndsWhenTheTextComes) {
  // The limit is 5 s, but the step must end on arrival, 1234 ms after it began, and report that
  // time.
  const Outcome o =
      RunScript({"expect=READY,5"}, Switches(true), false,
                [](vpc::VirtualMachine& vm) { vm.Arrive("READY\r\n", kQuietStartMs + 1234); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(LastStepLine(o.err), "1 expect=READY,5: ok, 1.234 s");
}

TEST_F(ScriptTest, TranscriptOfABootstrapOnStandardOutput) {
  const Outcome o = RunScript({"boot"});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string expected =
      "\n"
      "========== Bootstrap ==================================================\n"
      "\n"
      "Please Verify Jumper Settings\n"
      "\n"
      "    Task       Label   Setting (+ : present    - : absent)     \n"
      "------------- -------- --------------------------------------  \n"
      "RAM Decode     RAMMAP   CS0#                                   \n"
      "ROM Decode     ROMMAP   CS1#                                   \n"
      "Reset Options  RSTOPT   15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0  \n"
      "                         -  -  -  -  +  + + + - + - + - - - -  \n"
      "\n"
      "Press Reset On the Board...  Then Press Any Key to Continue...\n"
      "\n"
      "Initiating Handshake... [0xC5]\n"
      "Successful Handshake...\n"
      "\n"
      "Sending the minimum monitor \"Pebblerun\" . . .\n";
  // The beginning is compared exactly, up to where the loader is sent. From there on just the
  // closing banner is looked for, and the last check makes sure that no carriage return reaches
  // standard output anywhere.
  EXPECT_EQ(o.out.substr(0, expected.size()), expected);
  EXPECT_NE(o.out.find("\n========== Bootstrap ends =========================================\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find('\r'), std::string::npos);
}

TEST_F(ScriptTest, TranscriptOfADownloadOnStandardOutput) {
  // Board text in PC characters comes out as UTF-8 (0xB0 is a shade block).
  const Outcome o = RunScript({"download=sample.hex", "send=\\xB0"}, Switches(true), false,
                              [](vpc::VirtualMachine& vm) { vm.Reply("\xB0", "\xB0\xB0\r\n", 1); });
  // The reply set up above answers the byte 0xB0 sent by the second step with two of the same, so
  // the expected output holds the three-byte UTF-8 form twice. The prompt for a file name belongs
  // to the interactive program and must be absent.
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(">d\nload\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("load done: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\xE2\x96\x91\xE2\x96\x91\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Type filename"), std::string::npos);
}

TEST_F(ScriptTest, ProgressOnStandardErrorOnlyWhenItIsATerminal) {
  // The same download is run both ways, and `shown` must equal `terminal`, so progress that is
  // missing on a terminal fails just as progress written into a redirected file does.
  for (const bool terminal : {false, true}) {
    const Outcome o = RunScript({"download=sample.hex"}, Switches(true), terminal);
    EXPECT_EQ(o.status, 0);
    const bool shown = o.err.find("\rsample.hex  ") != std::string::npos &&
                       o.err.find(" characters ") != std::string::npos;
    EXPECT_EQ(shown, terminal) << o.err;
    // Cleared before the step's line; Esc is not read in a run, Ctrl+C stops it.
    if (terminal) {
      // The carriage return goes back to the start of the line and Esc [ K erases to its end, so
      // nothing of a longer progress line is left behind the step's result.
      EXPECT_NE(o.err.find("\r\x1b[K1 download=sample.hex: "), std::string::npos);
      EXPECT_NE(o.err.find(" left   Ctrl+C stops\x1b[K"), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("Esc stops"), std::string::npos);
    }
  }
}

TEST(ScriptCommandLine, ModesAndUsageErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    frame::Mode mode;
    std::string message;
  };
  const Case cases[] = {
      {"no long option", {"/b=4800", "--b=4800"}, frame::Mode::kInteractive, ""},
      {"help wins", {"/c=1", "--help", "--run", "nonsense"}, frame::Mode::kHelp, ""},
      {"version", {"--version"}, frame::Mode::kVersion, ""},
      {"port list", {"/c=1", "--list-ports"}, frame::Mode::kListPorts, ""},
      {"port list before what a run would refuse",
       {"--port=", "--report=r.json", "--list-ports"},
       frame::Mode::kListPorts,
       ""},
      {"port list as a step word",
       {"--run", "boot", "--list-ports"},
       frame::Mode::kUsageError,
       "unknown step \"--list-ports\""},
      {"port list's name longer", {"--list-portsx"}, frame::Mode::kInteractive, ""},
      {"report and timestamps",
       {"--report=r.xml", "--timestamps", "--run", "boot"},
       frame::Mode::kRun,
       ""},
      {"timestamps alone", {"--timestamps", "/c=1"}, frame::Mode::kInteractive, ""},
      {"report without run",
       {"--report=r.json", "/c=1"},
       frame::Mode::kUsageError,
       "--report goes with --run: --report=FILE --run STEP ..."},
      {"report without name",
       {"--report", "--run", "boot"},
       frame::Mode::kUsageError,
       "--report needs a file name: --report=FILE"},
      {"report with empty name",
       {"--report=", "--run", "boot"},
       frame::Mode::kUsageError,
       "--report needs a file name: --report=FILE"},
      {"replug wait", {"--replug-wait=2.5", "--run", "exec=true"}, frame::Mode::kRun, ""},
      {"replug wait without run",
       {"--replug-wait=5"},
       frame::Mode::kUsageError,
       "--replug-wait goes with --run: --replug-wait=SECONDS --run STEP ..."},
      {"replug wait not seconds",
       {"--replug-wait=5s", "--run", "exec=true"},
       frame::Mode::kUsageError,
       "--replug-wait takes a number of seconds, at most a day: --replug-wait=SECONDS"},
      {"replug wait without value",
       {"--replug-wait", "--run", "exec=true"},
       frame::Mode::kUsageError,
       "--replug-wait takes a number of seconds, at most a day: --replug-wait=SECONDS"},
      {"replug wait over a day",
       {"--replug-wait=86401", "--run", "exec=true"},
       frame::Mode::kUsageError,
       "--replug-wait takes a number of seconds, at most a day: --replug-wait=SECONDS"},
      {"all steps",
       {"/c=1", "--run", "boot", "bootmon", "download=a", "burn=b", "erase", "byte=FF",
        "send=x\\r\\n\\t\\\\\\x41", "expect=x,2.5", "wait=0", "reset=dtr", "reset=rts,20",
        "exec=true"},
       frame::Mode::kRun,
       ""},
      {"no step", {"--run"}, frame::Mode::kUsageError, "--run needs at least one step"},
      {"unknown step",
       {"--run", "boot", "reboot"},
       frame::Mode::kUsageError,
       "unknown step \"reboot\""},
      {"byte out of range",
       {"--run", "byte=100"},
       frame::Mode::kUsageError,
       "\"byte=100\": not a byte in hexadecimal (00 to FF)"},
      {"byte negative",
       {"--run", "byte=-1"},
       frame::Mode::kUsageError,
       "\"byte=-1\": not a byte in hexadecimal (00 to FF)"},
      {"value on boot",
       {"--run", "boot=1"},
       frame::Mode::kUsageError,
       "the step boot takes no value: \"boot=1\""},
      {"empty download",
       {"--run", "download="},
       frame::Mode::kUsageError,
       "the step download needs a value: download=..."},
      {"wait not a number",
       {"--run", "wait=1s"},
       frame::Mode::kUsageError,
       "\"wait=1s\": the pause is a number of milliseconds, at most a day"},
      {"wait too long",
       {"--run", "wait=86400001"},
       frame::Mode::kUsageError,
       "\"wait=86400001\": the pause is a number of milliseconds, at most a day"},
      {"bad escape",
       {"--run", "send=a\\q"},
       frame::Mode::kUsageError,
       "unknown escape in \"a\\q\": use \\r \\n \\t \\\\ or \\xHH"},
      {"short hex escape",
       {"--run", "send=\\x4"},
       frame::Mode::kUsageError,
       "unknown escape in \"\\x4\": use \\r \\n \\t \\\\ or \\xHH"},
      {"no PC character",
       {"--run", "send=\xE2\x82\xAC"},
       frame::Mode::kUsageError,
       "\"\xE2\x82\xAC\" has a character the PC cannot type"},
      {"file name without PC characters",
       {"--run", "download=\xE2\x82\xAC.hex"},
       frame::Mode::kUsageError,
       "\"\xE2\x82\xAC.hex\" has a character the PC cannot type"},
      {"unknown line",
       {"--run", "reset=cts"},
       frame::Mode::kUsageError,
       "\"reset=cts\": the line to switch is dtr or rts"},
      {"no line",
       {"--run", "reset=,100"},
       frame::Mode::kUsageError,
       "\"reset=,100\": the line to switch is dtr or rts"},
      {"pulse of nothing",
       {"--run", "reset=dtr,0"},
       frame::Mode::kUsageError,
       "\"reset=dtr,0\": the time the line is on is a number of milliseconds, 1 to a day"},
      {"pulse not a number",
       {"--run", "reset=rts,1s"},
       frame::Mode::kUsageError,
       "\"reset=rts,1s\": the time the line is on is a number of milliseconds, 1 to a day"},
      {"no command",
       {"--run", "exec="},
       frame::Mode::kUsageError,
       "the step exec needs a value: exec=..."},
      {"reset alone",
       {"--run", "reset"},
       frame::Mode::kUsageError,
       "the step reset needs a value: reset=..."},
      {"expect time beyond a day",
       {"--run", "expect=x,86401"},
       frame::Mode::kUsageError,
       "\"expect=x,86401\": the time is a number of seconds, at most a day"},
      {"log beside run",
       {"--log=x.log", "--run", "boot"},
       frame::Mode::kUsageError,
       "--log and --run do not go together: the run's standard output is the transcript"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"tolvane"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    const frame::CommandLine line =
        frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.mode, c.mode) << c.name << ": " << line.message;
    EXPECT_EQ(line.message, c.message) << c.name;
  }
}

// Looks at the parsed step itself, where the table above looks at what is accepted. Each kind
// treats its value differently: send= resolves escapes and converts characters, file names and
// commands stay as given, and times become milliseconds.
TEST(ScriptCommandLine, StepValuesAsTheCommandsTakeThem) {
  struct Case {
    const char* word;
    run::StepKind kind;
    std::string text;
    unsigned ms;
  };
  // For expect= the part after the last comma is a time if it is a number: "a,b,0.125" gives "a,b"
  // and 125 ms, while "a,b" stays whole with the default time. In ",5" nothing would be left to
  // look for, so the comma and the 5 are the text. byte= keeps its text as written, and exec= does
  // not split at a comma.
  const Case cases[] = {
      {"send=a\\r\\n\\t\\\\\\x7e", run::StepKind::kSend, "a\r\n\t\\~", 0},
      {"send=\xC3\xA9", run::StepKind::kSend, "\x82", 0},  // é is PC character 0x82
      {"send=\xCE\xB2", run::StepKind::kSend, "\xE1", 0},  // β is typed as ß, 0xE1
      // A file name stays as given: the file system's spelling.
      {"download=\xC3\xA9t\xC3\xA9", run::StepKind::kDownload, "\xC3\xA9t\xC3\xA9", 0},
      {"download=a\\b", run::StepKind::kDownload, "a\\b", 0},  // names keep their backslashes
      {"expect=PASS", run::StepKind::kExpect, "PASS", run::kExpectDefaultMs},
      {"expect=PASS,3", run::StepKind::kExpect, "PASS", 3000},
      {"expect=a,b,0.125", run::StepKind::kExpect, "a,b", 125},
      {"expect=a,b", run::StepKind::kExpect, "a,b", run::kExpectDefaultMs},
      {"expect=,5", run::StepKind::kExpect, ",5", run::kExpectDefaultMs},
      {"wait=1500", run::StepKind::kWait, "", 1500},
      {"byte=0X3f", run::StepKind::kByte, "0X3f", 0},
      {"reset=dtr", run::StepKind::kReset, "", run::kResetDefaultMs},
      {"reset=rts,20", run::StepKind::kReset, "", 20},
      // The command goes to the shell as given: no escapes, no PC characters.
      {"exec=echo \\r \xC3\xA9,5", run::StepKind::kExec, "echo \\r \xC3\xA9,5", 0},
  };
  for (const Case& c : cases) {
    run::Step step;
    // The parser writes its reason here when it refuses a word, which the ASSERT below prints. It
    // starts empty, so it is readable even if nothing is written.
    char message[256] = {};
    ASSERT_TRUE(run::ParseStep(c.word, step, message, sizeof message)) << c.word << message;
    EXPECT_EQ(step.kind, c.kind) << c.word;
    EXPECT_EQ(step.text, c.text) << c.word;
    EXPECT_EQ(step.ms, c.ms) << c.word;
  }
  // The modem line has a field of its own, not `text`, and is checked here with both spellings,
  // with and without a time.
  const std::pair<const char*, pc::ModemLine> lines[] = {{"reset=dtr,5", pc::ModemLine::kDtr},
                                                         {"reset=DTR", pc::ModemLine::kDtr},
                                                         {"reset=rts", pc::ModemLine::kRts},
                                                         {"reset=RTS,9", pc::ModemLine::kRts}};
  for (const auto& [word, line] : lines) {
    run::Step step;
    char message[256] = {};
    ASSERT_TRUE(run::ParseStep(word, step, message, sizeof message)) << word << message;
    EXPECT_EQ(step.line, line) << word;
  }
}

}  // namespace

namespace {

TEST(ScriptCommandLine, StepWordsAreNotReadAsOptions) {
  // "byte=3F" and "burn=x" read the DOS way would set the baud rate; "/l" after --run is a step
  // word, not the monochrome display.
  vpc::VirtualMachine vm;
  vm.stdout_is_terminal = false;
  vpc::ResetProgramState();
  const char* argv[] = {"tolvane", "/c=1", "--run", "byte=3F", "burn=x", "/l"};
  frame::Session session(frame::ReadCommandLine(6, argv), vm);
  frame::ParseOptions(session, false);
  EXPECT_EQ(session.Settings().port, 1);
  EXPECT_EQ(session.Settings().baud, 9600);
  EXPECT_TRUE(session.Settings().color);
  EXPECT_EQ(vm.stdout_text.find("Unrecognized"), std::string::npos);
  EXPECT_EQ(vm.stdout_text.find("To configure TOLVANE"), std::string::npos);
}

}  // namespace
