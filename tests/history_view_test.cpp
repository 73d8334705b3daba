// The history view under a virtual PC: its rows and prompt at 25 and 50 lines, paging, the live
// window going on behind it, and the keys that leave it going nowhere else.
#include "screen/history_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "screen/transcript.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using vpc::CharKey;
using vpc::Trimmed;

struct Shown {
  std::string first_row;  // the terminal window's top and bottom rows
  std::string last_row;
  std::string prompt;
};

std::string Prompt(unsigned from, unsigned to, unsigned of) {
  char text[100];
  std::snprintf(text, sizeof text, screen::kHistoryPrompt, from, to, of);
  return text;
}

struct PageCase {
  const char* name;
  int tall_rows;
  std::vector<Shown> after_each_key;  // PgUp, late output, PgUp, PgDn, Home, 'x', End
};

// Sixty numbered lines, then the keys one by one; "late" arrives while the view is shown.
std::vector<Shown> RunPaging(int tall_rows, std::string* wire, uint8_t* prompt_attr) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  vm.tall_rows = tall_rows;
  std::string lines;
  for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
  vm.Key(CharKey(' '));
  vm.Arrive(lines, 5);
  vm.Key(screen::kKeyPgUp, 10);
  vm.Arrive("late\r\n", 15);
  vm.Key(screen::kKeyPgUp, 20);
  vm.Key(screen::kKeyPgDn, 30);
  vm.Key(screen::kKeyHome, 40);
  vm.Key(CharKey('x'), 50);
  vm.Key(screen::kKeyPgUp, 60);
  vm.Key(screen::kKeyEnd, 70);
  vm.Key(vpc::kKeyAltQ, 80);
  std::vector<Shown> shown;
  uint64_t last_time = 0;
  vm.on_idle = [&] {
    if (vm.now < 10 || vm.now == last_time) return;
    last_time = vm.now;
    const std::vector<std::string> rows = vpc::TerminalRows();
    shown.push_back({rows.front(), rows.back(), vpc::PromptRow()});
    *prompt_attr = vpc::ScreenAttr(vpc::ProgramScreen().Lines() - 1, 1);
  };
  EXPECT_EQ(vpc::RunProgram({}), 0);
  *wire = vm.WireTrace();
  return shown;
}

TEST(HistoryView, PagesThroughTheWindowsTranscriptAndLeavesTheLiveWindowGoingOn) {
  const PageCase cases[] = {
      {"TwentyFiveLines",
       50 - 25,  // a display of 25 rows
       {
           {"line 20", "line 40", Trimmed(Prompt(20, 40, 61))},  // PgUp: the page above
           {"line 20", "line 40", Trimmed(Prompt(20, 40, 62))},  // output: the view stays
           {"line 1", "line 21", Trimmed(Prompt(1, 21, 62))},    // PgUp: the oldest page
           {"line 22", "line 42", Trimmed(Prompt(22, 42, 62))},  // PgDn
           {"line 1", "line 21", Trimmed(Prompt(1, 21, 62))},    // Home
           {"line 42", "", ""},                                  // 'x': back to the live window
           {"line 21", "line 41", Trimmed(Prompt(21, 41, 62))},  // PgUp
           {"line 42", "", ""},                                  // End
       }},
      {"FiftyLines",
       50,
       {
           {"line 1", "line 46", Trimmed(Prompt(1, 46, 61))},
           {"line 1", "line 46", Trimmed(Prompt(1, 46, 62))},
           {"line 1", "line 46", Trimmed(Prompt(1, 46, 62))},
           {"line 17", "", Trimmed(Prompt(17, 62, 62))},  // the newest page: the live window's
           {"line 1", "line 46", Trimmed(Prompt(1, 46, 62))},
           {"line 17", "", ""},
           {"line 1", "line 46", Trimmed(Prompt(1, 46, 62))},
           {"line 17", "", ""},
       }},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string wire;
    uint8_t prompt_attr = 0;
    const std::vector<Shown> shown = RunPaging(c.tall_rows, &wire, &prompt_attr);
    ASSERT_EQ(shown.size(), c.after_each_key.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(shown[i].first_row, c.after_each_key[i].first_row);
      EXPECT_EQ(shown[i].last_row, c.after_each_key[i].last_row);
      EXPECT_EQ(shown[i].prompt, c.after_each_key[i].prompt);
    }
    // Keys that paged or left the view went nowhere: only the greeting went out.
    EXPECT_EQ(wire, "68 0D");
    EXPECT_EQ(prompt_attr, 0x17);  // the blank prompt line of the live screen, as before
  }
}

TEST(HistoryView, PromptFitsTheLineWithTheLargestNumbers) {
  const std::string text = Prompt(10001, 10001, 10001);
  EXPECT_LT(text.size(), 80u);  // a glyph in column 80 would scroll the one-row window
}

TEST(HistoryView, PromptColoursAndMonochrome) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    uint8_t window_attr;
    uint8_t prompt_attr;
  };
  const Case cases[] = {{"Colour", {}, 0x1F, 0x1E}, {"Monochrome", {"/l"}, 0x0F, 0x0F}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    vpc::VirtualMachine vm;
    vm.Key(CharKey(' '));
    vm.Arrive("old\r\n", 5);
    vm.Key(screen::kKeyHome, 10);
    vm.Key(vpc::kKeyAltQ, 20);  // leaves the view only
    vm.Key(vpc::kKeyAltQ, 30);
    uint8_t window_attr = 0, prompt_attr = 0;
    std::string top;
    vm.on_idle = [&] {
      if (!vpc::ProgramSession()->History().Shown()) return;
      top = Trimmed(vpc::ScreenRow(3));
      window_attr = vpc::ScreenAttr(3, 1);
      prompt_attr = vpc::ScreenAttr(vpc::ProgramScreen().Lines() - 1, 1);
    };
    EXPECT_EQ(vpc::RunProgram(c.args), 0);
    EXPECT_EQ(top, "old");
    EXPECT_EQ(window_attr, c.window_attr);
    EXPECT_EQ(prompt_attr, c.prompt_attr);
  }
}

// The view shows no cursor; leaving it (by any key) brings the cursor back where the live
// window's output goes on.
TEST(HistoryView, CursorIsHiddenWhileShown) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  vm.Key(CharKey(' '));
  vm.Arrive("kept\r\nnext", 5);
  vm.Key(screen::kKeyPgUp, 10);
  vm.Arrive(" more", 15);  // output behind the view moves the cursor
  vm.Key(screen::kKeyPgDn, 20);
  vm.Key(CharKey('x'), 30);  // leaves the view
  vm.Key(screen::kKeyHome, 40);
  vm.Key(screen::kKeyEnd, 50);  // leaves it again
  vm.Key(vpc::kKeyAltQ, 60);
  std::vector<std::pair<uint64_t, bool>> seen;
  int row_after = 0, col_after = 0;
  vm.on_idle = [&] {
    if (vm.now < 10 || (!seen.empty() && seen.back().first == vm.now)) return;
    seen.push_back({vm.now, pc::TheConsole().CursorVisible()});
    row_after = pc::TheConsole().CursorRow();
    col_after = pc::TheConsole().CursorCol();
  };
  EXPECT_EQ(vpc::RunProgram({}), 0);
  const std::vector<std::pair<uint64_t, bool>> want = {{10, false}, {15, false}, {20, false},
                                                       {30, true},  {40, false}, {50, true}};
  EXPECT_EQ(seen, want);
  // Row 4 of the screen, after "next more".
  EXPECT_EQ(row_after, 3);
  EXPECT_EQ(col_after, 9);
}

// A resize while the view is shown lays the screen out again behind it: the view stays, now as
// tall as the new window, over the same lines; leaving it shows the live window laid out anew.
// Laying out writes nothing into the transcript: it still holds the same lines.
TEST(HistoryView, ResizeWhileShownKeepsTheView) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  vm.tall_rows = 25;
  std::string lines;
  for (int i = 1; i <= 60; ++i) lines += "line " + std::to_string(i) + "\r\n";
  vm.Key(CharKey(' '));
  vm.Arrive(lines, 5);
  vm.Key(screen::kKeyHome, 10);
  vm.ResizeAt(20, 50);
  vm.Key(screen::kKeyEnd, 500);
  vm.Key(vpc::kKeyAltQ, 600);
  std::vector<Shown> shown;
  std::vector<bool> cursor;
  vm.on_idle = [&] {
    if (vm.now < 10) return;
    const std::vector<std::string> rows = vpc::TerminalRows();
    const Shown now{rows.front(), rows.back(), vpc::PromptRow()};
    if (!shown.empty() && shown.back().first_row == now.first_row &&
        shown.back().last_row == now.last_row && shown.back().prompt == now.prompt) {
      return;
    }
    shown.push_back(now);
    cursor.push_back(pc::TheConsole().CursorVisible());
  };
  uint64_t transcript_current = 0;
  EXPECT_EQ(vpc::RunProgram({}, nullptr,
                            [&](frame::Session& session) {
                              transcript_current = session.Screen().Transcript().Current();
                            }),
            0);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].first_row, "line 1");
  EXPECT_EQ(shown[0].last_row, "line 21");
  EXPECT_EQ(shown[0].prompt, Trimmed(Prompt(1, 21, 61)));
  EXPECT_EQ(shown[1].first_row, "line 1");  // 50 lines: the view is 46 rows tall
  EXPECT_EQ(shown[1].last_row, "line 46");
  EXPECT_EQ(shown[1].prompt, Trimmed(Prompt(1, 46, 61)));
  EXPECT_EQ(shown[2].first_row, "line 16");  // the live window, laid out for 50 lines
  EXPECT_EQ(shown[2].last_row, "");
  EXPECT_EQ(shown[2].prompt, "");
  EXPECT_EQ(cursor, std::vector<bool>({false, false, true}));
  EXPECT_EQ(transcript_current, 60u);
}

// A function key in the view only leaves it: F5 does not clear the window.
TEST(HistoryView, FunctionKeyInTheViewOnlyLeavesIt) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  vm.Key(CharKey(' '));
  vm.Arrive("kept\r\n", 5);
  vm.Key(screen::kKeyPgUp, 10);
  vm.Key(vpc::kKeyF5, 20);
  vm.Key(vpc::kKeyAltQ, 30);
  std::string row_after;
  vm.on_idle = [&] {
    if (vm.now >= 20) row_after = Trimmed(vpc::ScreenRow(3));
  };
  EXPECT_EQ(vpc::RunProgram({}), 0);
  EXPECT_EQ(row_after, "kept");
}

}  // namespace
