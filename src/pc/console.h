// The text console model: an 80-column cell grid with windows, a cursor and the PC attribute rules.
#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pc/owned_hook.h"

namespace pc {

// The text of a format and its arguments, zero bytes included, whatever its length.
std::string Format(const char* format, va_list args);

struct Cell {
  uint8_t glyph = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// Text modes as the PC video BIOS numbers them; kTall is the 80-column mode with the 8x8 font.
enum class TextModeId : int { kBw80 = 2, kCo80 = 3, kTall = 64 };

// How readily a row of the console is left out when the display has fewer rows than the console.
// Rows are left out kFirstWhenBlank (while blank) first, then kInTurn, then kLast, each group from
// the top. A kFirstWhenBlank row that is not blank goes in turn.
enum class RowDrop : uint8_t { kInTurn, kFirstWhenBlank, kLast };

// The characters the output rules act on instead of writing them: bell, backspace, line feed and
// carriage return.
constexpr bool IsOutputControl(uint8_t c) {
  return c < 14 && ((0x2580u >> c) & 1u) != 0;
}

// Told of every character PutCh and Write are given, before they are applied, a run at a time, with
// the rows of the window they are written into (1-based absolute): a record of what a window
// showed can follow the output.
using PutTap = std::function<void(const char* text, size_t n, int window_top, int window_bottom)>;
// Scrolls of one rectangle of the console by one row each, one after the other: rows and columns
// 0-based absolute and inclusive, the attribute of the blank row brought in at the bottom.
struct ScrollRun {
  uint64_t first = 0;  // serial number of its first scroll (the first scroll of all is 1)
  int count = 0;
  int top = 0, bottom = 0, left = 0, right = 0;
  uint8_t attr = 0;
};

// Pure model, no I/O: the program and the tests use the same one. Coordinates given to and taken
// from the window operations are 1-based and window-relative; cell access is 0-based and absolute.
class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kMaxRows = 50;

  // Starts over with a 25-row colour text screen full of blanks in `normal_attr`; every row goes
  // in turn.
  void Reset(uint8_t normal_attr = 0x07);

  // Which rows the display leaves out first (`row` 0-based absolute). The marks are the program's
  // to set and stay through mode changes.
  void SetRowDrop(int row, RowDrop drop);
  void ClearRowDrops();
  RowDrop RowDropAt(int row) const { return row_drops_[static_cast<size_t>(row)]; }
  // True when the row holds only spaces and zero bytes.
  bool RowBlank(int row) const;

  // A mode request: a switch happens only when the mode differs; a switch to mode 2 or 3 gives 25
  // rows and clears the screen; the tall mode gives `tall_rows` (what the display can show). Every
  // request makes the whole screen the window and sets the normal attribute.
  void TextMode(TextModeId mode, int tall_rows);
  TextModeId Mode() const { return mode_; }
  int ScreenHeight() const { return rows_; }

  // A rectangle that does not fit the screen is ignored; otherwise the cursor goes to its top-left.
  void Window(int left, int top, int right, int bottom);
  void GotoXY(int x, int y);  // ignored outside the window
  int WhereX() const { return cur_col_ - left_ + 1; }
  int WhereY() const { return cur_row_ - top_ + 1; }

  // The window, the cursor and the attribute together: what drawing elsewhere on the screen for a
  // moment saves first and puts back after.
  struct Pen {
    int left, top, right, bottom, col, row;
    uint8_t attr;
  };
  Pen SavePen() const { return {left_, top_, right_, bottom_, cur_col_, cur_row_, attr_}; }
  void RestorePen(const Pen& pen);

  void TextColor(int c) { attr_ = static_cast<uint8_t>((attr_ & 0x70) | (c & 0x8F)); }
  void TextBackground(int c) { attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((c << 4) & 0x70)); }
  uint8_t Attribute() const { return attr_; }

  void ClrScr();
  void ClrEol();

  // One character through the output rules (bell, backspace, line feed, carriage return, glyph,
  // then wrap and scroll).
  void PutCh(uint8_t c);
  void Write(const char* text, size_t n);
  void Puts(const char* text);
  // The one tap told of every PutCh (empty: none), set by `owner`. It stays through Reset and
  // mode changes.
  void SetPutTap(PutTap tap, const void* owner) { put_tap_.Set(std::move(tap), owner); }
  // Lets go of the tap when `owner` set it (the owner goes).
  void DropPutTap(const void* owner) { put_tap_.Drop(owner); }
  // Formatted output; every character produced, a zero byte included, goes through PutCh.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void VPrintf(const char* format, va_list args);

  // Standard output on the screen: written at the hardware cursor over the whole screen, outside
  // the window and its colours; "\n" goes out as carriage return and line feed.
  void StdoutWrite(const char* text, size_t n);

  // The cells of one row lie side by side, At(row, 0) to At(row, kColumns - 1); rows do not.
  const Cell& At(int row, int col) const { return cells_[Slot(row) + static_cast<size_t>(col)]; }
  // Puts one cell directly (0-based absolute), outside the output rules: for a view drawn over the
  // window and taken away again. Outside the screen it is ignored.
  void SetCell(int row, int col, Cell cell);
  int CursorRow() const { return cur_row_ - 1; }  // 0-based absolute (the hardware cursor)
  int CursorCol() const { return cur_col_ - 1; }
  // Whether the hardware cursor is shown (the BIOS cursor type: normal, or none). Reset shows it.
  void SetCursorVisible(bool visible);
  bool CursorVisible() const { return cursor_visible_; }

  // Bells rung since the last call (the video sounds them when it next shows the screen).
  int TakeBells() {
    int n = bells_;
    bells_ = 0;
    return n;
  }
  // Bumped on every change of a cell, the cursor or the mode; the video uses it to skip idle
  // frames.
  uint64_t Generation() const { return generation_; }

  // The record of scrolls, so that a display can move what it shows instead of drawing it again.
  // ScrollSerial counts every scroll since the start; ScrollsSince gives the runs of the scrolls
  // after serial `since`, oldest first, cut to those scrolls, and false when the record no longer
  // reaches back that far (then the display has to compare all it shows).
  static constexpr int kScrollRuns = 8;
  using ScrollRuns = std::array<ScrollRun, kScrollRuns>;
  uint64_t ScrollSerial() const { return scroll_serial_; }
  bool ScrollsSince(uint64_t since, ScrollRuns& runs, int& count) const;

 private:
  // Where row `row` (0-based absolute) starts in cells_.
  size_t Slot(int row) const {
    return static_cast<size_t>(row_slot_[static_cast<size_t>(row)]) * kColumns;
  }
  Cell& CellAt(int row1, int col1) {
    return cells_[Slot(row1 - 1) + static_cast<size_t>(col1 - 1)];
  }
  static constexpr std::array<uint8_t, kMaxRows> InOrder() {
    std::array<uint8_t, kMaxRows> slots{};
    for (size_t r = 0; r < slots.size(); ++r) slots[r] = static_cast<uint8_t>(r);
    return slots;
  }
  void Apply(uint8_t c);  // PutCh without the tap
  void FillRect(int top, int left, int bottom, int right, uint8_t attr);
  void ScrollUp(int top, int left, int bottom, int right, uint8_t attr);
  void Touch() { ++generation_; }

  std::array<Cell, static_cast<size_t>(kColumns* kMaxRows)> cells_{};
  // Which row of cells_ holds each row of the screen: a scroll of a window as wide as the screen
  // turns the window's rows round here instead of moving their cells.
  std::array<uint8_t, kMaxRows> row_slot_ = InOrder();
  std::array<RowDrop, kMaxRows> row_drops_{};
  TextModeId mode_ = TextModeId::kCo80;
  int rows_ = 25;
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = 25;  // current window, 1-based absolute
  int cur_col_ = 1, cur_row_ = 1;                            // cursor, 1-based absolute
  bool cursor_visible_ = true;
  uint8_t attr_ = 0x07;
  uint8_t normal_attr_ = 0x07;
  int bells_ = 0;
  uint64_t generation_ = 0;
  OwnedHook<void(const char* text, size_t n, int window_top, int window_bottom)> put_tap_;
  // The latest runs of scrolls, a ring; scroll_runs_[scroll_last_] is the newest.
  ScrollRuns scroll_runs_{};
  int scroll_last_ = 0;
  uint64_t scroll_serial_ = 0;
};

}  // namespace pc
