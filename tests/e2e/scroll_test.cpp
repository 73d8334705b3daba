// Board text streaming into the window at line speed, at 25 and 50 lines: the terminal shows the
// newest lines in order, each once, however the frames fell between them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

// The simulator's flood lines: "flood 000123 ABC...", 64 bytes with the line end.
constexpr int kFloodLine = 64;

// The number of a flood line, -1 for any other row.
long FloodNumber(const std::string& row) {
  if (row.rfind("flood ", 0) != 0 || row.size() < 12) return -1;
  return std::strtol(row.substr(6, 6).c_str(), nullptr, 10);
}

TEST(ScrollTest, StreamedLinesShowInOrderAtEveryHeight) {
  struct Height {
    int rows;
    int lines;  // enough to scroll the window many times over
  };
  for (const Height& height : {Height{25, 47}, Height{50, 75}}) {
    SCOPED_TRACE(height.rows);
    TempDir dir;
    const std::string bytes = std::to_string(height.lines * kFloodLine);
    Session session(
        Terminal(UnderSim({"--real-speed", "--flood-on-help", bytes}), dir.Path(), height.rows));
    ASSERT_TRUE(PassHelpScreen(session));
    char last[32];
    std::snprintf(last, sizeof last, "flood %06d ", height.lines - 1);
    auto shows_last = [&] {
      for (int row = 1; row <= height.rows; ++row) {
        if (session.Row(row).rfind(last, 0) == 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(session.PumpUntil(shows_last, 20000)) << session.Screen();
    // Every flood row follows the one above it, and the window is full of them.
    ExpectScreen(session, [&] {
      long previous = -1;
      int flood_rows = 0;
      for (int row = 1; row <= height.rows; ++row) {
        const long number = FloodNumber(Trimmed(session.Row(row)));
        if (number < 0) continue;
        if (previous >= 0) {
          EXPECT_EQ(number, previous + 1) << "row " << row;
        }
        previous = number;
        ++flood_rows;
      }
      EXPECT_EQ(previous, height.lines - 1);
      EXPECT_GE(flood_rows, height.rows - 5);
    });
    QuitAndExpectRestored(session);
  }
}

}  // namespace
}  // namespace e2e
