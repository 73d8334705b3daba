// The terminal renderer: CP437 to UTF-8, PC attributes to SGR, and frame-to-frame differences.
#include "terminal/term_render.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "terminal/term_colours.h"
#include "text/cp437.h"

namespace terminal {
namespace {

inline void AppendInt(std::string& out, int value) {
  char digits[12];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
}

inline int DecimalWidth(int value) {
  int n = 1;
  while (value >= 10) value /= 10, ++n;
  return n;
}

}  // namespace

void TermRenderer::Invalidate() {
  valid_ = false;
  cur_row_ = cur_col_ = -1;
  pen_fg_ = pen_bg_ = pen_blink_ = -1;
  cursor_shown_ = -1;
}

bool TermRenderer::SameFrameLayout(const pc::Console& console, const RenderOptions& options,
                                   const RowMap& rows) const {
  return valid_ && rows == last_map_ && console.ScreenHeight() == last_rows_ &&
         console.Mode() == last_mode_ && options.truecolor == last_options_.truecolor &&
         options.palette256 == last_options_.palette256 &&
         options.term_rows == last_options_.term_rows &&
         options.term_cols == last_options_.term_cols;
}

void TermRenderer::MoveTo(int row, int col, std::string& out) {
  out.append("\x1b[", 2);
  if (cur_row_ == row && cur_col_ < 0) {
    // Left at the end of this row: only the column is not known.
    AppendInt(out, col + 1);
    out.push_back('G');
    cur_col_ = col;
    return;
  }
  AppendInt(out, row + 1);
  // The column is 1 unless given.
  if (col > 0) {
    out.push_back(';');
    AppendInt(out, col + 1);
  }
  out.push_back('H');
  cur_row_ = row;
  cur_col_ = col;
}

void TermRenderer::SetPen(uint8_t attr, std::string& out) {
  const int8_t fg = fg_ids_[attr & 0x0F];
  const int8_t bg = BgId(attr);
  const int8_t blink = static_cast<int8_t>(attr >> 7);
  if (fg == pen_fg_ && bg == pen_bg_ && blink == pen_blink_) return;
  out.append("\x1b[", 2);
  bool first = true;
  auto add = [&](const char* text, size_t n) {
    if (!first) out.push_back(';');
    out.append(text, n);
    first = false;
  };
  if (fg != pen_fg_) add(fg_parts_[attr & 0x0F].text.data(), fg_parts_[attr & 0x0F].size);
  if (bg != pen_bg_) {
    const SgrPart& p = bg_parts_[static_cast<size_t>(bg_slots_[attr])];
    add(p.text.data(), p.size);
  }
  if (blink != pen_blink_) add(blink ? "5" : "25", blink ? 1 : 2);
  out.push_back('m');
  pen_fg_ = fg;
  pen_bg_ = bg;
  pen_blink_ = blink;
}

// Reaches (row, col) from a little to the left on the same row by drawing the unchanged cells
// in between again, when that is shorter than a cursor move and needs no colour change.
bool TermRenderer::FillGap(int row, int source_row, int col, std::string& out) {
  constexpr int kMaxGap = 4;
  if (cur_row_ != row || cur_col_ < 0 || col <= cur_col_ || col - cur_col_ > kMaxGap) return false;
  const int move_size = 3 + DecimalWidth(row + 1) + (col > 0 ? 1 + DecimalWidth(col + 1) : 0);
  int size = 0;
  const pc::Cell* gap = &last_[static_cast<size_t>(source_row * pc::Console::kColumns + cur_col_)];
  const int n = col - cur_col_;
  for (int i = 0; i < n; ++i) {
    const uint8_t attr = gap[i].attr;
    if (fg_ids_[attr & 0x0F] != pen_fg_ || BgId(attr) != pen_bg_ || (attr >> 7) != pen_blink_) {
      return false;
    }
    size += text::kCp437Utf8[gap[i].glyph].size;
  }
  if (size >= move_size) return false;
  for (int i = 0; i < n; ++i) {
    const text::Utf8Glyph& g = text::kCp437Utf8[gap[i].glyph];
    out.append(g.text, g.size);
  }
  cur_col_ = col;
  return true;
}

void TermRenderer::DrawCell(int row, int source_row, int col, pc::Cell cell, std::string& out) {
  if ((cur_row_ != row || cur_col_ != col) && !FillGap(row, source_row, col, out)) {
    MoveTo(row, col, out);
  }
  SetPen(cell.attr, out);
  const text::Utf8Glyph& g = text::kCp437Utf8[cell.glyph];
  out.append(g.text, g.size);
  // With autowrap off the cursor sticks at the last column; rather than rely on how each
  // terminal handles that, treat its column as unknown (the row stays).
  if (++cur_col_ >= term_cols_) cur_col_ = -1;
}

void TermRenderer::DrawRun(int row, int source_row, int col, const pc::Cell* cells, int n,
                           std::string& out) {
  DrawCell(row, source_row, col, cells[0], out);
  if (n == 1) return;
  // The others follow on from where the first left the cursor, in its colours: only their glyphs.
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(n - 1) * sizeof(text::Utf8Glyph::text));
  char* to = out.data() + at;
  for (int i = 1; i < n; ++i) {
    const text::Utf8Glyph& g = text::kCp437Utf8[cells[i].glyph];
    std::memcpy(to, g.text, sizeof g.text);
    to += g.size;
  }
  out.resize(static_cast<size_t>(to - out.data()));
  cur_col_ += n - 1;
  if (cur_col_ >= term_cols_) cur_col_ = -1;
}

namespace {

// A cell that shows as a blank: the space, and the zero byte drawn as one.
bool Blank(pc::Cell cell) {
  const text::Utf8Glyph& g = text::kCp437Utf8[cell.glyph];
  return g.size == 1 && g.text[0] == ' ';
}

}  // namespace

void TermRenderer::FillTail(int row, int source_row, int col, int n, uint8_t attr,
                            std::string& out) {
  if ((cur_row_ != row || cur_col_ != col) && !FillGap(row, source_row, col, out)) {
    MoveTo(row, col, out);
  }
  SetPen(attr, out);
  if (erase_keeps_pen_) {
    // To the end of the terminal's row when that is where the drawn row ends; else the cells
    // alone, so that what lies beyond the console keeps the terminal's own colours.
    if (term_cols_ <= pc::Console::kColumns) {
      out.append("\x1b[K");
    } else {
      out.append("\x1b[", 2);
      AppendInt(out, n);
      out.push_back('X');
    }
    return;  // an erase leaves the cursor where it is
  }
  out.push_back(' ');
  if (n > 1) {
    out.append("\x1b[", 2);
    AppendInt(out, n - 1);
    out.push_back('b');
  }
  cur_col_ += n;
  if (cur_col_ >= term_cols_) cur_col_ = -1;
}

void TermRenderer::DrawRow(int row, int source_row, const pc::Cell* now, bool whole,
                           std::string& out) {
  const pc::Cell* before = last_.data() + source_row * pc::Console::kColumns;
  const int cols = draw_cols_;
  // The blanks of one attribute that end the row, from the first of them that must be drawn:
  // one erase (or one repeated space) instead of a space each, where the terminal has that and
  // it is shorter.
  int fill = cols;
  if ((erase_keeps_pen_ || repeats_) && cols > 0 && Blank(now[cols - 1]) &&
      (now[cols - 1].attr & 0x80) == 0) {
    const uint8_t attr = now[cols - 1].attr;
    int tail = cols;
    while (tail > 0 && Blank(now[tail - 1]) && now[tail - 1].attr == attr) --tail;
    int first = tail;
    while (!whole && first < cols && now[first] == before[first]) ++first;
    const int n = cols - first;
    const int cost = erase_keeps_pen_
                         ? (term_cols_ <= pc::Console::kColumns ? 3 : 3 + DecimalWidth(n))
                         : 4 + DecimalWidth(n - 1);
    if (n > cost) fill = first;
  }
  for (int c = 0; c < fill;) {
    if (!whole && now[c] == before[c]) {
      ++c;
      continue;
    }
    // The cells to draw from here on that share this one's attribute go out as one run.
    int end = c + 1;
    while (end < fill && now[end].attr == now[c].attr && (whole || !(now[end] == before[end]))) {
      ++end;
    }
    DrawRun(row, source_row, c, now + c, end - c, out);
    c = end;
  }
  if (fill < cols) FillTail(row, source_row, fill, cols - fill, now[fill].attr, out);
}

// Moves what the terminal shows as the console's scrolls since the last frame moved the
// console's cells, so that the rows that only moved need not be drawn again: for each run of
// scrolls, a scroll region of the run's rows, an index (ESC D) at its bottom per scroll, and the
// region reset. Only scrolls of whole rows shown one below the other can be replayed; the others
// are left to the comparison that follows, as is anything else that changed. When one run alone
// is replayed, the rows it keeps are brought up to date first, where they stand before the
// scroll: text that goes on at the bottom of a window is written on there and then scrolled up,
// as the terminal itself would have done with it.
TermRenderer::Replayed TermRenderer::ReplayScrolls(const pc::Console& console,
                                                   const RenderOptions& options, const RowMap& map,
                                                   std::string& out) {
  Replayed replayed;
  pc::Console::ScrollRuns runs;
  int count = 0;
  const bool known = console.ScrollsSince(scrolls_shown_, runs, count);
  scrolls_shown_ = console.ScrollSerial();
  if (!known) return replayed;
  // The runs that can be replayed, with the terminal row of each one's top.
  std::array<int, pc::Console::kScrollRuns> tops{};
  int replayable = 0;
  for (int i = 0; i < count; ++i) {
    const pc::ScrollRun& run = runs[static_cast<size_t>(i)];
    tops[static_cast<size_t>(i)] = -1;
    const int height = run.bottom - run.top + 1;
    if (run.left != 0 || run.right != pc::Console::kColumns - 1 || run.count >= height ||
        run.bottom >= console.ScreenHeight()) {
      continue;
    }
    const int top = map[static_cast<size_t>(run.top)];
    bool together = top >= 0;
    for (int r = run.top; together && r <= run.bottom; ++r) {
      together = map[static_cast<size_t>(r)] == top + (r - run.top);
    }
    // A scroll from the terminal's top row would put lines into the scrollback of terminals
    // that keep one on the alternate screen.
    if (!together || top == 0) continue;
    tops[static_cast<size_t>(i)] = top;
    ++replayable;
  }
  // A terminal wider than the console would fill the rest of the new rows in the pen's colour.
  const bool pen_fill = options.erase_keeps_pen && options.term_cols <= pc::Console::kColumns;
  for (int i = 0; i < count; ++i) {
    const pc::ScrollRun& run = runs[static_cast<size_t>(i)];
    const int top = tops[static_cast<size_t>(i)];
    if (top < 0) continue;
    const int height = run.bottom - run.top + 1;
    const int bottom = top + height - 1;
    const int kept = height - run.count;
    if (replayable == 1) {
      // The rows the scroll keeps, drawn where they are before it. Written on at the cursor, on
      // the window's bottom row alone, this is the terminal's own way with streaming text.
      const int cursor_row = cur_row_, cursor_col = cur_col_;
      bool streamed = true;
      for (int r = run.top; r < run.top + kept; ++r) {
        const int source = r + run.count;
        const pc::Cell* now = &console.At(r, 0);
        pc::Cell* before = last_.data() + source * pc::Console::kColumns;
        const bool stale = stale_rows_[static_cast<size_t>(source)];
        if (!stale &&
            std::memcmp(now, before, sizeof(pc::Cell) * static_cast<size_t>(draw_cols_)) == 0) {
          continue;
        }
        if (!stale && source == run.bottom && cursor_row == bottom) {
          int first = 0;
          while (first < draw_cols_ && now[first] == before[first]) ++first;
          streamed = streamed && first == cursor_col;
        } else {
          streamed = false;
        }
        DrawRow(top + (source - run.top), source, now, stale, out);
        std::copy_n(now, pc::Console::kColumns, before);
        stale_rows_[static_cast<size_t>(source)] = false;
      }
      replayed.streamed = streamed;
    }
    if (pen_fill) {
      SetPen(run.attr, out);
    } else if (options.term_cols > pc::Console::kColumns) {
      // The rows come in blank in the terminal's own colours, as the columns beyond the console
      // must stay; the new rows are drawn whole afterwards.
      out.append("\x1b[0m");
      pen_fg_ = pen_bg_ = -1;
      pen_blink_ = 0;
    }
    out.append("\x1b[", 2);
    AppendInt(out, top + 1);
    out.push_back(';');
    AppendInt(out, bottom + 1);
    out.push_back('r');
    MoveTo(bottom, 0, out);
    for (int n = 0; n < run.count; ++n)
      out.append(
          "\x1b"
          "D",
          2);
    // Where the rows come in blank in some other colour but the terminal repeats, each is
    // painted at once with one space repeated across it: shorter than its blanks drawn after
    // the text.
    const bool repeat_fill = !pen_fill && repeats_ && draw_cols_ > 1;
    if (repeat_fill) {
      SetPen(run.attr, out);
      for (int row = bottom - run.count + 1; row <= bottom; ++row) {
        if (cur_row_ != row || cur_col_ != 0) MoveTo(row, 0, out);
        out.push_back(' ');
        out.append("\x1b[", 2);
        AppendInt(out, draw_cols_ - 1);
        out.push_back('b');
        cur_col_ = draw_cols_ < term_cols_ ? draw_cols_ : -1;
      }
    }
    // Resetting the region homes the cursor.
    out.append("\x1b[r");
    cur_row_ = cur_col_ = -1;
    replayed.any = true;
    replayed.new_top = bottom - run.count + 1;
    replayed.new_bottom = bottom;

    pc::Cell* rows = last_.data();
    std::copy(rows + (run.top + run.count) * pc::Console::kColumns,
              rows + (run.bottom + 1) * pc::Console::kColumns,
              rows + run.top * pc::Console::kColumns);
    for (int r = run.top; r < run.top + kept; ++r) {
      stale_rows_[static_cast<size_t>(r)] = stale_rows_[static_cast<size_t>(r + run.count)];
    }
    for (int r = run.top + kept; r <= run.bottom; ++r) {
      std::fill(rows + r * pc::Console::kColumns, rows + (r + 1) * pc::Console::kColumns,
                pc::Cell{' ', run.attr});
      stale_rows_[static_cast<size_t>(r)] = !pen_fill && !repeat_fill;
    }
  }
  if (replayable != 1) replayed.streamed = false;
  return replayed;
}

void TermRenderer::Render(const pc::Console& console, const RenderOptions& options,
                          std::string& out) {
  const size_t start = out.size();
  const RowMap map = MapRows(console, options.term_rows);
  const bool full = !SameFrameLayout(console, options, map);
  const int rows = console.ScreenHeight();
  const int draw_cols = std::clamp(std::min(pc::Console::kColumns, options.term_cols), 0,
                                   static_cast<int>(pc::Console::kColumns));
  term_cols_ = options.term_cols;
  draw_cols_ = draw_cols;
  erase_keeps_pen_ = options.erase_keeps_pen;
  repeats_ = options.repeats;

  const int draw_rows = std::clamp(std::min(rows, options.term_rows), 0, pc::Console::kMaxRows);
  out.reserve(start + (full ? static_cast<size_t>(draw_rows * (draw_cols * 4 + 8)) + 64 : 256));
  // Synchronized output, so that the terminal shows the frame at once; a frame that only draws
  // on one row (the usual one while text streams in) has nothing to tear and goes without it,
  // as does text that goes on at the bottom of a window, scrolls it and goes on in the new row.
  constexpr std::string_view kBeginFrame = "\x1b[?2026h";
  out.append(kBeginFrame);
  const size_t body = out.size();
  bool framed = full;
  Replayed replayed;

  if (full) {
    BuildPalette(console.Mode() == pc::TextModeId::kBw80, options);
    // Autowrap off, so that the bottom-right cell can be written without scrolling; then clear
    // everything (also what lies beyond the console) in the terminal's default colours.
    out.append("\x1b[?7l\x1b[0m\x1b[2J");
    pen_fg_ = pen_bg_ = -1;
    pen_blink_ = 0;
    scrolls_shown_ = console.ScrollSerial();
    stale_rows_.fill(false);
  } else {
    replayed = ReplayScrolls(console, options, map, out);
    framed = replayed.any && !replayed.streamed;
  }

  const int cursor_row = console.CursorRow();
  const int cursor_col = console.CursorCol();
  const int cursor_term_row =
      cursor_row >= 0 && cursor_row < rows ? map[static_cast<size_t>(cursor_row)] : -1;
  const bool cursor_shown =
      console.CursorVisible() && cursor_term_row >= 0 && cursor_col >= 0 && cursor_col < draw_cols;
  if (!cursor_shown && cursor_shown_ != 0) {
    out.append("\x1b[?25l");
    cursor_shown_ = 0;
  }

  int drawn_row = -1;
  for (int r = 0; r < rows; ++r) {
    const int t = map[static_cast<size_t>(r)];
    if (t < 0) continue;
    const pc::Cell* now = &console.At(r, 0);
    const pc::Cell* before = last_.data() + r * pc::Console::kColumns;
    const bool whole = full || stale_rows_[static_cast<size_t>(r)];
    if (!whole &&
        std::memcmp(now, before, sizeof(pc::Cell) * static_cast<size_t>(draw_cols)) == 0) {
      continue;
    }
    if (replayed.any) {
      // After a scroll the rows it brought in follow on as the terminal would show them; any
      // other row makes a frame that could tear.
      if (t < replayed.new_top || t > replayed.new_bottom) framed = true;
    } else if (drawn_row >= 0) {
      framed = true;
    }
    drawn_row = t;
    DrawRow(t, r, now, whole, out);
  }
  stale_rows_.fill(false);
  for (int r = 0; r < rows; ++r) {
    std::copy_n(&console.At(r, 0), pc::Console::kColumns,
                last_.begin() + r * pc::Console::kColumns);
  }

  if (cursor_shown) {
    if ((cur_row_ != cursor_term_row || cur_col_ != cursor_col) &&
        !FillGap(cursor_term_row, cursor_row, cursor_col, out)) {
      MoveTo(cursor_term_row, cursor_col, out);
    }
    if (cursor_shown_ != 1) {
      out.append("\x1b[?25h");
      cursor_shown_ = 1;
    }
  }

  if (out.size() == body) {
    out.resize(start);
  } else if (framed) {
    out.append("\x1b[?2026l");
  } else {
    out.erase(start, kBeginFrame.size());
  }
  valid_ = true;
  last_rows_ = rows;
  last_mode_ = console.Mode();
  last_options_ = options;
  last_map_ = map;
}

}  // namespace terminal
