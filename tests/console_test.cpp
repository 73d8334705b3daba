// The console model: attribute rules, windows, and the character-output rules.
#include "pc/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { con.Reset(0x07); }
  std::string Row(int row1) const {
    std::string s;
    for (int c = 0; c < pc::Console::kColumns; ++c)
      s.push_back(static_cast<char>(con.At(row1 - 1, c).glyph));
    return s;
  }
  pc::Console con;
};

TEST_F(ConsoleTest, AttributeRules) {
  struct Case {
    uint8_t start;
    bool foreground;
    int colour;
    uint8_t expected;
  };
  const Case cases[] = {
      {0x07, true, 15, 0x0F}, {0x1F, true, 14, 0x1E}, {0x70, true, 0x8E, 0xFE},
      {0xFE, true, 3, 0x73},  {0x0F, false, 1, 0x1F}, {0x07, false, 15, 0x77},
      {0x8F, false, 7, 0xFF}, {0x1F, false, 0, 0x0F},
  };
  for (const Case& c : cases) {
    con.TextMode(pc::TextModeId::kBw80, 25);  // sets the normal attribute
    con.TextColor(c.start & 0x8F);
    con.TextBackground((c.start >> 4) & 7);
    ASSERT_EQ(con.Attribute(), c.start);
    if (c.foreground) {
      con.TextColor(c.colour);
    } else {
      con.TextBackground(c.colour);
    }
    EXPECT_EQ(con.Attribute(), c.expected) << "start " << int(c.start) << " colour " << c.colour;
  }
}

TEST_F(ConsoleTest, OutputRulesInAWindow) {
  con.Window(1, 3, 80, 23);
  // Backspace over a glyph leaves the next glyph in its cell; zero and tab are glyphs.
  con.Write("\x41\x08\x42", 3);
  EXPECT_EQ(con.At(2, 0).glyph, 0x42);
  con.Write("\r\n\x00\x09", 4);
  EXPECT_EQ(con.At(3, 0).glyph, 0x00);
  EXPECT_EQ(con.At(3, 1).glyph, 0x09);
  EXPECT_EQ(con.WhereX(), 3);
  // Line feed keeps the column, carriage return keeps the row.
  con.PutCh('\n');
  EXPECT_EQ(con.WhereX(), 3);
  EXPECT_EQ(con.WhereY(), 3);
  con.PutCh('\r');
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 3);
  // Backspace in the first column stays; the bell rings and moves nothing.
  con.PutCh(0x08);
  con.PutCh(0x07);
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.TakeBells(), 1);
}

TEST_F(ConsoleTest, WrapAndScrollAtTheWindowEdges) {
  con.Window(1, 3, 80, 23);
  con.TextBackground(1);
  con.TextColor(15);
  con.GotoXY(1, 21);  // bottom row
  con.Puts("top?");
  // 80 glyphs on the bottom row: the last one scrolls the window at once.
  con.GotoXY(1, 21);
  for (int i = 0; i < 80; ++i) con.PutCh('x');
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 21);
  EXPECT_EQ(Row(22), std::string(80, 'x'));
  EXPECT_EQ(Row(23), std::string(80, ' '));
  EXPECT_EQ(con.At(22, 0).attr, 0x1F);
  // "\r\n" after a full line leaves one empty row below it.
  con.Puts("\r\n");
  EXPECT_EQ(Row(21), std::string(80, 'x'));
  EXPECT_EQ(Row(22), std::string(80, ' '));
  // Line feed on the bottom row scrolls and keeps the column.
  con.GotoXY(7, 21);
  con.PutCh('\n');
  EXPECT_EQ(con.WhereX(), 7);
  EXPECT_EQ(con.WhereY(), 21);
  // Rows outside the window never move.
  EXPECT_EQ(Row(24), std::string(80, ' '));
}

TEST_F(ConsoleTest, WindowAndCursorLimits) {
  con.Window(1, 3, 80, 23);
  con.GotoXY(5, 7);
  con.GotoXY(81, 1);  // outside: ignored
  con.GotoXY(1, 22);  // outside: ignored
  EXPECT_EQ(con.WhereX(), 5);
  EXPECT_EQ(con.WhereY(), 7);
  con.Window(1, 20, 80, 26);  // does not fit 25 rows: ignored, cursor stays
  EXPECT_EQ(con.WhereY(), 7);
  con.Window(10, 5, 20, 6);
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.CursorCol(), 9);
  EXPECT_EQ(con.CursorRow(), 4);
  con.Puts("abc");
  con.GotoXY(2, 1);
  con.ClrEol();
  EXPECT_EQ(Row(5).substr(9, 11), "a          ");
}

TEST_F(ConsoleTest, TextModesAndHeight) {
  struct Case {
    int tall_rows;
    int expected;
  };
  for (const Case c :
       {Case{25, 25}, Case{42, 25}, Case{43, 43}, Case{49, 43}, Case{50, 50}, Case{60, 50}}) {
    con.Reset(0x07);
    con.TextMode(pc::TextModeId::kTall, c.tall_rows);
    EXPECT_EQ(con.ScreenHeight(), c.expected) << c.tall_rows;
  }
  // A switch to mode 2 or 3 clears and gives 25 rows; a request for the mode in use changes
  // nothing.
  con.Puts("keep");
  con.TextMode(pc::TextModeId::kTall, 50);
  EXPECT_EQ(Row(1).substr(0, 4), "keep");
  con.TextMode(pc::TextModeId::kCo80, 50);
  EXPECT_EQ(con.ScreenHeight(), 25);
  EXPECT_EQ(Row(1).substr(0, 4), "    ");
}

TEST_F(ConsoleTest, FormattedOutputWritesZeroBytes) {
  con.Printf("[%c]%s", 0, "x");
  EXPECT_EQ(con.At(0, 0).glyph, '[');
  EXPECT_EQ(con.At(0, 1).glyph, 0x00);
  EXPECT_EQ(con.At(0, 2).glyph, ']');
  EXPECT_EQ(con.At(0, 3).glyph, 'x');
}

TEST_F(ConsoleTest, StandardOutputIgnoresTheWindow) {
  con.Window(1, 3, 80, 23);
  con.TextBackground(1);
  con.StdoutWrite("ab\ncd", 5);
  EXPECT_EQ(Row(3).substr(0, 2), "ab");
  EXPECT_EQ(Row(4).substr(0, 2), "cd");
  EXPECT_EQ(con.At(2, 0).attr, 0x07);  // the cell keeps its attribute
}

// Text written in one piece leaves the cells, the cursor, the bells, the scrolls and the generation
// that the same text leaves one character at a time, wherever the cursor stands.
TEST(ConsoleWriteTest, WrittenInOnePieceAsOneCharacterAtATime) {
  struct Case {
    const char* name;
    int left, top, right, bottom;
    int col, row;  // the cursor, 1-based absolute
    std::string text;
  };
  const std::string run(300, 'q');
  const Case cases[] = {
      {"WholeScreen", 1, 1, 80, 25, 1, 1, run + "\r\n" + run},
      {"NarrowWindow", 21, 4, 30, 9, 21, 4, "ab\r\ncd\bX\a\n\r" + run + std::string("\0z", 2)},
      {"OneBeforeTheRightEdge", 21, 4, 30, 9, 29, 9, run.substr(0, 25)},
      {"LastColumnOnly", 80, 2, 80, 5, 80, 2, run.substr(0, 17) + "\r\n"},
      {"CursorBelowTheWindow", 5, 3, 60, 8, 10, 20, run},
      {"CursorAboveTheWindow", 5, 12, 60, 20, 7, 2, run},
      {"CursorLeftOfTheWindow", 30, 5, 60, 9, 2, 6, run},
      {"CursorRightOfTheWindow", 10, 5, 40, 9, 70, 6, run},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Console whole, single;
    for (pc::Console* con : {&whole, &single}) {
      con->Reset(0x07);
      con->RestorePen({c.left, c.top, c.right, c.bottom, c.col, c.row, 0x1A});
    }
    whole.Write(c.text.data(), c.text.size());
    for (char ch : c.text) single.PutCh(static_cast<uint8_t>(ch));
    for (int r = 0; r < whole.ScreenHeight(); ++r) {
      for (int col = 0; col < pc::Console::kColumns; ++col) {
        ASSERT_EQ(whole.At(r, col), single.At(r, col)) << "row " << r << " column " << col;
      }
    }
    EXPECT_EQ(whole.CursorRow(), single.CursorRow());
    EXPECT_EQ(whole.CursorCol(), single.CursorCol());
    EXPECT_EQ(whole.TakeBells(), single.TakeBells());
    EXPECT_EQ(whole.ScrollSerial(), single.ScrollSerial());
    EXPECT_EQ(whole.Generation(), single.Generation());
  }
}

}  // namespace
