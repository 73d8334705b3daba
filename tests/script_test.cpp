// Scripted runs under virtual time: each step's bytes and pauses against the interactive command's,
// the failures with their status and message, the transcript on standard output, what expect=
// looks at, and the command line's usage errors.
#include "frame/script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "frame/options.h"
#include "pc/headless_machine.h"
#include "sim/board.h"
#include "sim/firmware.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;

std::string Bytes(const std::vector<uint8_t>& image) {
  return std::string(image.begin(), image.end());
}

// The demo firmware and a small program in the scratch directory.
void WriteFirmware() {
  vpc::WriteFile("tinyld.bin", Bytes(sim::TinyldImage()));
  vpc::WriteFile("pebblegx.bin", Bytes(sim::PebblegxImage()));
  vpc::WriteFile("wardengx.hex", sim::WardengxHex());
  vpc::WriteFile("sample.hex", sim::SampleHex());
}

// A small HEX file of two records for the burn.
constexpr char kBurnHex[] = ":02000000AB12\n:00000001FF\n";

struct Outcome {
  int status = -1;
  std::string wire;
  std::string out;
  std::string err;
};

// Runs `tolvane --run steps...` on a fresh virtual PC wired to `board`.
Outcome RunScript(const std::vector<std::string>& steps, sim::BoardSwitches switches = {},
                  bool stderr_is_terminal = false,
                  const std::function<void(vpc::VirtualMachine&)>& prepare = nullptr) {
  vpc::VirtualMachine vm;
  sim::Board board(switches);
  vm.board = &board;
  vm.stdout_is_terminal = false;
  if (prepare) prepare(vm);
  vpc::ResetProgramState();
  pc::HeadlessMachine headless(vm, stderr_is_terminal);
  pc::Install(&headless);
  std::vector<std::string> args{"tolvane", "--run"};
  args.insert(args.end(), steps.begin(), steps.end());
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  Outcome outcome;
  const frame::CommandLine line =
      frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(line.mode, frame::Mode::kRun) << line.message;
  try {
    outcome.status =
        frame::RunMain(static_cast<int>(argv.size()), argv.data(), line.steps_from, headless);
  } catch (const vpc::ExitCalled& e) {
    outcome.status = e.status;
  } catch (const vpc::Stalled&) {
    outcome.status = -1;
  }
  pc::Install(&vm);
  outcome.wire = vm.WireTrace();
  outcome.out = vm.stdout_text;
  outcome.err = vm.stderr_text;
  EXPECT_FALSE(vm.serial_is_open);
  return outcome;
}

// Runs the interactive program with `keys` after the help screen's key, and `typed` as standard
// input; ends with Alt+Q.
std::string RunInteractive(const std::vector<uint16_t>& keys, const std::string& typed,
                           sim::BoardSwitches switches = {}) {
  vpc::VirtualMachine vm;
  sim::Board board(switches);
  vm.board = &board;
  vm.stdin_text = typed;
  vm.Key(vpc::CharKey(' '));
  vm.Keys(keys);
  vm.Key(vpc::kKeyAltQ);
  vpc::ResetProgramState();
  EXPECT_EQ(vpc::RunProgram({}), 0);
  return vm.WireTrace();
}

// The line standard error got for the last step run.
std::string LastStepLine(const std::string& err) {
  const size_t end = err.find_last_of('\n');
  const size_t start = err.find_last_of('\n', end == 0 ? 0 : end - 1);
  return err.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFirmware(); }
  vpc::ScratchDir dir;
};

struct SameWireCase {
  const char* name;
  std::vector<std::string> steps;
  std::vector<uint16_t> keys;
  std::string typed;
  bool in_monitor;
};

class SameWireTest : public ScriptTest, public ::testing::WithParamInterface<SameWireCase> {};

TEST_P(SameWireTest, StepSendsWhatTheKeySends) {
  const SameWireCase& c = GetParam();
  vpc::WriteFile("burn.hex", kBurnHex);
  sim::BoardSwitches switches;
  switches.start_in_monitor = c.in_monitor;
  const std::string interactive = RunInteractive(c.keys, c.typed, switches);
  const Outcome scripted = RunScript(c.steps, switches);
  EXPECT_EQ(scripted.status, 0) << scripted.err;
  EXPECT_EQ(scripted.wire, interactive);
}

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

struct FailureCase {
  const char* name;
  std::vector<std::string> steps;
  sim::BoardSwitches switches;
  std::string last_line;
};

class FailureTest : public ScriptTest, public ::testing::WithParamInterface<FailureCase> {};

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
  const Outcome o = RunScript(steps, c.switches);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LastStepLine(o.err).substr(0, c.last_line.size()), c.last_line) << o.err;
  EXPECT_EQ(o.wire.find(" 5A"), std::string::npos) << o.wire;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, FailureTest,
    ::testing::Values(FailureCase{"SilentLoader",
                                  {"boot"},
                                  Switches(false, true),
                                  "1 boot: no 0xC5 from the loader"},
                      FailureCase{"BootMonSilent",
                                  {"bootmon"},
                                  Switches(false, true),
                                  "1 bootmon: no 0xC5 from the loader"},
                      FailureCase{"NameNotFound",
                                  {"download=missing"},
                                  Switches(true),
                                  "1 download=missing: missing not found"},
                      FailureCase{"BurnNotFound",
                                  {"burn=gone.hex"},
                                  Switches(true),
                                  "1 burn=gone.hex: gone.hex not found"},
                      FailureCase{"NameTooLong",
                                  {"download=" + std::string(40, 'n')},
                                  Switches(true),
                                  "1 download=" + std::string(40, 'n') +
                                      ": name too long (at most 39 characters)"},
                      FailureCase{"AckMissed",
                                  {"burn=burn.hex"},
                                  Switches(true, false, 2),
                                  "1 burn=burn.hex: acknowledgement missed"},
                      FailureCase{"TextNotSeen",
                                  {"expect=never,0.25"},
                                  Switches(true),
                                  "1 expect=never,0.25: not seen within 0.250 s, 0.250 s"}));

TEST_F(ScriptTest, NoPromptWhenTheMonitorImageIsMissing) {
  // Without wardengx.hex the monitor never starts, which the verdict says and the step reports.
  std::remove("wardengx.hex");
  const Outcome o = RunScript({"bootmon"}, Switches(false));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LastStepLine(o.err).substr(0, 30), "1 bootmon: no '>' from the mon");
}

TEST_F(ScriptTest, DeviceLostDuringADownloadFailsTheStep) {
  const Outcome o = RunScript({"download=sample.hex"}, Switches(true), false,
                              [](vpc::VirtualMachine& vm) { vm.LoseAt(300, "hang-up"); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(LastStepLine(o.err).substr(0, 52),
            "1 download=sample.hex: serial device lost (hang-up),");
}

// A device lost while a step waits ends that step at the loss, which fails it: the wait does not
// go on (nor spin) until its end.
TEST_F(ScriptTest, DeviceLostWhileAStepWaitsEndsItAtTheLoss) {
  for (const char* step : {"wait=5000", "expect=never,5"}) {
    const Outcome o = RunScript({step}, Switches(true), false,
                                [](vpc::VirtualMachine& vm) { vm.LoseAt(1000, "hang-up"); });
    EXPECT_EQ(o.status, 1) << step;
    EXPECT_EQ(LastStepLine(o.err),
              std::string("1 ") + step + ": serial device lost (hang-up), 1.000 s");
  }
}

TEST_F(ScriptTest, EveryStepReportedWithItsTime) {
  const Outcome o =
      RunScript({"wait=250", "send=h\\r", "expect=Wardenflow V2.0 commands"}, Switches(true));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("\n1 wait=250: ok, 0.250 s\n2 send=h\\r: ok, 0.000 s\n3 expect="),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("Press any key"), std::string::npos);
  EXPECT_EQ(o.err.rfind("Currently Selected Options", 0), std::string::npos);
  EXPECT_NE(o.err.find("Currently Selected Options"), std::string::npos);
}

TEST_F(ScriptTest, ExpectLooksFromThePreviousStepOn) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    int status;
  };
  // "HELLO" arrives at 50 ms, during the first wait.
  const Case cases[] = {
      {"from the step before", {"wait=100", "expect=HELLO,0.1"}, 0},
      {"two steps before", {"wait=100", "wait=100", "expect=HELLO,0.1"}, 1},
      {"split over arrivals", {"expect=HELLO WORLD,1"}, 0},
  };
  for (const Case& c : cases) {
    const Outcome o = RunScript(c.steps, Switches(true), false, [](vpc::VirtualMachine& vm) {
      vm.Arrive("HELLO", 50);
      vm.Arrive(" WORLD", 400);
    });
    EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
  }
}

TEST_F(ScriptTest, ExpectEndsWhenTheTextComes) {
  const Outcome o = RunScript({"expect=READY,5"}, Switches(true), false,
                              [](vpc::VirtualMachine& vm) { vm.Arrive("READY\r\n", 1234); });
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
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find(">d\nload\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("load done: "), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\xE2\x96\x91\xE2\x96\x91\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Type filename"), std::string::npos);
}

TEST_F(ScriptTest, ProgressOnStandardErrorOnlyWhenItIsATerminal) {
  for (const bool terminal : {false, true}) {
    const Outcome o = RunScript({"download=sample.hex"}, Switches(true), terminal);
    EXPECT_EQ(o.status, 0);
    const bool shown = o.err.find("\rsample.hex  ") != std::string::npos &&
                       o.err.find(" characters ") != std::string::npos;
    EXPECT_EQ(shown, terminal) << o.err;
    // Cleared before the step's line.
    if (terminal) {
      EXPECT_NE(o.err.find("\r\x1b[K1 download=sample.hex: ok"), std::string::npos);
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
      {"all steps",
       {"/c=1", "--run", "boot", "bootmon", "download=a", "burn=b", "erase", "byte=FF",
        "send=x\\r\\n\\t\\\\\\x41", "expect=x,2.5", "wait=0"},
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

TEST(ScriptCommandLine, StepValuesAsTheCommandsTakeThem) {
  struct Case {
    const char* word;
    frame::StepKind kind;
    std::string text;
    unsigned ms;
  };
  const Case cases[] = {
      {"send=a\\r\\n\\t\\\\\\x7e", frame::StepKind::kSend, "a\r\n\t\\~", 0},
      {"send=\xC3\xA9", frame::StepKind::kSend, "\x82", 0},  // é is PC character 0x82
      {"download=\xC3\xA9t\xC3\xA9", frame::StepKind::kDownload, "\x82t\x82", 0},
      {"download=a\\b", frame::StepKind::kDownload, "a\\b", 0},  // names keep their backslashes
      {"expect=PASS", frame::StepKind::kExpect, "PASS", frame::kExpectDefaultMs},
      {"expect=PASS,3", frame::StepKind::kExpect, "PASS", 3000},
      {"expect=a,b,0.125", frame::StepKind::kExpect, "a,b", 125},
      {"expect=a,b", frame::StepKind::kExpect, "a,b", frame::kExpectDefaultMs},
      {"expect=,5", frame::StepKind::kExpect, ",5", frame::kExpectDefaultMs},
      {"wait=1500", frame::StepKind::kWait, "", 1500},
      {"byte=0X3f", frame::StepKind::kByte, "0X3f", 0},
  };
  for (const Case& c : cases) {
    frame::Step step;
    char message[256] = {};
    ASSERT_TRUE(frame::ParseStep(c.word, step, message, sizeof message)) << c.word << message;
    EXPECT_EQ(step.kind, c.kind) << c.word;
    EXPECT_EQ(step.text, c.text) << c.word;
    EXPECT_EQ(step.ms, c.ms) << c.word;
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
  frame::ParseOptions(6, argv, false);
  EXPECT_EQ(frame::settings.port, 1);
  EXPECT_EQ(frame::settings.baud, 9600);
  EXPECT_TRUE(frame::settings.color);
  EXPECT_EQ(vm.stdout_text.find("Unrecognized"), std::string::npos);
  EXPECT_EQ(vm.stdout_text.find("To configure TOLVANE"), std::string::npos);
}

}  // namespace
