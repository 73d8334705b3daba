// The terminal renderer: CP437 to UTF-8, PC attributes to SGR, and frame-to-frame differences.
#include "terminal/term_render.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "terminal/term_colours.h"
#include "text/cp437.h"

namespace pc {
namespace {

struct Rgb {
  uint8_t r, g, b;
};
constexpr Rgb RgbOf(uint32_t c) {
  return {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
}

// The background slot of the terminal's dark grey, which the 16-colour mode puts under light text
// on light grey.
constexpr int kDarkGreySlot = 8;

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

template <size_t N>
void SetPart(std::array<char, N>& text, uint8_t& size, const std::string& s) {
  size = static_cast<uint8_t>(std::min(s.size(), N));
  std::memcpy(text.data(), s.data(), size);
}

}  // namespace

void TermRenderer::Invalidate() {
  valid_ = false;
  cur_row_ = cur_col_ = -1;
  pen_fg_ = pen_bg_ = pen_blink_ = -1;
  cursor_shown_ = -1;
}

TermRenderer::RowMap TermRenderer::MapRows(const Console& console, int term_rows) {
  const int rows = console.ScreenHeight();
  // How soon each row gives way: 0 first, 2 last.
  auto rank = [&console](int r) {
    switch (console.RowDropAt(r)) {
      case RowDrop::kFirstWhenBlank:
        return console.RowBlank(r) ? 0 : 1;
      case RowDrop::kLast:
        return 2;
      case RowDrop::kInTurn:
        break;
    }
    return 1;
  };
  std::array<bool, Console::kMaxRows> left_out{};
  int surplus = rows - std::max(term_rows, 0);
  for (int group = 0; group <= 2 && surplus > 0; ++group) {
    for (int r = 0; r < rows && surplus > 0; ++r) {
      if (rank(r) != group) continue;
      left_out[static_cast<size_t>(r)] = true;
      --surplus;
    }
  }
  RowMap map;
  map.fill(-1);
  int shown = 0;
  for (int r = 0; r < rows; ++r) {
    if (left_out[static_cast<size_t>(r)]) continue;
    if (shown < term_rows) map[static_cast<size_t>(r)] = static_cast<int8_t>(shown++);
  }
  return map;
}

bool TermRenderer::SameFrameLayout(const Console& console, const RenderOptions& options,
                                   const RowMap& rows) const {
  return valid_ && rows == last_map_ && console.ScreenHeight() == last_rows_ &&
         console.Mode() == last_mode_ && options.truecolor == last_options_.truecolor &&
         options.palette256 == last_options_.palette256 &&
         options.term_rows == last_options_.term_rows &&
         options.term_cols == last_options_.term_cols;
}

void TermRenderer::BuildPalette(bool grey, const RenderOptions& options) {
  const bool ansi = !options.truecolor && !options.palette256;
  // Text of one colour's SGR parameters: `base` is 30 (foreground) or 40 (background).
  auto part = [&](int pc, int base) {
    const uint8_t y = CgaLuma(pc);
    const Rgb shown = grey ? Rgb{y, y, y} : RgbOf(CgaRgb(pc));
    if (options.truecolor) {
      return std::to_string(base + 8) + ";2;" + std::to_string(shown.r) + ";" +
             std::to_string(shown.g) + ";" + std::to_string(shown.b);
    }
    // The 16 ANSI colours are whatever the terminal's theme makes them (xterm's yellow is
    // #FFFF00, its white #E5E5E5: the title would hardly read); the cube and the grey ramp
    // are the same everywhere and hold close matches.
    return std::to_string(base + 8) + ";5;" + std::to_string(Nearest256(shown.r, shown.g, shown.b));
  };
  // An ANSI colour (0-15) as SGR 30-37 / 90-97, or 40-47 / 100-107.
  auto ansi_part = [](int colour, int base) {
    return std::to_string(base + (colour >= 8 ? 60 : 0) + (colour & 7));
  };
  for (int i = 0; i < 16; ++i) {
    const std::string s =
        ansi ? ansi_part(AnsiColours(static_cast<uint8_t>(i), grey).fg, 30) : part(i, 30);
    SetPart(fg_parts_[i].text, fg_parts_[i].size, s);
  }
  for (int i = 0; i < 8; ++i) {
    const std::string s =
        ansi ? ansi_part(AnsiColours(static_cast<uint8_t>(i << 4), grey).bg, 40) : part(i, 40);
    SetPart(bg_parts_[i].text, bg_parts_[i].size, s);
  }
  SetPart(bg_parts_[kDarkGreySlot].text, bg_parts_[kDarkGreySlot].size, ansi_part(8, 40));
  // Every attribute's background is its own PC colour's, but for the pairs the 16-colour mode
  // draws on dark grey instead.
  for (int a = 0; a < 256; ++a) {
    const int bg = (a >> 4) & 0x07;
    const bool dark_grey = ansi && AnsiColours(static_cast<uint8_t>(a), grey).bg !=
                                       AnsiColours(static_cast<uint8_t>(bg << 4), grey).bg;
    bg_slots_[static_cast<size_t>(a)] = static_cast<int8_t>(dark_grey ? kDarkGreySlot : bg);
  }
  auto same = [](const SgrPart& a, const SgrPart& b) {
    return a.size == b.size && std::memcmp(a.text.data(), b.text.data(), a.size) == 0;
  };
  for (int i = 0; i < 16; ++i) {
    int j = 0;
    while (!same(fg_parts_[j], fg_parts_[i])) ++j;
    fg_ids_[i] = static_cast<int8_t>(j);
  }
  for (size_t i = 0; i < bg_parts_.size(); ++i) {
    size_t j = 0;
    while (!same(bg_parts_[j], bg_parts_[i])) ++j;
    bg_ids_[i] = static_cast<int8_t>(j);
  }
}

void TermRenderer::MoveTo(int row, int col, std::string& out) {
  out.append("\x1b[", 2);
  AppendInt(out, row + 1);
  out.push_back(';');
  AppendInt(out, col + 1);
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
  const int move_size = 4 + DecimalWidth(row + 1) + DecimalWidth(col + 1);
  int size = 0;
  const Cell* gap = &last_[static_cast<size_t>(source_row * Console::kColumns + cur_col_)];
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

void TermRenderer::DrawCell(int row, int source_row, int col, Cell cell, std::string& out) {
  if ((cur_row_ != row || cur_col_ != col) && !FillGap(row, source_row, col, out)) {
    MoveTo(row, col, out);
  }
  SetPen(cell.attr, out);
  const text::Utf8Glyph& g = text::kCp437Utf8[cell.glyph];
  out.append(g.text, g.size);
  // With autowrap off the cursor sticks at the last column; rather than rely on how each
  // terminal handles that, treat the position as unknown.
  if (++cur_col_ >= term_cols_) cur_row_ = cur_col_ = -1;
}

void TermRenderer::DrawRun(int row, int source_row, int col, const Cell* cells, int n,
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
  if (cur_col_ >= term_cols_) cur_row_ = cur_col_ = -1;
}

// Moves what the terminal shows as the console's scrolls since the last frame moved the
// console's cells, so that the rows that only moved need not be drawn again: for each run of
// scrolls, a scroll region of the run's rows, an index (ESC D) at its bottom per scroll, and the
// region reset. Only scrolls of whole rows shown one below the other can be replayed; the others
// are left to the comparison that follows, as is anything else that changed.
bool TermRenderer::ReplayScrolls(const Console& console, const RenderOptions& options,
                                 const RowMap& map, std::string& out) {
  Console::ScrollRuns runs;
  int count = 0;
  const bool known = console.ScrollsSince(scrolls_shown_, runs, count);
  scrolls_shown_ = console.ScrollSerial();
  if (!known) return false;
  bool replayed = false;
  // A terminal wider than the console would fill the rest of the new rows in the pen's colour.
  const bool pen_fill = options.erase_keeps_pen && options.term_cols <= Console::kColumns;
  for (int i = 0; i < count; ++i) {
    const ScrollRun& run = runs[static_cast<size_t>(i)];
    const int height = run.bottom - run.top + 1;
    if (run.left != 0 || run.right != Console::kColumns - 1 || run.count >= height ||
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
    const int bottom = top + height - 1;
    if (pen_fill) {
      SetPen(run.attr, out);
    } else {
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
    // Resetting the region homes the cursor.
    out.append("\x1b[r");
    cur_row_ = cur_col_ = -1;
    replayed = true;

    Cell* rows = last_.data();
    const int kept = height - run.count;
    std::copy(rows + (run.top + run.count) * Console::kColumns,
              rows + (run.bottom + 1) * Console::kColumns, rows + run.top * Console::kColumns);
    for (int r = run.top; r < run.top + kept; ++r) {
      stale_rows_[static_cast<size_t>(r)] = stale_rows_[static_cast<size_t>(r + run.count)];
    }
    for (int r = run.top + kept; r <= run.bottom; ++r) {
      std::fill(rows + r * Console::kColumns, rows + (r + 1) * Console::kColumns,
                Cell{' ', run.attr});
      stale_rows_[static_cast<size_t>(r)] = !pen_fill;
    }
  }
  return replayed;
}

void TermRenderer::Render(const Console& console, const RenderOptions& options, std::string& out) {
  const size_t start = out.size();
  const RowMap map = MapRows(console, options.term_rows);
  const bool full = !SameFrameLayout(console, options, map);
  const int rows = console.ScreenHeight();
  const int draw_cols = std::clamp(std::min(Console::kColumns, options.term_cols), 0,
                                   static_cast<int>(Console::kColumns));
  term_cols_ = options.term_cols;

  const int draw_rows = std::clamp(std::min(rows, options.term_rows), 0, Console::kMaxRows);
  out.reserve(start + (full ? static_cast<size_t>(draw_rows * (draw_cols * 4 + 8)) + 64 : 256));
  // Synchronized output, so that the terminal shows the frame at once; a frame that only draws
  // on one row (the usual one while text streams in) has nothing to tear and goes without it.
  constexpr std::string_view kBeginFrame = "\x1b[?2026h";
  out.append(kBeginFrame);
  const size_t body = out.size();
  bool framed = full;

  if (full) {
    BuildPalette(console.Mode() == TextModeId::kBw80, options);
    // Autowrap off, so that the bottom-right cell can be written without scrolling; then clear
    // everything (also what lies beyond the console) in the terminal's default colours.
    out.append("\x1b[?7l\x1b[0m\x1b[2J");
    pen_fg_ = pen_bg_ = -1;
    pen_blink_ = 0;
    scrolls_shown_ = console.ScrollSerial();
    stale_rows_.fill(false);
  } else {
    framed = ReplayScrolls(console, options, map, out);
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
    const Cell* now = &console.At(r, 0);
    const Cell* before = last_.data() + r * Console::kColumns;
    const bool whole = full || stale_rows_[static_cast<size_t>(r)];
    if (!whole && std::memcmp(now, before, sizeof(Cell) * static_cast<size_t>(draw_cols)) == 0) {
      continue;
    }
    if (drawn_row >= 0) framed = true;
    drawn_row = t;
    for (int c = 0; c < draw_cols;) {
      if (!whole && now[c] == before[c]) {
        ++c;
        continue;
      }
      // The cells to draw from here on that share this one's attribute go out as one run.
      int end = c + 1;
      while (end < draw_cols && now[end].attr == now[c].attr &&
             (whole || !(now[end] == before[end]))) {
        ++end;
      }
      DrawRun(t, r, c, now + c, end - c, out);
      c = end;
    }
  }
  stale_rows_.fill(false);
  for (int r = 0; r < rows; ++r) {
    std::copy_n(&console.At(r, 0), Console::kColumns, last_.begin() + r * Console::kColumns);
  }

  if (cursor_shown) {
    if (cur_row_ != cursor_term_row || cur_col_ != cursor_col) {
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

}  // namespace pc
