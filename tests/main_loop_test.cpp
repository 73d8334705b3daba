// The main loop under a virtual PC: start-up order, keys to the line, the key table, the overflow
// warning, the Alt legend, the screen following the window's size, and the exit.
#include "frame/main_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/session.h"
#include "machine/resize_settle.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "virtual_machine.h"

namespace {

using vpc::CharKey;

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { vpc::ResetProgramState(); }
  // Starts the program: one key for the help screen, then the given script; ends with Alt+Q at
  // `quit_at`.
  int Run(std::vector<std::string> args = {}, uint64_t quit_at = vpc::VirtualMachine::kWhenWaited,
          const vpc::SessionLook& after = nullptr) {
    script_quit_at = quit_at;
    vm.Key(vpc::kKeyAltQ, quit_at);
    return vpc::RunProgram(args, nullptr, after);
  }
  std::vector<uint8_t> Sent() { return vm.WireBytes(); }

  vpc::VirtualMachine vm;
  uint64_t script_quit_at = 0;
};

std::vector<uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

TEST_F(MainLoopTest, StartsWithTheHelpLineAndQuitsOnAltQ) {
  vm.Key(CharKey(' '));     // the help screen's key
  vm.Key(CharKey('z'), 0);  // typed before the main loop: discarded
  uint8_t line_byte = 0;
  EXPECT_EQ(Run({}, vpc::VirtualMachine::kWhenWaited,
                [&](frame::Session& session) { line_byte = session.Settings().LineParamByte; }),
            0);
  EXPECT_EQ(Sent(), Bytes("h\r"));
  EXPECT_EQ(vm.open_port_index, 1);
  EXPECT_EQ(line_byte, 0xE3);
  EXPECT_EQ(vm.open_line, (pc::LineSettings{.rate = 9600, .data_bits = 8, .stop_bits = 1}));
  EXPECT_FALSE(vm.serial_is_open);
  EXPECT_EQ(vm.restores, 1);
  EXPECT_EQ(pc::TheConsole().Mode(), pc::TextModeId::kCo80);
}

TEST_F(MainLoopTest, PortNumberStaysWhileThePortIndexIsSetOnOpening) {
  struct Case {
    const char* option;
    int port;
    int index;
  };
  for (const Case& c : {Case{"/c=1", 1, 0}, Case{"/c=2", 2, 1}, Case{"/c=7", 1, 0}}) {
    SCOPED_TRACE(c.option);
    vpc::ResetProgramState();
    vpc::VirtualMachine run;
    run.Key(CharKey(' '));
    bool idled = false;
    run.on_idle = [&] {
      idled = true;
      EXPECT_EQ(vpc::ProgramSession()->Settings().port, c.port);
      EXPECT_EQ(vpc::ProgramSession()->Link().PortIndex(), c.index);
    };
    run.Key(vpc::kKeyAltQ);
    EXPECT_EQ(
        vpc::RunProgram({c.option},
                        [](frame::Session& session) { EXPECT_EQ(session.Link().PortIndex(), -1); }),
        0);
    EXPECT_TRUE(idled);
    EXPECT_EQ(run.open_port_index, c.index);
  }
}

// The line options give the start-up's byte, and the port opens at the byte's rate with the 8N1
// format the line runs whatever the options said.
TEST_F(MainLoopTest, TheLineOpensAtTheRateOfTheOptions) {
  struct Case {
    std::vector<std::string> options;
    uint8_t byte;
    unsigned rate;
  };
  const Case cases[] = {
      {{}, 0xE3, 9600},
      {{"/d=7", "/s=2", "/p=2", "/b=1200"}, 0x9E, 1200},
      {{"/p=1", "/b=110"}, 0x0B, 110},
      {{"/b=4800", "/c=1"}, 0xC3, 4800},
      {{"/b=19200"}, 0xE3, 9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    vpc::ResetProgramState();
    vpc::VirtualMachine run;
    run.Key(CharKey(' '));
    run.Key(vpc::kKeyAltQ);
    uint8_t line_byte = 0;
    EXPECT_EQ(vpc::RunProgram(
                  c.options, nullptr,
                  [&](frame::Session& session) { line_byte = session.Settings().LineParamByte; }),
              0);
    EXPECT_EQ(line_byte, c.byte);
    EXPECT_EQ(run.open_line, (pc::LineSettings{.rate = c.rate, .data_bits = 8, .stop_bits = 1}));
  }
}

// A keyboard of its own in place of the virtual PC's: the program reads its keys from the piece
// the machine points at, the rest of the machine stays as it is.
TEST_F(MainLoopTest, OnePieceOfTheMachineCanBeReplaced) {
  class ListKeyboard : public pc::Keyboard {
   public:
    explicit ListKeyboard(const vpc::VirtualMachine& machine) : machine_(machine) {}
    // Keys wait once the greeting went out (the help key is read by a key wait), then Alt+Q.
    bool KeyPressed() override { return !machine_.wire.empty(); }
    uint16_t ReadKey() override {
      ++reads;
      return next < keys.size() ? keys[next++] : vpc::kKeyAltQ;
    }
    uint8_t ShiftState() override { return 0; }
    bool WithdrawKey(uint16_t) override { return false; }
    std::vector<uint16_t> keys{CharKey(' '), CharKey('k')};
    size_t next = 0;
    int reads = 0;

   private:
    const vpc::VirtualMachine& machine_;
  };
  ListKeyboard keyboard(vm);
  vm.keyboard = &keyboard;
  vm.Key(CharKey('x'));  // the virtual PC's own keys are not read
  EXPECT_EQ(vpc::RunProgram({}), 0);
  EXPECT_EQ(Sent(), Bytes("h\rk"));
  EXPECT_EQ(keyboard.reads, 3);
  EXPECT_EQ(vm.restores, 1);  // the display piece is still the virtual PC's
}

TEST_F(MainLoopTest, CharacterKeysGoToTheBoard) {
  vm.Key(CharKey(' '));
  vm.Keys({vpc::kKeyBackspace, 0x0E7F, vpc::kKeyEnter, vpc::kKeyEsc, CharKey('q'), CharKey('Q'),
           0x2E03 /* Ctrl+C */, CharKey('\xE9')});
  // Keys without a character, not in the table or without an action: nothing is sent.
  vm.Keys({vpc::kKeyF1, 0x4000 /* F6 */, 0x4400 /* F10 */, 0x6800 /* Alt+F1 */, 0x6900,
           0x4800 /* Up */, 0x5400 /* Shift+F1 */, 0x6300 /* Ctrl+F6 */, 0x1E00 /* Alt+A */,
           0x0000 /* Ctrl-Break */});
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Sent(), Bytes("h\r\x7F\x7F\r\x1BqQ\x03\xE9"));
}

// What a run shows: the bytes sent after the greeting with their pauses, and every screen the
// program waited on.
struct RunRecord {
  std::string wire;
  std::vector<std::string> screens;
};

RunRecord RunWithCommandKey(uint16_t key, const std::string& stdin_text) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  vm.stdin_text = stdin_text;
  RunRecord record;
  auto snapshot = [&record] {
    std::string screen;
    for (int row = 1; row <= vpc::ProgramScreen().Lines(); ++row)
      screen += vpc::ScreenRow(row) + '\n';
    if (record.screens.empty() || record.screens.back() != screen) record.screens.push_back(screen);
  };
  vm.on_idle = snapshot;
  vm.on_read_key = snapshot;
  vm.Key(CharKey(' '));
  vm.Arrive(">", 5);  // on the screen before the command: a redraw shows
  vm.Key(key, 10);
  vm.Key(vpc::kKeyAltQ, 1000);
  EXPECT_EQ(vpc::RunProgram({}), 0);
  record.wire = vm.WireTrace(2);
  return record;
}

TEST(MainLoopKeyTable, CtrlF3ToF5StartTheCommandsOfAltF3ToF5) {
  struct Case {
    const char* name;
    uint16_t ctrl_key;
    uint16_t alt_key;
    const char* stdin_text;  // the answer the command reads
    const char* wire;        // what the command sends with that answer
  };
  const Case cases[] = {
      {"BurnEEPROM", 0x6000, vpc::kKeyAltF3, "image\n", "65 0D 0A 0D"},
      {"EraseEEPROM", 0x6100, vpc::kKeyAltF4, "y\n", "40 0D 0D 01"},
      {"SendByte", 0x6200, vpc::kKeyAltF5, "41\n", "41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ScratchDir dir;
    vpc::WriteFile("image.hex", "");
    const RunRecord by_ctrl = RunWithCommandKey(c.ctrl_key, c.stdin_text);
    const RunRecord by_alt = RunWithCommandKey(c.alt_key, c.stdin_text);
    EXPECT_EQ(by_ctrl.wire, c.wire);
    EXPECT_EQ(by_ctrl.wire, by_alt.wire);
    EXPECT_EQ(by_ctrl.screens, by_alt.screens);
  }
}

TEST_F(MainLoopTest, ScreenLayoutInColourAndTall) {
  struct Case {
    std::vector<std::string> args;
    int tall_rows;
    int lines;
    uint8_t bar_attr;
    uint8_t window_attr;
  };
  const Case cases[] = {
      {{}, 50, 50, 0x7E, 0x1F},     {{}, 45, 43, 0x7E, 0x1F},     {{}, 30, 25, 0x7E, 0x1F},
      {{"/l"}, 50, 50, 0x70, 0x0F}, {{"/v"}, 50, 25, 0x7E, 0x1F},
  };
  for (const Case& c : cases) {
    vpc::ResetProgramState();
    vpc::VirtualMachine local;
    local.tall_rows = c.tall_rows;
    local.Key(CharKey(' '));
    std::vector<std::string> title_row, legend_row;
    uint8_t title_attr = 0, legend_attr = 0, row2_attr = 0, prompt_attr = 0;
    local.on_idle = [&] {
      title_row.push_back(vpc::ScreenRow(1));
      legend_row.push_back(vpc::ScreenRow(c.lines));
      title_attr = vpc::ScreenAttr(1, 1);
      legend_attr = vpc::ScreenAttr(c.lines, 80);
      row2_attr = vpc::ScreenAttr(2, 1);
      prompt_attr = vpc::ScreenAttr(c.lines - 1, 1);
    };
    local.Key(vpc::kKeyAltQ);
    int lines = 0;
    vpc::RunProgram(c.args, nullptr,
                    [&](frame::Session& session) { lines = session.Screen().Lines(); });
    ASSERT_FALSE(title_row.empty());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(title_row[0], std::string(16, ' ') + screen::kTitle + std::string(11, ' '));
    EXPECT_EQ(legend_row[0], std::string(screen::kLegendPlain) + "  ");
    EXPECT_EQ(title_attr, c.bar_attr);
    EXPECT_EQ(legend_attr, c.bar_attr);
    EXPECT_EQ(row2_attr & 0x70, c.window_attr & 0x70);
    EXPECT_EQ(prompt_attr & 0x70, c.window_attr & 0x70);
  }
}

// A display that changed its height since the screen was drawn: F5 and Alt+F4 draw the screen
// anew for the height it has now, by the rules of the start (50, 43 or 25 lines, /v 25); without
// a redraw the line count stays.
TEST_F(MainLoopTest, RedrawTakesTheLineCountAfresh) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int rows_at_start, rows_later;
    uint16_t key;  // 0: none
    int lines_before, lines_after;
  };
  const Case cases[] = {
      {"F5 after shrinking", {}, 50, 25, vpc::kKeyF5, 50, 25},
      {"F5 after growing", {}, 24, 50, vpc::kKeyF5, 25, 50},
      {"F5 from 50 to 43", {}, 50, 45, vpc::kKeyF5, 50, 43},
      {"F5 from 43 to 50", {}, 43, 52, vpc::kKeyF5, 43, 50},
      {"F5 at the same height", {}, 50, 50, vpc::kKeyF5, 50, 50},
      {"Alt+F4 after growing", {}, 30, 43, vpc::kKeyAltF4, 25, 43},
      {"Alt+F4 after shrinking", {}, 50, 40, vpc::kKeyAltF4, 50, 25},
      {"/v with F5 after growing", {"/v"}, 24, 50, vpc::kKeyF5, 25, 25},
      {"/v with F5 after shrinking", {"/v"}, 50, 24, vpc::kKeyF5, 25, 25},
      {"resize alone", {}, 50, 25, 0, 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    vpc::VirtualMachine local;
    local.tall_rows = c.rows_at_start;
    local.stdin_text = "n\n";  // the erase question of Alt+F4
    local.Key(CharKey(' '));
    int lines_first = 0;
    local.on_idle = [&] {
      if (lines_first == 0) {
        lines_first = vpc::ProgramScreen().Lines();
        local.tall_rows = c.rows_later;
      }
    };
    if (c.key != 0) local.Key(c.key, 10);
    local.Key(vpc::kKeyAltQ, 20);
    std::string title, legend;
    int lines_last = 0;
    local.on_read_key = [&] {
      if (local.now < 20) return;
      lines_last = vpc::ProgramScreen().Lines();
      title = vpc::ScreenRow(1);
      legend = vpc::ScreenRow(lines_last);
    };
    int bottom_after = 0;
    vpc::RunProgram(c.args, nullptr, [&](frame::Session& session) {
      bottom_after = session.Screen().TerminalBottom();
    });
    EXPECT_EQ(lines_first, c.lines_before);
    EXPECT_EQ(lines_last, c.lines_after);
    EXPECT_EQ(title, std::string(16, ' ') + screen::kTitle + std::string(11, ' '));
    EXPECT_EQ(legend, std::string(screen::kLegendPlain) + "  ");
    EXPECT_EQ(bottom_after, c.lines_after - 2);
  }
}

TEST_F(MainLoopTest, WindowShowsReceivedBytesAndF5ClearsIt) {
  vm.Key(CharKey(' '));
  vm.Arrive("Wardenflow help\r\n>", 5);
  std::vector<std::vector<std::string>> frames;
  uint8_t text_attr = 0;
  vm.on_idle = [&] {
    frames.push_back(vpc::TerminalRows());
    if (frames.back()[0] == "Wardenflow help") text_attr = vpc::ScreenAttr(3, 1);
  };
  vm.Key(vpc::kKeyF5, 20);
  Run({}, 40);
  ASSERT_GE(frames.size(), 2u);
  bool shown = false;
  for (const auto& f : frames) {
    if (f[0] == "Wardenflow help" && f[1] == ">") shown = true;
  }
  EXPECT_TRUE(shown);
  EXPECT_EQ(text_attr, 0x1F);
  EXPECT_EQ(frames.back()[0], "");
  EXPECT_EQ(vpc::ScreenAttr(3, 1), 0x07);  // restored to the normal attribute at exit
}

TEST_F(MainLoopTest, OverflowWarningAfterTheRingHasBeenDrained) {
  vm.Key(CharKey(' '));
  std::string flood;
  // Lines of 43 bytes: the 16383 bytes the ring keeps end with a line end.
  while (flood.size() < 20000) flood += "0123456789abcdef0123456789abcdef012345678\r\n";
  vm.Arrive(flood, 3);
  std::vector<std::string> rows;
  vm.on_idle = [&] {
    if (rows.empty() && vpc::ProgramSession()->Link().Ring().Head() != 0)
      rows = vpc::TerminalRows();
  };
  bool overflow_left = true;
  Run({}, 100,
      [&](frame::Session& session) { overflow_left = session.Link().Ring().Overflowed(); });
  ASSERT_FALSE(rows.empty());
  // The warning's line feeds keep the column: the second text starts where the first ended.
  const size_t n = rows.size();
  EXPECT_EQ(rows[n - 3], "ERROR - Communications Port Buffer Overflow");
  EXPECT_EQ(rows[n - 2], std::string(43, ' ') + "        Incoming Data May Be Lost");
  EXPECT_FALSE(overflow_left);
}

TEST_F(MainLoopTest, NoByteIsShownAfterAltQ) {
  vm.Key(CharKey(' '));
  vm.Arrive("late", 30);
  std::string last_row3;
  vm.on_idle = [&] { last_row3 = vpc::ScreenRow(3); };
  Run({}, 30);
  EXPECT_EQ(last_row3, std::string(80, ' '));
  EXPECT_EQ(vpc::ScreenRow(3), std::string(80, ' '));
}

TEST_F(MainLoopTest, AltLegendFollowsTheAltKeyOnceEachWay) {
  vm.Key(CharKey(' '));
  vm.AltAt(10, true);
  vm.AltAt(20, false);
  std::vector<std::string> legends;
  vm.on_idle = [&] {
    const std::string row = vpc::ScreenRow(vpc::ProgramScreen().Lines());
    if (legends.empty() || legends.back() != row) legends.push_back(row);
  };
  vm.Arrive("x", 15);  // a pass while Alt is held changes nothing
  Run({}, 30);
  ASSERT_EQ(legends.size(), 3u);
  EXPECT_EQ(legends[0].substr(0, 78), screen::kLegendPlain);
  EXPECT_EQ(legends[1].substr(0, 78), screen::kLegendAlt);
  EXPECT_EQ(legends[2].substr(0, 78), screen::kLegendPlain);
}

TEST_F(MainLoopTest, KeysTypedQuicklyGoOutOnePerPassInOrder) {
  vm.Key(CharKey(' '));
  vm.Key(CharKey('a'), 5);
  vm.Key(CharKey('b'), 5);
  vm.Key(CharKey('c'), 5);
  vm.Arrive("reply", 5);
  Run({}, 10);
  EXPECT_EQ(Sent(), Bytes("h\rabc"));
}

// A paste goes out at line speed, one key after another; an Alt+Q behind it ends the program as
// soon as the key in hand has gone out, not when its turn comes: the keys still waiting, before
// and after it, are dropped.
TEST_F(MainLoopTest, AltQBehindAPasteEndsTheProgramWithoutWaitingForIt) {
  vm.Key(CharKey(' '));
  for (int i = 0; i < 5000; ++i) vm.Key(CharKey('x'), 5);
  vm.Key(vpc::kKeyAltQ, 5);
  vm.Key(CharKey('z'), 5);
  EXPECT_EQ(vpc::RunProgram({}), 0);
  EXPECT_EQ(Sent(), Bytes("h\rx"));
  EXPECT_FALSE(vm.serial_is_open);
  EXPECT_EQ(vm.restores, 1);
}

TEST_F(MainLoopTest, SerialDeviceThatCannotBeOpenedPutsTheScreenBackFirst) {
  vm.Key(CharKey(' '));
  vm.serial_open_fails = true;
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(vm.restores, 1);
  EXPECT_EQ(vm.stderr_text,
            "Error : cannot open serial port 2 (/dev/ttyS1): No such file or directory\n");
  EXPECT_TRUE(vm.wire.empty());
}

// A log or a port that cannot be opened is handed back to the caller as the status 1: the program
// does not end from inside (the virtual PC's exit would throw through this call), and the port
// is not left open.
TEST(MainLoopStartUp, FailureToOpenComesBackAsTheStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool port_fails;
    const char* said;  // on standard error
  };
  const Case cases[] = {
      {"Port",
       {},
       true,
       "Error : cannot open serial port 2 (/dev/ttyS1): No such file or directory\n"},
      {"Log",
       {"--log=nowhere/s.log"},
       false,
       "tolvane: cannot open the session log nowhere/s.log: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ScratchDir dir;
    vpc::ResetProgramState();
    vpc::VirtualMachine vm;
    vm.stdout_is_terminal = false;
    vm.serial_open_fails = c.port_fails;
    vm.Key(CharKey(' '));
    std::vector<const char*> argv{"tolvane"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    frame::Session session(frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data()), vm);
    EXPECT_EQ(frame::Main(session), 1);
    EXPECT_EQ(vm.stderr_text, c.said);
    EXPECT_FALSE(vm.serial_is_open);
    EXPECT_FALSE(session.Link().IsOpen());
    EXPECT_TRUE(vm.wire.empty());
  }
}

// The platform's reader reaches the link through one registration: a link that goes, its port
// still open, is forgotten there, so that what arrives later goes nowhere instead of into an object
// that is gone; the next link opened receives from then on.
TEST(MainLoopStartUp, LinkThatWentIsForgottenByTheReceivePath) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  const program::Settings settings;
  const screen::Screen screen;
  {
    serial::Link gone(screen);
    ASSERT_TRUE(gone.ComOpen(settings));
  }
  vm.Arrive("late", 5);
  pc::Delay(10);
  serial::Link next(screen);
  ASSERT_TRUE(next.ComOpen(settings));
  vm.Arrive("x", 20);
  pc::Delay(20);
  ASSERT_TRUE(next.ComDataReady());
  EXPECT_EQ(next.ComGetByte(), 'x');
  EXPECT_FALSE(next.ComDataReady());
  next.ComClose();
}

TEST_F(MainLoopTest, LostDeviceIsReportedOnceAndKeysStillWork) {
  vm.Key(CharKey(' '));
  vm.lost_reason = "serial device /dev/pts/9 lost: end of file";
  vm.Key(vpc::kKeyF5, 10);
  vm.Key(CharKey('a'), 11);
  std::vector<std::vector<std::string>> frames;
  vm.on_idle = [&] { frames.push_back(vpc::TerminalRows()); };
  EXPECT_EQ(Run({}, 20), 0);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front()[1], "*** serial device /dev/pts/9 lost: end of file ***");
  EXPECT_EQ(frames.back()[1], "");  // not repeated after the redraw
}

// ---- The screen following the window.

// What the screen showed at an idle pass: its lines, the terminal window's text (down to the last
// row that is not blank) and the cursor (1-based, in the window).
struct Fit {
  uint64_t at;
  int lines;
  std::vector<std::string> text;
  int x, y;
  bool operator==(const Fit&) const = default;
};
void PrintTo(const Fit& f, std::ostream* os) {
  *os << "at " << f.at << ": " << f.lines << " lines, cursor " << f.x << "," << f.y << ", text";
  for (const std::string& row : f.text) *os << " [" << row << "]";
}

// Records every change of what the screen shows while the main loop is idle.
void RecordFits(vpc::VirtualMachine& vm, std::vector<Fit>& fits) {
  vm.on_idle = [&vm, &fits] {
    Fit now{vm.now, vpc::ProgramScreen().Lines(), vpc::TerminalText(), pc::WhereX(), pc::WhereY()};
    if (fits.empty() || !(Fit{fits.back().at, now.lines, now.text, now.x, now.y} == fits.back()))
      fits.push_back(now);
  };
}

// "line 1" to "line n".
std::vector<std::string> Lines(int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i <= to; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr uint64_t kSettle = machine::ResizeSettle::kSettleMs;

// 25 rows, then 50, then 25 again: each time the screen is laid out anew once the size has held
// still, the window showing the latest lines of output with the cursor where the output goes on.
TEST_F(MainLoopTest, ScreenFollowsTheWindowKeepingItsText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int lines_tall;  // the lines when the window has 50 rows
  };
  for (const Case& c : {Case{"Tall", {}, 50}, Case{"TwentyFiveLinesOnly", {"/v"}, 25}}) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    vpc::VirtualMachine local;
    local.tall_rows = 25;
    local.Key(CharKey(' '));
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\r\n";
    local.Arrive(text + "> par", 5);
    local.ResizeAt(100, 50);
    local.Arrive("tial", 150);  // between the resize and the layout: it goes on the same line
    local.Arrive("\r\nmore", 300);
    local.ResizeAt(400, 25);
    local.Key(vpc::kKeyAltQ, 600);
    std::vector<Fit> fits;
    RecordFits(local, fits);
    EXPECT_EQ(vpc::RunProgram(c.args), 0);

    // The 21 rows of the 25-line window, scrolled; in 50 lines the 46 rows hold it all.
    const bool tall = c.lines_tall == 50;
    std::vector<Fit> want = {
        {150, 25, Join(Lines(11, 30), {"> partial"}), 10, 21},
        {100 + kSettle, c.lines_tall,
         tall ? Join(Lines(1, 30), {"> partial"}) : Join(Lines(11, 30), {"> partial"}), 10,
         tall ? 31 : 21},
        {300, c.lines_tall,
         tall ? Join(Lines(1, 30), {"> partial", "more"})
              : Join(Lines(12, 30), {"> partial", "more"}),
         5, tall ? 32 : 21},
        {400 + kSettle, 25, Join(Lines(12, 30), {"> partial", "more"}), 5, 21},
    };
    // Only changes are recorded: with 25 lines only, laying out again shows the same.
    if (!tall) want = {want[0], want[2]};
    std::vector<Fit> got;
    for (const Fit& f : fits) {
      if (f.at > 5) got.push_back(f);
    }
    EXPECT_EQ(got, want);
  }
}

// A window being dragged: the screen is laid out once, when the last resize has held still; a
// burst that ends at the rows the screen has leaves it alone (after F5 the window stays clear).
TEST_F(MainLoopTest, ResizesAreLaidOutOnceTheyStop) {
  vm.tall_rows = 25;
  vm.Key(CharKey(' '));
  vm.Arrive("kept\r\n", 5);
  for (const auto& [at, rows] : {std::pair{100, 30}, {130, 45}, {160, 60}, {190, 50}}) {
    vm.ResizeAt(at, rows);
  }
  vm.Key(vpc::kKeyF5, 400);
  for (const auto& [at, rows] : {std::pair{500, 40}, {550, 50}}) vm.ResizeAt(at, rows);
  vm.ResizeAt(800, 43);
  std::vector<Fit> fits;
  RecordFits(vm, fits);
  Run({}, 1000);
  std::vector<Fit> got;
  for (const Fit& f : fits) {
    if (f.at > 5) got.push_back(f);
  }
  const std::vector<Fit> want = {
      {190 + kSettle, 50, {"kept"}, 1, 2},
      {400, 50, {}, 1, 1},                  // F5 clears the window
      {800 + kSettle, 43, {"kept"}, 1, 2},  // laid out again: the transcript's lines come back
  };
  EXPECT_EQ(got, want);
}

// A resize while a command has the screen (here the "not found" dialogue, waiting for Esc) is
// laid out when the command has ended, and what the board sent meanwhile follows in order.
TEST_F(MainLoopTest, ResizeDuringACommandIsLaidOutAfterIt) {
  vpc::ScratchDir dir;
  vm.tall_rows = 25;
  vm.stdin_text = "absent\n";
  vm.Key(CharKey(' '));
  vm.Arrive("before\r\n", 5);
  vm.Key(vpc::kKeyF4, 10);
  vm.ResizeAt(50, 50);
  vm.Arrive("during\r\n", 80);
  vm.Key(CharKey('x'), 300);
  vm.Key(vpc::kKeyEsc, 400);
  std::vector<int> lines_in_dialogue;
  vm.on_read_key = [&] {
    if (vm.now >= 10 && vm.now < 400) lines_in_dialogue.push_back(vpc::ProgramScreen().Lines());
  };
  std::vector<Fit> fits;
  RecordFits(vm, fits);
  Run({}, 600);
  ASSERT_FALSE(lines_in_dialogue.empty());
  for (const int lines : lines_in_dialogue) EXPECT_EQ(lines, 25) << "while the dialogue waits";
  std::vector<Fit> got;
  for (const Fit& f : fits) {
    if (f.at > 5) got.push_back(f);
  }
  const std::vector<Fit> want = {{400, 50, {"before", "during"}, 1, 3}};
  EXPECT_EQ(got, want);
}

}  // namespace
