// The text console model: cell grid, windows, cursor, attribute rules and character-output rules.
#include "pc/console.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pc {

// The first pass measures as well as prints: its return value is the full length without the
// ending zero, even when the buffer was too small. Taking the text by that length keeps a zero
// byte a %c put in. A failed or empty format gives an empty string.
std::string Format(const char* format, va_list args) {
  char small[512];
  va_list again;
  // The first vsnprintf uses `args` up, so a second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n > 0 && static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    // Longer than usual (a long argument echoed back): the whole text, never cut.
    text.resize(static_cast<size_t>(n) + 1);
    // The string is one byte longer here for the ending zero, which the resize below takes off
    // again. A text of exactly 512 characters also comes this way, since `small` holds 511 and the
    // zero.
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return text;
}

void Console::Reset(uint8_t normal_attr) {
  // Bit 7 is dropped, so 0x87 becomes 0x07.
  normal_attr_ = static_cast<uint8_t>(normal_attr & 0x7F);
  attr_ = normal_attr_;
  mode_ = TextModeId::kCo80;
  rows_ = 25;
  bells_ = 0;
  cells_.fill(Cell{' ', normal_attr_});
  row_slot_ = InOrder();
  left_ = 1, top_ = 1, right_ = kColumns, bottom_ = rows_;
  cur_col_ = 1, cur_row_ = 1;
  cursor_visible_ = true;
  row_drops_.fill(RowDrop::kInTurn);
  Touch();
}

void Console::SetCursorVisible(bool visible) {
  if (cursor_visible_ == visible) return;
  cursor_visible_ = visible;
  Touch();
}

void Console::SetRowDrop(int row, RowDrop drop) {
  if (row < 0 || row >= kMaxRows) return;
  row_drops_[static_cast<size_t>(row)] = drop;
  Touch();
}

void Console::ClearRowDrops() {
  row_drops_.fill(RowDrop::kInTurn);
  Touch();
}

// Only glyphs count: a row of spaces on a coloured background is still blank.
bool Console::RowBlank(int row) const {
  for (int c = 0; c < kColumns; ++c) {
    const uint8_t glyph = At(row, c).glyph;
    if (glyph != ' ' && glyph != 0x00) return false;
  }
  return true;
}

void Console::TextMode(TextModeId mode, int tall_rows) {
  if (mode != mode_) {
    if (mode == TextModeId::kTall) {
      // Rounded down to a height the model knows: 47 gives 43, 30 gives 25. The cells are kept,
      // unlike in the other branch.
      rows_ = tall_rows >= 50 ? 50 : tall_rows >= 43 ? 43 : 25;
    } else {
      rows_ = 25;
      // All 50 stored rows get the same blank, so row_slot_ can stay in whatever order scrolling
      // left it.
      cells_.fill(Cell{' ', normal_attr_});
    }
    mode_ = mode;
    cur_col_ = 1, cur_row_ = 1;
  }
  left_ = 1, top_ = 1, right_ = kColumns, bottom_ = rows_;
  if (cur_row_ > rows_) cur_row_ = rows_;
  attr_ = normal_attr_;
  Touch();
}

void Console::Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kColumns || bottom > rows_ || left > right || top > bottom) {
    return;
  }
  left_ = left, top_ = top, right_ = right, bottom_ = bottom;
  cur_col_ = left_, cur_row_ = top_;
  Touch();
}

// The values go back unchecked, so a pen belongs to the screen height it was saved under.
void Console::RestorePen(const Pen& pen) {
  left_ = pen.left, top_ = pen.top, right_ = pen.right, bottom_ = pen.bottom;
  cur_col_ = pen.col, cur_row_ = pen.row;
  attr_ = pen.attr;
  Touch();
}

// With the window's left edge at 10, x = 5 is screen column 14.
void Console::GotoXY(int x, int y) {
  const int col = left_ + x - 1;
  const int row = top_ + y - 1;
  if (x < 1 || y < 1 || col > right_ || row > bottom_) return;
  cur_col_ = col, cur_row_ = row;
  Touch();
}

// Bounds are 1-based, absolute and inclusive. It fills row by row because only the cells within
// one row are contiguous.
void Console::FillRect(int top, int left, int bottom, int right, uint8_t attr) {
  const auto width = static_cast<size_t>(right - left + 1);
  for (int r = top; r <= bottom; ++r) std::fill_n(&CellAt(r, left), width, Cell{' ', attr});
  Touch();
}

void Console::ScrollUp(int top, int left, int bottom, int right, uint8_t attr) {
  if (left == 1 && right == kColumns) {
    // Whole rows: the top row's cells become the blank bottom row.
    const auto first = row_slot_.begin() + (top - 1);
    // For rows 3 to 5, slots 2, 3, 4 become 3, 4, 2; no cell moves.
    std::rotate(first, first + 1, row_slot_.begin() + bottom);
  } else {
    const auto width = static_cast<size_t>(right - left + 1);
    // Going downwards, each row is read before it is overwritten.
    for (int r = top; r < bottom; ++r) std::copy_n(&CellAt(r + 1, left), width, &CellAt(r, left));
  }
  // Both ways need this: the bottom row still holds the old top row's cells after a rotation, or
  // its own text after a copy.
  FillRect(bottom, left, bottom, right, attr);
  ++scroll_serial_;
  ScrollRun& last = scroll_runs_[static_cast<size_t>(scroll_last_)];
  // A scroll of the same rectangle and attribute lengthens the newest run, so a long listing takes
  // one ring entry. Anything else starts a new run, overwriting the oldest once the ring is full.
  if (last.count > 0 && last.top == top - 1 && last.bottom == bottom - 1 && last.left == left - 1 &&
      last.right == right - 1 && last.attr == attr) {
    ++last.count;
    return;
  }
  scroll_last_ = (scroll_last_ + 1) % kScrollRuns;
  scroll_runs_[static_cast<size_t>(scroll_last_)] = {scroll_serial_, 1,         top - 1, bottom - 1,
                                                     left - 1,       right - 1, attr};
}

bool Console::ScrollsSince(uint64_t since, ScrollRuns& runs, int& count) const {
  count = 0;
  if (since >= scroll_serial_) return true;
  // Back from the newest run to the one that holds scroll `since + 1`.
  int oldest = -1;
  for (int back = 0; back < kScrollRuns; ++back) {
    const int i = (scroll_last_ - back + kScrollRuns) % kScrollRuns;
    const ScrollRun& run = scroll_runs_[static_cast<size_t>(i)];
    if (run.count == 0) break;
    // Runs follow each other without gaps in serial number, so the first one met that starts at or
    // before `since + 1` contains it.
    if (run.first <= since + 1) {
      oldest = back;
      break;
    }
  }
  if (oldest < 0) return false;
  for (int back = oldest; back >= 0; --back) {
    ScrollRun run =
        scroll_runs_[static_cast<size_t>((scroll_last_ - back + kScrollRuns) % kScrollRuns)];
    if (run.first <= since) {
      // A run of scrolls 5 to 8 asked for since 6 loses two and becomes first 7, count 2. The cut
      // is made on a copy; the record stays whole.
      run.count -= static_cast<int>(since + 1 - run.first);
      run.first = since + 1;
    }
    runs[static_cast<size_t>(count++)] = run;
  }
  return true;
}

void Console::ClrScr() {
  FillRect(top_, left_, bottom_, right_, attr_);
  cur_col_ = left_, cur_row_ = top_;
}

void Console::ClrEol() {
  // Past the right edge the width in FillRect would be negative and turn into a huge size_t.
  if (cur_row_ < top_ || cur_row_ > bottom_ || cur_col_ > right_) return;
  FillRect(cur_row_, cur_col_, cur_row_, right_, attr_);
}

void Console::SetCell(int row, int col, Cell cell) {
  if (row < 0 || row >= rows_ || col < 0 || col >= kColumns) return;
  Cell& at = cells_[Slot(row) + static_cast<size_t>(col)];
  // An unchanged cell leaves the generation alone, so redrawing the same view causes no new frame.
  if (at == cell) return;
  at = cell;
  Touch();
}

void Console::PutCh(uint8_t c) {
  if (put_tap_) {
    const auto text = static_cast<char>(c);
    put_tap_(&text, 1, top_, bottom_);
  }
  Apply(c);
}

void Console::Apply(uint8_t c) {
  switch (c) {
    case 0x07:
      ++bells_;
      break;
    case 0x08:
      if (cur_col_ > left_) --cur_col_;
      break;
    case 0x0A:
      // The column stays; only a carriage return goes back to the left edge.
      ++cur_row_;
      break;
    case 0x0D:
      cur_col_ = left_;
      break;
    default:
      // The cursor can stand outside the window after standard output moved it; a glyph is only
      // ever stored inside the screen.
      if (cur_row_ >= 1 && cur_row_ <= rows_ && cur_col_ >= 1 && cur_col_ <= kColumns) {
        CellAt(cur_row_, cur_col_) = Cell{c, attr_};
      }
      ++cur_col_;
      break;
  }
  // The wrap comes right after the last column is filled, so a glyph in the window's bottom right
  // corner scrolls at once.
  if (cur_col_ > right_) {
    cur_col_ = left_;
    ++cur_row_;
  }
  if (cur_row_ > bottom_) {
    ScrollUp(top_, left_, bottom_, right_, attr_);
    cur_row_ = bottom_;
  }
  Touch();
}

void Console::Write(const char* text, size_t n) {
  // The characters change neither the window nor the tap, so the tap takes them all at once.
  if (put_tap_ && n > 0) put_tap_(text, n, top_, bottom_);
  size_t i = 0;
  while (i < n) {
    // With the cursor inside the window, a run of glyphs goes onto its row at once, short of the
    // right edge; the last column, with its wrap, and everything else go one at a time.
    if (cur_row_ >= top_ && cur_row_ <= bottom_ && cur_row_ <= rows_ && cur_col_ >= left_ &&
        cur_col_ < right_ && !IsOutputControl(static_cast<uint8_t>(text[i]))) {
      Cell* cells = &CellAt(cur_row_, cur_col_);
      // With the cursor at 78 and the edge at 80, two glyphs go here and the third through Apply.
      // Room is at least 1 and the first character is a glyph, so each run advances.
      const auto room = static_cast<size_t>(right_ - cur_col_);
      size_t k = 0;
      for (; k < room && i + k < n; ++k) {
        const auto c = static_cast<uint8_t>(text[i + k]);
        if (IsOutputControl(c)) break;
        cells[k] = Cell{c, attr_};
      }
      cur_col_ += static_cast<int>(k);
      // Counts one change per glyph, as Apply would.
      generation_ += k;
      i += k;
      continue;
    }
    Apply(static_cast<uint8_t>(text[i++]));
  }
}

void Console::Puts(const char* text) {
  Write(text, std::strlen(text));
}

void Console::VPrintf(const char* format, va_list args) {
  const std::string text = Format(format, args);
  // The size is passed, not found by strlen, so zero bytes inside the text are written too.
  Write(text.data(), text.size());
}

void Console::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrintf(format, args);
  va_end(args);
}

void Console::StdoutWrite(const char* text, size_t n) {
  // The teletype output of the BIOS: whole screen, glyphs keep the attribute of their cell.
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (cur_row_ < 1) cur_row_ = 1;
    if (cur_row_ > rows_) cur_row_ = rows_;
    switch (c) {
      case 0x07:
        ++bells_;
        break;
      case 0x08:
        if (cur_col_ > 1) --cur_col_;
        break;
      case '\n':
        cur_col_ = 1;
        ++cur_row_;
        break;
      case '\r':
        cur_col_ = 1;
        break;
      default:
        if (cur_col_ > kColumns) cur_col_ = kColumns;
        // The tap is not told of this output.
        CellAt(cur_row_, cur_col_).glyph = c;
        ++cur_col_;
        break;
    }
    if (cur_col_ > kColumns) {
      cur_col_ = 1;
      ++cur_row_;
    }
    if (cur_row_ > rows_) {
      // The whole screen moves, whatever the window, and the new row gets the normal attribute,
      // not the current one.
      ScrollUp(1, 1, rows_, kColumns, normal_attr_);
      cur_row_ = rows_;
    }
  }
  Touch();
}

}  // namespace pc
