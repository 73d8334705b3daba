// Start-up as the user sees it: report, help, main screen layout and colours, special starts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "session.h"
#include "support/silent_resolver.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

// What the terminal's environment says about colours.
enum class Colours {
  kXterm256,   // TERM=xterm-256color, as the sessions start
  kTruecolor,  // and COLORTERM=truecolor
  kXterm16,    // TERM=xterm
  kNoColor,    // and NO_COLOR=1
};

struct LayoutCase {
  const char* name;
  int rows, cols;
  std::vector<std::string> args;
  Colours colours;
  // The report's two lines of settings.
  const char* settings_line;
  const char* format_line;
  int lines;          // the main screen's height
  CellColors bar;     // title and legend
  CellColors window;  // the terminal window's text
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Report, help, then the main screen with the board's answer to the "h" sent at start-up.
TEST_P(LayoutTest, ReportHelpAndMainScreen) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  SessionOptions options = Terminal(UnderSim({}, c.args), dir.Path(), c.rows, c.cols);
  options.truecolor = c.colours == Colours::kTruecolor;
  if (c.colours == Colours::kXterm16) options.env.emplace_back("TERM", "xterm");
  if (c.colours == Colours::kNoColor) options.env.emplace_back("NO_COLOR", "1");
  Session session(options);

  ASSERT_TRUE(session.WaitForText(0, kHelpPrompt)) << session.Screen();
  // The report and help fill the first 25 rows exactly, whatever the terminal's size.
  ExpectScreen(session, [&] {
    EXPECT_EQ(session.Row(1).rfind("TOLVANE V2.2 ", 0), 0u) << session.Row(1);
    EXPECT_EQ(Trimmed(session.Row(2)), "For Hardware-Specific Applications");
    EXPECT_EQ(Trimmed(session.Row(3)), "Currently Selected Options:");
    EXPECT_EQ(Trimmed(session.Row(4)), c.settings_line);
    EXPECT_EQ(Trimmed(session.Row(5)), c.format_line);
    EXPECT_EQ(Trimmed(session.Row(6)), "");
    EXPECT_EQ(Trimmed(session.Row(7)), "");
    for (size_t i = 0; i < kHelpRows.size(); ++i) {
      EXPECT_EQ(Trimmed(session.Row(static_cast<int>(8 + i))), kHelpRows[i]) << "row " << 8 + i;
    }
  });

  session.Send(" ");
  ASSERT_TRUE(session.WaitForText(c.lines, kPlainLegend)) << session.Screen();
  ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();

  ExpectScreen(session, [&] {
    EXPECT_EQ(session.Column(1, kTitle), 17) << session.Row(1);
    EXPECT_EQ(Trimmed(session.Row(1)), std::string(16, ' ') + kTitle);
    EXPECT_EQ(Trimmed(session.Row(2)), "");
    EXPECT_EQ(Trimmed(session.Row(c.lines - 1)), "") << "prompt row";
    EXPECT_EQ(Trimmed(session.Row(c.lines)), kPlainLegend);
    for (int col : {1, 17, 80}) {
      EXPECT_EQ(session.Colors(1, col).fg, c.bar.fg) << "title, column " << col;
      EXPECT_EQ(session.Colors(1, col).bg, c.bar.bg) << "title, column " << col;
      EXPECT_EQ(session.Colors(c.lines, col).bg, c.bar.bg) << "legend, column " << col;
    }
    EXPECT_EQ(session.Colors(c.lines, 1).fg, c.bar.fg) << "legend";
    for (int row : {2, 3, c.lines - 2, c.lines - 1}) {
      EXPECT_EQ(session.Colors(row, 80).bg, c.window.bg) << "row " << row;
    }

    // The board's answer sits inside the window, in the window's colours.
    int answer_row = 0;
    for (int row = 1; row <= c.rows && answer_row == 0; ++row) {
      if (session.Column(row, kMonitorHelp) != 0) answer_row = row;
    }
    EXPECT_GE(answer_row, 3);
    EXPECT_LE(answer_row, c.lines - 2);
    const int answer_col = session.Column(answer_row, kMonitorHelp);
    EXPECT_EQ(session.Colors(answer_row, answer_col).fg, c.window.fg);
    EXPECT_EQ(session.Colors(answer_row, answer_col).bg, c.window.bg);
  });

  QuitAndExpectRestored(session);
}

const CellColors kBar16 = {"idx:11", "idx:8"};     // bright yellow on dark grey
const CellColors kWindow16 = {"idx:15", "idx:4"};  // bright white on blue (ANSI order)
// The 256-colour palette's nearest entries: #FFFF5F on #A8A8A8, #FFFFFF on #0000AF.
const CellColors kBar256 = {"idx:227", "idx:248"};
const CellColors kWindow256 = {"idx:231", "idx:19"};
// Monochrome: black (#000000) on #A8A8A8, white on black.
const CellColors kBarMono256 = {"idx:16", "idx:248"};
const CellColors kWindowMono256 = {"idx:231", "idx:16"};
constexpr char kMonoSettings[] = " Serial Port 2  Monocrome display,  EGA43/VGA50 line mode";
const CellColors kBarRgb = {"rgb:FFFF55", "rgb:AAAAAA"};
const CellColors kWindowRgb = {"rgb:FFFFFF", "rgb:0000AA"};
constexpr char kDefaultSettings[] = " Serial Port 2  Color display,  EGA43/VGA50 line mode";
constexpr char kDefaultFormat[] = " 8 Data Bits,  1 Stop Bit,  No Parity,  9600 Baud";

INSTANTIATE_TEST_SUITE_P(
    Terminals, LayoutTest,
    ::testing::Values(LayoutCase{"Rows25",
                                 25,
                                 80,
                                 {},
                                 Colours::kXterm256,
                                 kDefaultSettings,
                                 kDefaultFormat,
                                 25,
                                 kBar256,
                                 kWindow256},
                      LayoutCase{"Rows50",
                                 50,
                                 80,
                                 {},
                                 Colours::kXterm256,
                                 kDefaultSettings,
                                 kDefaultFormat,
                                 50,
                                 kBar256,
                                 kWindow256},
                      LayoutCase{"Rows50Truecolor",
                                 50,
                                 80,
                                 {},
                                 Colours::kTruecolor,
                                 kDefaultSettings,
                                 kDefaultFormat,
                                 50,
                                 kBarRgb,
                                 kWindowRgb},
                      LayoutCase{"Rows25Ansi16",
                                 25,
                                 80,
                                 {},
                                 Colours::kXterm16,
                                 kDefaultSettings,
                                 kDefaultFormat,
                                 25,
                                 kBar16,
                                 kWindow16},
                      // NO_COLOR gives what /l gives, report included.
                      LayoutCase{"Rows25NoColor",
                                 25,
                                 80,
                                 {},
                                 Colours::kNoColor,
                                 kMonoSettings,
                                 kDefaultFormat,
                                 25,
                                 kBarMono256,
                                 kWindowMono256},
                      // 40 rows are not enough for the tall mode: 25 lines in the top left corner.
                      LayoutCase{"Rows40Cols100",
                                 40,
                                 100,
                                 {},
                                 Colours::kXterm256,
                                 kDefaultSettings,
                                 kDefaultFormat,
                                 25,
                                 kBar256,
                                 kWindow256},
                      // The help screen's own example plus 25 lines and monochrome, in a tall
                      // terminal: black on light grey bars, white on black window.
                      LayoutCase{"Rows50Options",
                                 50,
                                 80,
                                 {"/b=4800", "/c=1", "/v", "/l"},
                                 Colours::kXterm256,
                                 " Serial Port 1  Monocrome display,  25 lines by 80 characters",
                                 " 8 Data Bits,  1 Stop Bit,  No Parity,  4800 Baud",
                                 25,
                                 kBarMono256,
                                 kWindowMono256}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
      return std::string(param.param.name);
    });

// A terminal smaller than the screen shows what fits, without wrapping or scrolling, and keeps
// the bottom rows (the prompt line and the legend) in view; once the window is made large enough
// the whole screen is there.
TEST(StartupTest, SmallTerminalThenEnlarged) {
  TempDir dir;
  Session session(Terminal(UnderSim({}), dir.Path(), 20, 60));
  ASSERT_TRUE(session.WaitForText(20, std::string(kHelpPrompt).substr(0, 28))) << session.Screen();
  EXPECT_NE(session.Screen().find("/v         CGA 25 lines"), std::string::npos)
      << session.Screen();
  session.Send(" ");
  // 25 rows on 20: the blank row under the title and the four top rows are left out.
  ASSERT_TRUE(session.WaitForText(20, std::string(kPlainLegend).substr(0, 60))) << session.Screen();
  EXPECT_EQ(session.Screen().find(std::string(kTitle).substr(0, 20)), std::string::npos);

  session.Resize(25, 80);
  ASSERT_TRUE(session.WaitForText(25, kPlainLegend)) << session.Screen();
  ExpectScreen(session, [&] {
    EXPECT_EQ(session.Column(1, kTitle), 17);
    EXPECT_EQ(Trimmed(session.Row(2)), "");
    EXPECT_EQ(Trimmed(session.Row(4)), kMonitorHelp);
  });
  QuitAndExpectRestored(session);
}

// How long a resize has to hold still before the program lays its screen out again.
constexpr double kResizeSettleMs = 100;

// A terminal resized after the start: once the size holds still the screen is laid out anew for
// the terminal's height, the title on top and the legend at the bottom, with the board's text
// kept in the window and the cursor where the board's output goes on. F5 then draws the screen
// anew with the window clear.
TEST(StartupTest, ScreenFollowsAResizedTerminal) {
  struct Case {
    const char* name;
    int rows_at_start;
    std::vector<int> rows_later;
  };
  const Case cases[] = {
      {"Grown from 25 to 50 and back", 25, {50, 25}},
      {"Shrunk from 50 to 25", 50, {25}},
      {"Grown from 24 to 50", 24, {50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Session session(Terminal(UnderSim({}), dir.Path(), c.rows_at_start, 80));
    ASSERT_TRUE(PassHelpScreen(session));
    ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();
    session.WaitQuiet(200, kPatienceMs);  // the whole answer, not only its first line

    int rows = c.rows_at_start;
    for (const int rows_later : c.rows_later) {
      SCOPED_TRACE(rows_later);
      rows = rows_later;
      const double resized_at = support::NowMs();
      session.Resize(rows, 80);
      // The board's echo of the "h" sent at the start on row 3, its answer below, its prompt on
      // row 11, as they came in.
      ASSERT_TRUE(session.PumpUntil([&] {
        return Trimmed(session.Row(rows)) == kPlainLegend && session.Column(1, kTitle) == 17 &&
               Trimmed(session.Row(3)) == "h" && Trimmed(session.Row(4)) == kMonitorHelp &&
               Trimmed(session.Row(11)) == ">";
      })) << session.Screen();
      EXPECT_GE(support::NowMs() - resized_at, kResizeSettleMs);
      ExpectScreen(session, [&] {
        EXPECT_EQ(Trimmed(session.Row(2)), "");
        EXPECT_EQ(Trimmed(session.Row(rows - 1)), "") << "prompt row";
      });
    }
    // The board's echo goes on after its prompt.
    session.Send("x");
    EXPECT_TRUE(session.WaitForText(11, ">x")) << session.Screen();

    session.Send(kF5);
    ASSERT_TRUE(session.PumpUntil([&] {
      return session.Screen().find(kMonitorHelp) == std::string::npos;
    })) << session.Screen();
    ExpectScreen(session, [&] {
      EXPECT_EQ(Trimmed(session.Row(rows)), kPlainLegend);
      EXPECT_EQ(session.Column(1, kTitle), 17);
      for (int row = 2; row < rows; ++row) {
        EXPECT_EQ(Trimmed(session.Row(row)), "") << "row " << row;
      }
    });
    // The window is the rows between: text typed goes to the board, which echoes it on row 3.
    session.Send("y");
    EXPECT_TRUE(session.WaitForText(3, "y")) << session.Screen();
    QuitAndExpectRestored(session);
  }
}

// The usual 80x24 terminal: only the blank row under the title is left out, so the title, the
// whole window, the prompt line and the legend all show.
TEST(StartupTest, TwentyFourRowTerminalKeepsTheLegend) {
  TempDir dir;
  Session session(Terminal(UnderSim({}), dir.Path(), 24, 80));
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitForText(24, kPlainLegend)) << session.Screen();
  ASSERT_TRUE(session.WaitForText(3, kMonitorHelp)) << session.Screen();
  ExpectScreen(session, [&] { EXPECT_EQ(session.Column(1, kTitle), 17); });
  QuitAndExpectRestored(session);
}

// With standard output redirected the report and help go to the file, the screen stays blank,
// and the key wait still happens.
TEST(StartupTest, RedirectedStandardOutput) {
  TempDir dir;
  BackgroundSim board;
  SessionOptions options = Terminal({TOLVANE_BIN}, dir.Path());
  options.env = {{"TOLVANE_COM2", board.Device()}};
  options.stdout_path = dir.File("report.txt");
  Session session(options);

  ASSERT_TRUE(session.PumpUntil([&] {
    return ReadFile(options.stdout_path).find(kHelpPrompt) != std::string::npos;
  })) << ReadFile(options.stdout_path);
  const std::string report = ReadFile(options.stdout_path);
  EXPECT_EQ(report.rfind("TOLVANE V2.2 ", 0), 0u) << report;
  EXPECT_NE(report.find("\nFor Hardware-Specific Applications\nCurrently Selected Options: \n" +
                        std::string(kDefaultSettings) + "\n" + kDefaultFormat + "\n\n\n"),
            std::string::npos)
      << report;
  std::string help;
  for (const std::string& row : kHelpRows) help += row + "\n";
  help.pop_back();  // the key prompt ends the text without a line end
  // Two help rows end in blanks up to column 67.
  auto padded = [](std::string text, const std::string& row) {
    const size_t at = text.find(row + "\n");
    if (at != std::string::npos) text.insert(at + row.size(), std::string(67 - row.size(), ' '));
    return text;
  };
  help = padded(padded(help, kHelpRows[8]), kHelpRows[9]);
  EXPECT_EQ(report.substr(report.size() - std::min(report.size(), help.size())), help);

  // The program's own screen is up and empty.
  ExpectScreen(session, [&] {
    EXPECT_TRUE(session.AltScreen());
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(Trimmed(session.Row(row)), "") << "row " << row;
  });

  session.Send(" ");
  ASSERT_TRUE(session.WaitForText(1, kTitle)) << session.Screen();
  EXPECT_TRUE(session.WaitForText(25, kPlainLegend)) << session.Screen();
  QuitAndExpectRestored(session);
  // Nothing of the report reached the terminal, before the key or after it.
  for (const char* line : {"For Hardware-Specific Applications", "Currently Selected Options",
                           "To configure TOLVANE"}) {
    EXPECT_EQ(session.Output().find(line), std::string::npos) << line;
  }
}

// A network port whose host name never resolves (a name server that keeps silent, which the
// resolver would try for a minute): the look-up does not hold the keys, and Alt+Q during it quits
// the usual way, the terminal restored.
TEST(StartupTest, AltQQuitsWhileTheHostNameIsLookedUp) {
  TempDir dir;
  support::SilentResolver resolver(dir.Path());
  std::string why;
  if (!resolver.Usable(why)) GTEST_SKIP() << why;
  SessionOptions options = Terminal(resolver.Wrapped({TOLVANE_BIN}), dir.Path());
  options.env = {{"TOLVANE_COM2", "rfc2217://board.gantrybox.test:2217"}};
  Session session(options);
  // The help screen stays until the port is open; the key that passes it starts the look-up.
  ASSERT_TRUE(session.WaitForText(0, kHelpPrompt)) << session.Screen();
  session.Send(" ");
  ASSERT_TRUE(resolver.AwaitQuery(kPatienceMs)) << "the name was never looked up";
  QuitAndExpectRestored(session);
}

// A serial device that cannot be opened: after the help screen's key, a message naming the port,
// the device and the reason on standard error, exit status 1, and the terminal as it was.
TEST(StartupTest, DeviceThatCannotBeOpened) {
  TempDir dir;
  SessionOptions options = Terminal({TOLVANE_BIN}, dir.Path());
  options.env = {{"TOLVANE_COM2", "/nonexistent"}};
  options.stderr_path = dir.File("stderr.txt");
  Session session(options);

  ASSERT_TRUE(session.WaitForText(0, kHelpPrompt)) << session.Screen();
  session.Send(" ");
  ASSERT_TRUE(session.WaitExit()) << session.Screen();
  EXPECT_TRUE(WIFEXITED(session.ExitStatus()) && WEXITSTATUS(session.ExitStatus()) == 1)
      << "wait status " << session.ExitStatus();
  const std::string message = ReadFile(options.stderr_path);
  EXPECT_NE(message.find("serial port 2"), std::string::npos) << message;
  EXPECT_NE(message.find("/nonexistent"), std::string::npos) << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
  ExpectTerminalRestored(session);
}

}  // namespace
}  // namespace e2e
