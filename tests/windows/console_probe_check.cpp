// The Windows console piece under wine, seen from a Linux terminal: console_probe.exe run by wine
// in a pseudo-terminal read through libvterm, its cells and colours checked, keys typed as an
// xterm sends them and the BIOS codes it read compared. Run with the wine end-to-end tests, or by
// hand with the probe in TOLVANE_CONSOLE_PROBE and a prefix in WINEPREFIX
// (doc/windows-console-notes.md).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/expect_screen.h"
#include "support/files.h"
#include "support/terminal_session.h"

namespace {

// The PC colours as the 16 terminal colours wine draws them in (blue and red swap places).
std::string Ansi(int pc) {
  constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return "idx:" + std::to_string((pc & 8) | kPcToAnsi[pc & 7]);
}

class WineConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    probe_ = std::getenv("TOLVANE_CONSOLE_PROBE");
#ifdef CONSOLE_PROBE_EXE
    // Registered with the wine end-to-end tests: the probe beside their tolvane.exe, their prefix.
    if (probe_ == nullptr) {
      probe_ = CONSOLE_PROBE_EXE;
      setenv("WINEPREFIX", CONSOLE_PROBE_PREFIX, 0);
    }
#endif
    if (probe_ == nullptr || std::getenv("WINEPREFIX") == nullptr) {
      GTEST_SKIP() << "TOLVANE_CONSOLE_PROBE and WINEPREFIX name the probe and the wine prefix";
    }
    ASSERT_EQ(access(probe_, R_OK), 0) << "no " << probe_ << ": build the Windows build's tests";
  }

  // Runs the probe in a terminal of this size (wine's console takes the terminal's size at its
  // start) until it has drawn its screen.
  void Start(int rows = 25, int cols = 80) {
    log_ = dir_.File("probe" + std::to_string(++runs_) + ".log");
    support::SessionOptions options;
    options.rows = rows;
    options.cols = cols;
    options.argv = {"/usr/bin/wine", probe_, log_};
    options.env = {{"WINEDEBUG", "-all"}, {"TERM", "xterm"}};
    session_ = std::make_unique<support::TerminalSession>(options);
    ASSERT_TRUE(WaitLog("ready\n")) << support::ReadFile(log_);
    ASSERT_TRUE(session_->WaitForText(0, "TOLVANE console probe")) << session_->Screen();
  }

  void TearDown() override {
    if (session_ != nullptr && !session_->Exited()) session_->Stop("\x1bq", 5000);
  }

  bool WaitLog(const std::string& text) {
    return session_->PumpUntil(
        [&] { return support::ReadFile(log_).find(text) != std::string::npos; });
  }

  // What the probe read for `keys`: its log lines on keys and characters without a PC form,
  // up to the 'z' sent behind them as a marker. When something is to be read, the marker waits
  // for it, so that a lone Esc is not taken with the marker as Alt+z.
  std::string Typed(const std::string& keys, bool reads_something) {
    const size_t from = support::ReadFile(log_).size();
    session_->Send(keys);
    if (reads_something) {
      session_->PumpUntil([&] {
        const std::string log = support::ReadFile(log_);
        return log.find("key ", from) != std::string::npos ||
               log.find("no pc form", from) != std::string::npos;
      });
    }
    session_->Send("z");
    std::string got;
    session_->PumpUntil([&] {
      const std::string log = support::ReadFile(log_);
      const size_t end = log.find("key 2C7A\n", from);
      if (end == std::string::npos) return false;
      got.clear();
      size_t at = from;
      while (at < end) {
        const size_t eol = log.find('\n', at);
        const std::string line = log.substr(at, eol - at);
        if (line.rfind("key ", 0) == 0 || line.rfind("no pc form", 0) == 0) got += line + "; ";
        at = eol + 1;
      }
      return true;
    });
    return got;
  }

  // The glyph of one cell (1-based), as UTF-8.
  std::string CellText(int row, int col) const {
    const std::string line = session_->Row(row);
    size_t at = 0;
    for (int c = 1; c < col && at < line.size(); ++c) {
      ++at;
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    }
    size_t end = at + 1;
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) ++end;
    return line.substr(at, end - at);
  }

  const char* probe_ = nullptr;
  int runs_ = 0;
  support::TempDir dir_{"wine-console"};
  std::string log_;
  std::unique_ptr<support::TerminalSession> session_;
};

TEST_F(WineConsole, TheCellsShowTheGlyphsAndColoursOfTheConsole) {
  Start();
  struct Case {
    int row, col;
    const char* glyph;
    int fg, bg;  // PC colours
  };
  const Case cases[] = {
      {1, 1, "╔", 14, 1}, {1, 2, "═", 14, 1},  {1, 40, "╗", 14, 1},  {2, 1, "║", 14, 1},
      {2, 3, "T", 15, 1}, {3, 40, "╝", 14, 1}, {5, 1, "░", 8, 4},    {5, 2, "▒", 9, 4},
      {5, 3, "▓", 10, 4}, {5, 4, "█", 11, 4},  {5, 5, "☺", 12, 4},   {5, 6, "►", 13, 4},
      {5, 7, "⌂", 14, 4}, {5, 8, "ß", 15, 4},  {25, 80, "█", 14, 4},  // the bottom-right cell,
                                                                      // drawn without scrolling the
                                                                      // screen
  };
  // Wine's console paints the cells in more than one piece: all of them are waited for.
  support::ExpectScreen(*session_, [&] {
    for (const Case& c : cases) {
      EXPECT_EQ(CellText(c.row, c.col), c.glyph) << "row " << c.row << " col " << c.col;
      const support::CellColors colors = session_->Colors(c.row, c.col);
      EXPECT_EQ(colors.fg, Ansi(c.fg)) << "row " << c.row << " col " << c.col;
      EXPECT_EQ(colors.bg, Ansi(c.bg)) << "row " << c.row << " col " << c.col;
    }
    EXPECT_EQ(session_->Column(1, "╔══"), 1);
    EXPECT_EQ(session_->Column(2, "TOLVANE console probe"), 3);
    EXPECT_EQ(session_->Column(5, "░▒▓█☺►⌂ß"), 1);
    EXPECT_EQ(session_->Column(25, "█"), 80);
    EXPECT_EQ(session_->Row(4), std::string(80, ' '));
  });
}

TEST_F(WineConsole, KeysTypedInTheTerminalGiveTheBiosCodes) {
  Start();
  struct Case {
    const char* name;
    std::string keys;  // as an xterm sends them
    std::string read;  // what the probe read
  };
  const Case cases[] = {
      {"F1", "\x1bOP", "key 3B00; "},
      {"F3", "\x1bOR", "key 3D00; "},
      {"F5", "\x1b[15~", "key 3F00; "},
      {"F10", "\x1b[21~", "key 4400; "},
      {"F12", "\x1b[24~", "key 8600; "},
      {"Shift+F3", "\x1b[1;2R", "key 5600; "},
      {"Ctrl+F3", "\x1b[1;5R", "key 6000; "},
      {"Alt+F3", "\x1b[1;3R", "key 6A00; "},
      {"Alt+F5", "\x1b[15;3~", "key 6C00; "},
      {"Alt+x", "\x1bx", "key 2D00; "},
      {"Alt+1",
       "\x1b"
       "1",
       "key 7800; "},
      {"Up", "\x1b[A", "key 4800; "},
      {"Alt+Up", "\x1b[1;3A", "key 9800; "},
      {"Ctrl+Left", "\x1b[1;5D", "key 7300; "},
      {"Home", "\x1b[H", "key 4700; "},
      {"End", "\x1b[F", "key 4F00; "},
      {"Home, application mode", "\x1bOH", "key 4700; "},
      {"End, application mode", "\x1bOF", "key 4F00; "},
      {"Ctrl+Home", "\x1b[1;5H", "key 7700; "},
      {"Ins", "\x1b[2~", "key 5200; "},
      {"Del", "\x1b[3~", "key 5300; "},
      {"PgUp", "\x1b[5~", "key 4900; "},
      {"PgDn", "\x1b[6~", "key 5100; "},
      {"Esc", "\x1b", "key 011B; "},
      {"Alt+Esc", "\x1b\x1b", "key 0100; "},
      {"Enter", "\r", "key 1C0D; "},
      {"Tab", "\t", "key 0F09; "},
      {"Shift+Tab", "\x1b[Z", "key 0F00; "},
      {"Backspace", "\x7f", "key 0E08; "},
      {"Alt+Backspace", "\x1b\x7f", "key 0E00; "},
      {"Ctrl+A", "\x01", "key 1E01; "},
      {"Ctrl+]", "\x1d", "key 1B1D; "},
      {"Ctrl+2", std::string(1, '\0'), "key 0300; "},
      {"letters", "aA", "key 1E61; key 1E41; "},
      {"e acute", "\xc3\xa9", "key 0082; "},
      {"sharp s", "\xc3\x9f", "key 00E1; "},
      {"euro sign", "\xe2\x82\xac", "no pc form 1; "},  // and the bell
      {"emoji", "\xf0\x9f\x98\x80", "no pc form 1; "},
      // wine turns these into key records without a key code or scan code: nothing to map.
      {"Home, rxvt", "\x1b[7~", ""},
      {"Home, VT220", "\x1b[1~", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Typed(c.keys, !c.read.empty()), c.read) << c.name;
  }
  // The row that shows the last key is drawn again as it changes; the bell reached the terminal.
  EXPECT_TRUE(session_->WaitForText(7, "key 2C7A")) << session_->Screen();
  EXPECT_NE(session_->Output().find('\a'), std::string::npos);
}

// A terminal of another size than the console's 80 x 25: with fewer rows the top row is left out
// (the console marks no row to go first), with more rows and columns the rest stays blank.
TEST_F(WineConsole, AWindowOfAnotherSizeShowsTheTopLeftAndBlanks) {
  struct Case {
    int rows, cols;
    int title_row;   // where the frame's second row, with the title, is shown
    int corner_row;  // where the console's bottom row is shown
  };
  const Case cases[] = {{24, 80, 1, 24}, {30, 100, 2, 25}, {25, 60, 2, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.cols));
    Start(c.rows, c.cols);
    support::ExpectScreen(*session_, [&] {
      EXPECT_EQ(session_->Column(c.title_row, "TOLVANE console probe"), 3);
      const int corner_col = c.cols < 80 ? c.cols : 80;
      EXPECT_EQ(CellText(c.corner_row, corner_col), c.cols < 80 ? " " : "█");
      for (int col = 81; col <= c.cols; ++col) EXPECT_EQ(CellText(c.corner_row, col), " ");
      for (int r = 26; r <= c.rows; ++r) {
        EXPECT_EQ(session_->Row(r), std::string(static_cast<size_t>(c.cols), ' ')) << r;
      }
    });
    session_->Stop("\x1bq", 5000);
  }
}

TEST_F(WineConsole, AltQEndsTheProbeThroughRestore) {
  Start();
  session_->Send("\x1bq");
  ASSERT_TRUE(session_->WaitExit());
  EXPECT_TRUE(WIFEXITED(session_->ExitStatus()) && WEXITSTATUS(session_->ExitStatus()) == 0);
  const std::string log = support::ReadFile(log_);
  EXPECT_NE(log.find("key 1000\nrestored\n"), std::string::npos) << log;
  // The console's own screen buffer is shown again, with what it held before and what standard
  // output wrote after.
  EXPECT_TRUE(session_->WaitForText(1, "before the probe")) << session_->Screen();
  EXPECT_TRUE(session_->WaitForText(2, "after the probe")) << session_->Screen();
  support::ExpectScreen(*session_,
                        [&] { EXPECT_EQ(session_->Column(2, "TOLVANE console probe"), 0); });
}

}  // namespace
