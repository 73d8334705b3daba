// Brings a terminal up to date with the console model: CP437 glyphs as UTF-8, PC colours as SGR,
// the console's scrolls as terminal scrolls, then only the cells that changed since the last frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/console.h"

namespace terminal {

struct RenderOptions {
  bool truecolor = false;   // 24-bit SGR with the CGA palette
  bool palette256 = false;  // else the 256-colour palette's entries nearest the CGA colours
                            // (else the 16 ANSI colours)
  int term_rows = 25;       // the terminal's size: what does not fit is not drawn
  int term_cols = 80;
  // The terminal fills the rows a scroll brings in, and what an erase clears, with the current
  // background colour (terminfo's bce); otherwise those rows are drawn again in full.
  bool erase_keeps_pen = true;
  // The terminal repeats the character before as often as CSI n b asks (terminfo's rep): where
  // erases do not keep the colour, the blanks that end a row and the rows a scroll brings in go
  // out as one space repeated.
  bool repeats = false;
};

class TermRenderer {
 public:
  // Appends to `out` the bytes that turn the last frame drawn into `console` (the whole screen
  // after Invalidate), and places the terminal's cursor at the console's cursor, or hides it when
  // the console's cursor is hidden or not on the terminal. Mode 2 (black and white text) is
  // drawn in shades of grey. Blink is SGR 5. Never emits raw control bytes.
  void Render(const pc::Console& console, const RenderOptions& options, std::string& out);
  // Forget the last frame: the next Render draws everything (start, resize, after a restore).
  void Invalidate();

  // Which terminal row shows each console row (-1: not shown). A terminal with fewer rows than the
  // console leaves rows out in the order the console's row marks give.
  using RowMap = std::array<int8_t, pc::Console::kMaxRows>;
  static RowMap MapRows(const pc::Console& console, int term_rows);

 private:
  static constexpr int kCells = pc::Console::kColumns * pc::Console::kMaxRows;

  // One colour's SGR parameters ("31", "38;2;170;0;0", ...) without the CSI and the 'm'.
  struct SgrPart {
    std::array<char, 20> text{};
    uint8_t size = 0;
  };

  bool SameFrameLayout(const pc::Console& console, const RenderOptions& options,
                       const RowMap& rows) const;
  void BuildPalette(bool grey, const RenderOptions& options);
  void DrawCell(int row, int source_row, int col, pc::Cell cell, std::string& out);
  // `n` cells of one attribute side by side, the first at `col`: as DrawCell for each.
  void DrawRun(int row, int source_row, int col, const pc::Cell* cells, int n, std::string& out);
  // Draws on terminal row `row` the cells of `now` that differ from the last frame's row
  // `source_row` (all of them when `whole`): runs of one attribute, and the blanks that end the
  // row as one erase where the terminal has a short way to paint them.
  void DrawRow(int row, int source_row, const pc::Cell* now, bool whole, std::string& out);
  // `n` blanks of `attr` from `col` to the end of the drawn row, by an erase in the pen's colour
  // or a repeated space.
  void FillTail(int row, int source_row, int col, int n, uint8_t attr, std::string& out);
  bool FillGap(int row, int source_row, int col, std::string& out);
  void MoveTo(int row, int col, std::string& out);
  // What ReplayScrolls did: whether any scroll went out, and whether the frame so far is what
  // the terminal would have shown had the text been written to it directly (the text went on
  // at the cursor, then the scroll): then only the rows the scroll brought in may follow
  // without synchronized output.
  struct Replayed {
    bool any = false;
    bool streamed = false;
    int new_top = -1, new_bottom = -1;  // the terminal rows the scroll brought in
  };
  Replayed ReplayScrolls(const pc::Console& console, const RenderOptions& options,
                         const RowMap& map, std::string& out);
  void SetPen(uint8_t attr, std::string& out);

  // The last frame drawn, as the terminal shows it.
  std::array<pc::Cell, kCells> last_{};
  bool valid_ = false;
  int last_rows_ = 0;
  pc::TextModeId last_mode_ = pc::TextModeId::kCo80;
  RenderOptions last_options_{};
  RowMap last_map_{};
  int term_cols_ = 0;  // of the frame being drawn
  int draw_cols_ = 0;
  bool erase_keeps_pen_ = false;
  bool repeats_ = false;
  // The console's scrolls already shown, and the rows whose terminal contents are not known (a
  // scroll brought them in blank in the terminal's own colours): drawn whole in the next frame.
  uint64_t scrolls_shown_ = 0;
  std::array<bool, pc::Console::kMaxRows> stale_rows_{};

  // Colour parameters of the current mode; attributes whose colours look the same share an id so
  // that no SGR is sent between them. The backgrounds are the eight PC colours and the dark grey
  // the 16-colour mode puts under some pairs; each attribute has its background's slot.
  std::array<SgrPart, 16> fg_parts_{};
  std::array<SgrPart, 9> bg_parts_{};
  std::array<int8_t, 16> fg_ids_{};
  std::array<int8_t, 9> bg_ids_{};
  std::array<int8_t, 256> bg_slots_{};
  int8_t BgId(uint8_t attr) const { return bg_ids_[static_cast<size_t>(bg_slots_[attr])]; }

  // What the terminal is known to be in; -1 is unknown.
  int cur_row_ = -1, cur_col_ = -1;
  int8_t pen_fg_ = -1, pen_bg_ = -1, pen_blink_ = -1;
  int8_t cursor_shown_ = -1;
};

}  // namespace terminal
