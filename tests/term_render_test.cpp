// The terminal renderer, its bytes fed to libvterm: the emulated screen must equal the model.
#include "terminal/term_render.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "pc/console.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "text/cp437.h"
#include "virtual_machine.h"

namespace {

using pc::Console;
using pc::TextModeId;
using terminal::RenderOptions;
using terminal::TermRenderer;

// Strict UTF-8 decoding; an empty result means the bytes are not well-formed UTF-8.
std::vector<uint32_t> DecodeUtf8(const std::string& s) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    int extra = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) return {};
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const auto cb = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (cb & 0x3F);
    }
    constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra]) return {};  // overlong
    cps.push_back(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return cps;
}

// The bytes split into CSI sequences, the index control ESC D and text. Any other control byte
// (or an ESC that starts neither) is an error: the renderer must never send one.
struct Tokens {
  std::vector<std::string> items;  // CSI sequences as "\x1b[...X", text runs as they are
  std::string error;
  int Count(const std::string& item) const {
    int n = 0;
    for (const auto& s : items) n += s == item;
    return n;
  }
  int CountFinal(char final) const {
    int n = 0;
    for (const auto& s : items) n += s.size() > 2 && s[0] == '\x1b' && s.back() == final;
    return n;
  }
};

Tokens Tokenize(const std::string& bytes) {
  Tokens t;
  std::string text;
  auto flush = [&] {
    if (!text.empty()) t.items.push_back(text), text.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b == 0x1B) {
      flush();
      size_t j = i + 1;
      if (j < bytes.size() && bytes[j] == 'D') {
        t.items.push_back(
            "\x1b"
            "D");
        ++i;
        continue;
      }
      if (j >= bytes.size() || bytes[j] != '[') {
        t.error = "ESC without '[' at byte " + std::to_string(i);
        return t;
      }
      ++j;
      while (j < bytes.size() &&
             (std::isdigit(static_cast<uint8_t>(bytes[j])) || bytes[j] == ';' || bytes[j] == '?')) {
        ++j;
      }
      if (j >= bytes.size() || bytes[j] < 0x40 || bytes[j] > 0x7E) {
        t.error = "unterminated CSI at byte " + std::to_string(i);
        return t;
      }
      t.items.push_back(bytes.substr(i, j - i + 1));
      i = j;
    } else if (b < 0x20 || b == 0x7F) {
      t.error = "raw control byte " + std::to_string(b) + " at byte " + std::to_string(i);
      return t;
    } else {
      text.push_back(static_cast<char>(b));
    }
  }
  flush();
  return t;
}

// A terminal emulator screen that remembers cursor visibility and lines scrolled off the top.
class Vt {
 public:
  Vt(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Vt*>(user)->cursor_visible_ = val->boolean;
      return 1;
    };
    callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* user) {
      ++static_cast<Vt*>(user)->scrolled_;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Vt() { vterm_free(vt_); }
  Vt(const Vt&) = delete;
  Vt& operator=(const Vt&) = delete;

  void Feed(const std::string& bytes) {
    // Chunks like read() would give, as one huge write overflows libvterm's stack; cut between
    // characters, as libvterm 0.1.4 turns a UTF-8 sequence split over two writes into U+FFFD.
    for (size_t i = 0; i < bytes.size();) {
      size_t end = std::min(i + 4096, bytes.size());
      while (end < bytes.size() && (static_cast<uint8_t>(bytes[end]) & 0xC0) == 0x80) ++end;
      vterm_input_write(vt_, bytes.data() + i, end - i);
      i = end;
    }
    vterm_screen_flush_damage(screen_);
  }
  void Resize(int rows, int cols) {
    vterm_set_size(vt_, rows, cols);
    scrolled_ = 0;
  }
  int Rows() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return rows;
  }
  int Cols() const {
    int rows = 0, cols = 0;
    vterm_get_size(vt_, &rows, &cols);
    return cols;
  }
  VTermScreenCell CellAt(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  bool CursorVisible() const { return cursor_visible_; }
  int Scrolled() const { return scrolled_; }
  // The characters of one row (ASCII only; anything else as '?').
  std::string RowText(int row) const {
    std::string text;
    for (int c = 0; c < Cols(); ++c) {
      const uint32_t cp = CellAt(row, c).chars[0];
      text.push_back(cp == 0 ? ' ' : cp < 0x80 ? static_cast<char>(cp) : '?');
    }
    return text;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  bool cursor_visible_ = true;
  int scrolled_ = 0;
};

// What the terminal must show, from the PC colour tables written out here.
constexpr uint32_t kCgaRgb[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                  0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                  0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
constexpr int kAnsiIndex[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
// Mode 2 in 16 colours: black (0), dark grey (8), light grey (7) or white (15) by luma.
constexpr int kGreyIndex[16] = {0, 0, 8, 8, 8, 8, 8, 7, 8, 8, 7, 7, 7, 7, 15, 15};
// Mode 2 in 24 bits: the BT.601 luma of the CGA colour.
constexpr int kGreyLevel[16] = {0,  19,  100, 119, 51,  70,  101, 170,
                                85, 104, 185, 204, 136, 155, 236, 255};
// With the 256-colour palette: the cube or grey-ramp entry nearest each CGA colour (#0000AF for
// blue, #A8A8A8 for light grey, #FFFF5F for yellow ...), and nearest each mode 2 grey above.
constexpr int kPalette256Index[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                      240, 63, 83, 87, 203, 207, 227, 231};
constexpr int kGrey256Index[16] = {16,  233, 241, 243, 236, 238, 241, 248,
                                   240, 242, 250, 252, 102, 247, 255, 231};

// The colour depths a terminal can be driven in.
enum class Depth { kAnsi16, kPalette256, kTruecolor };
void UseDepth(RenderOptions& opt, Depth depth) {
  opt.truecolor = depth == Depth::kTruecolor;
  opt.palette256 = depth == Depth::kPalette256;
}
const char* DepthName(Depth depth) {
  switch (depth) {
    case Depth::kAnsi16:
      return "Ansi16";
    case Depth::kPalette256:
      return "Palette256";
    case Depth::kTruecolor:
      break;
  }
  return "Truecolor";
}

// Colours as comparable numbers: 0xRRGGBB, kIndexed | index, or kDefault.
constexpr uint32_t kIndexed = 0x1000000, kDefault = 0x2000000;

uint32_t ColourOf(const VTermColor& c, bool background) {
  if (background ? VTERM_COLOR_IS_DEFAULT_BG(&c) : VTERM_COLOR_IS_DEFAULT_FG(&c)) return kDefault;
  if (VTERM_COLOR_IS_INDEXED(&c)) return kIndexed | c.indexed.idx;
  return static_cast<uint32_t>(c.rgb.red) << 16 | static_cast<uint32_t>(c.rgb.green) << 8 |
         c.rgb.blue;
}

uint32_t Expected(int pc_colour, bool grey, const RenderOptions& opt) {
  if (opt.truecolor) {
    return grey ? static_cast<uint32_t>(kGreyLevel[pc_colour]) * 0x010101u : kCgaRgb[pc_colour];
  }
  if (opt.palette256) {
    return kIndexed |
           static_cast<uint32_t>(grey ? kGrey256Index[pc_colour] : kPalette256Index[pc_colour]);
  }
  return kIndexed | static_cast<uint32_t>(grey ? kGreyIndex[pc_colour] : kAnsiIndex[pc_colour]);
}

// The background of an attribute: with the 16 ANSI colours, bright green, yellow, cyan and white
// on light grey go on dark grey (8) instead, the terminals' light grey being too light for them.
uint32_t ExpectedBackground(uint8_t attr, bool grey, const RenderOptions& opt) {
  const uint32_t fg = Expected(attr & 15, grey, opt);
  const uint32_t bg = Expected((attr >> 4) & 7, grey, opt);
  const bool ansi = !opt.truecolor && !opt.palette256;
  const bool light = fg == (kIndexed | 10) || fg == (kIndexed | 11) || fg == (kIndexed | 14) ||
                     fg == (kIndexed | 15);
  return ansi && bg == (kIndexed | 7) && light ? kIndexed | 8 : bg;
}

// What one cell looks like: code point, colours, blink.
struct Look {
  uint32_t cp, fg, bg;
  bool blink;
  bool operator==(const Look&) const = default;
};

std::string Describe(uint32_t colour) {
  char buf[32];
  if (colour == kDefault) return "default";
  if (colour & kIndexed) {
    std::snprintf(buf, sizeof buf, "index %u", colour & 0xFF);
  } else {
    std::snprintf(buf, sizeof buf, "rgb %06X", colour);
  }
  return buf;
}

std::string Describe(const Look& l) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "U+%04X ", l.cp);
  return buf + Describe(l.fg) + " on " + Describe(l.bg) + (l.blink ? " blink" : "");
}

uint32_t CodePoint(uint8_t glyph) {
  const auto cps = DecodeUtf8(text::kCp437Utf8[glyph].text);
  return cps.size() == 1 ? cps[0] : 0xFFFFFFFF;
}

// Every cell the terminal shows against the model (and blank default cells beyond it), plus the
// cursor. Stops after a few differences; `where` names the step in the message.
// The console row each terminal row shows, for a console whose second row alone is marked to go
// first when blank: a terminal shorter than the console leaves out that row when it is blank,
// then rows from the top.
std::vector<int> ShownRows(const Console& con, int term_rows) {
  std::vector<int> shown;
  for (int r = 0; r < con.ScreenHeight(); ++r) shown.push_back(r);
  bool second_blank = shown.size() > 1;
  for (int c = 0; c < Console::kColumns && second_blank; ++c) {
    second_blank = con.At(1, c).glyph == ' ' || con.At(1, c).glyph == 0;
  }
  if (static_cast<int>(shown.size()) > term_rows && second_blank) shown.erase(shown.begin() + 1);
  while (static_cast<int>(shown.size()) > term_rows) shown.erase(shown.begin());
  return shown;
}

// Every cell the terminal shows against the model (and blank default cells beyond it), plus the
// cursor. Stops after a few differences; `where` names the step in the message.
void ExpectScreen(const Console& con, const Vt& vt, const RenderOptions& opt,
                  const std::string& where) {
  const bool grey = con.Mode() == TextModeId::kBw80;
  const std::vector<int> shown = ShownRows(con, opt.term_rows);
  int faults = 0;
  for (int r = 0; r < vt.Rows() && faults < 5; ++r) {
    for (int c = 0; c < vt.Cols() && faults < 5; ++c) {
      const VTermScreenCell cell = vt.CellAt(r, c);
      Look got{cell.chars[0], ColourOf(cell.fg, false), ColourOf(cell.bg, true),
               cell.attrs.blink != 0};
      Look want{};
      if (r < static_cast<int>(shown.size()) && c < Console::kColumns) {
        // A cell a scroll brought in holds no character: it shows as a space.
        if (got.cp == 0) got.cp = ' ';
        const pc::Cell& m = con.At(shown[static_cast<size_t>(r)], c);
        want = {CodePoint(m.glyph), Expected(m.attr & 15, grey, opt),
                ExpectedBackground(m.attr, grey, opt), (m.attr & 0x80) != 0};
      } else {
        // Beyond the console: cleared in the terminal's own colours.
        if (got.cp == ' ') got.cp = 0;
        want = {0, kDefault, kDefault, false};
      }
      if (!(got == want)) {
        ADD_FAILURE() << where << ": cell (" << r << "," << c << ") is " << Describe(got)
                      << ", want " << Describe(want);
        ++faults;
      }
    }
  }
  EXPECT_EQ(vt.Scrolled(), 0) << where << ": the terminal scrolled";
  const auto at = std::find(shown.begin(), shown.end(), con.CursorRow());
  const bool inside =
      at != shown.end() && con.CursorCol() < std::min(Console::kColumns, opt.term_cols);
  EXPECT_EQ(vt.CursorVisible(), inside && con.CursorVisible()) << where;
  if (inside && con.CursorVisible()) {
    EXPECT_EQ(vt.Cursor().row, at - shown.begin()) << where;
    EXPECT_EQ(vt.Cursor().col, con.CursorCol()) << where;
  }
}

// ---------------------------------------------------------------------------------------------
// Frames through the emulator

class TermRenderTest : public ::testing::Test {
 protected:
  // The second row marked as the program marks the gap under its title.
  void SetUp() override {
    con.Reset(0x07);
    con.SetRowDrop(1, pc::RowDrop::kFirstWhenBlank);
  }
  // Renders, checks the bytes are clean and framed whole or not at all, feeds them to the
  // terminal.
  Tokens Frame() {
    std::string out;
    renderer.Render(con, opt, out);
    Tokens t = Tokenize(out);
    EXPECT_EQ(t.error, "");
    if (!out.empty()) {
      const bool begins = t.items.front() == "\x1b[?2026h";
      EXPECT_EQ(t.items.back() == "\x1b[?2026l", begins);
      EXPECT_EQ(t.Count("\x1b[?2026h") + t.Count("\x1b[?2026l"), begins ? 2 : 0);
    }
    vt->Feed(opt.erase_keeps_pen ? out : WithoutPenErase(t));
    return t;
  }
  // libvterm erases and scrolls in the pen's colour; a terminal without that erases in its
  // default colours: each erase and index goes to it with the pen put aside.
  static std::string WithoutPenErase(const Tokens& t) {
    std::string bytes;
    for (const std::string& item : t.items) {
      const bool erases =
          item ==
              "\x1b"
              "D" ||
          (item.size() > 2 && item[1] == '[' && (item.back() == 'K' || item.back() == 'X'));
      bytes += erases ? "\x1b"
                        "7\x1b[0m" +
                            item +
                            "\x1b"
                            "8"
                      : item;
    }
    return bytes;
  }
  // The three ways a terminal may have of painting blanks.
  enum class Fills { kErase, kRepeat, kSpaces };
  void UseFills(Fills fills) {
    opt.erase_keeps_pen = fills == Fills::kErase;
    opt.repeats = fills == Fills::kRepeat;
  }
  void UseTerminal(int rows, int cols) {
    opt.term_rows = rows;
    opt.term_cols = cols;
    vt = std::make_unique<Vt>(rows, cols);
    renderer.Invalidate();
  }
  // Fills every cell with a glyph that names its place and an attribute of its own.
  void FillScreen() {
    for (int r = 1; r <= con.ScreenHeight(); ++r) {
      for (int c = 1; c <= Console::kColumns; ++c) {
        if (r == con.ScreenHeight() && c == Console::kColumns) break;  // writing it would scroll
        con.GotoXY(c, r);
        con.TextColor((r * 7 + c) & 0x8F);
        con.TextBackground((r + c) & 7);
        auto glyph = static_cast<uint8_t>(r * 80 + c);
        if (glyph == 0x07 || glyph == 0x08 || glyph == 0x0A || glyph == 0x0D) glyph = 0xFE;
        con.PutCh(glyph);
      }
    }
    con.GotoXY(1, 1);
  }

  Console con;
  TermRenderer renderer;
  RenderOptions opt;
  std::unique_ptr<Vt> vt = std::make_unique<Vt>(25, 80);
};

TEST_F(TermRenderTest, FullRedrawClearsAndTurnsAutowrapOff) {
  vt->Feed("\x1b[41mjunk everywhere\x1b[10;10Hmore");
  Tokens first = Frame();
  for (const char* s : {"\x1b[?7l", "\x1b[0m", "\x1b[2J"}) EXPECT_EQ(first.Count(s), 1) << s + 1;
  ExpectScreen(con, *vt, opt, "first frame");
  EXPECT_TRUE(Frame().items.empty()) << "an unchanged screen sends nothing";
  // After a restore the terminal holds anything; Invalidate draws it all again.
  vt->Feed("\x1b[?7h\x1b[0m\x1b[2Jshell output");
  renderer.Invalidate();
  EXPECT_EQ(Frame().Count("\x1b[2J"), 1);
  ExpectScreen(con, *vt, opt, "after Invalidate");
}

TEST_F(TermRenderTest, ChangesAreSentWithFewestMovesAndColours) {
  FillScreen();
  Frame();
  con.Window(1, 1, 80, 25);
  con.TextColor(7);
  con.TextBackground(0);
  con.ClrScr();
  Frame();

  // A contiguous run: one move, no colour (the pen is already grey on black), and the cursor
  // ends where the run ends.
  con.GotoXY(5, 10);
  con.Puts("hello");
  Tokens t = Frame();
  EXPECT_EQ(t.items, (std::vector<std::string>{"\x1b[10;5H", "hello"}));

  // Only the colour part that changed is sent.
  con.TextColor(14);
  con.PutCh('!');
  t = Frame();
  EXPECT_EQ(t.items, (std::vector<std::string>{"\x1b[93m", "!"}));

  // Two changes far apart on a row need two moves (and the cursor a third).
  con.GotoXY(1, 3);
  con.PutCh('a');
  con.GotoXY(40, 3);
  con.PutCh('b');
  con.GotoXY(1, 1);
  t = Frame();
  EXPECT_EQ(t.CountFinal('H'), 3);
  ExpectScreen(con, *vt, opt, "far apart");

  // A cursor move alone is one CUP, without showing the cursor again.
  con.GotoXY(30, 20);
  t = Frame();
  EXPECT_EQ(t.items, (std::vector<std::string>{"\x1b[20;30H"}));
  ExpectScreen(con, *vt, opt, "cursor move");
}

// Synchronized output around a frame that could tear: a redraw, a scroll, more than one row.
TEST_F(TermRenderTest, OnlyFramesOfMoreThanOneRowAreSynchronized) {
  struct Step {
    const char* name;
    void (*change)(Console&);
    bool framed;
  };
  const Step kSteps[] = {
      {"first frame", [](Console&) {}, true},
      {"one cell", [](Console& c) { c.PutCh('a'); }, false},
      {"one row", [](Console& c) { c.Puts("bcdef"); }, false},
      {"cursor only", [](Console& c) { c.GotoXY(10, 10); }, false},
      {"two rows",
       [](Console& c) {
         c.Puts("x");
         c.GotoXY(1, 12);
         c.Puts("y");
       },
       true},
      {"a scroll",
       [](Console& c) {
         c.Window(1, 3, 80, 24);
         c.GotoXY(1, 22);
         c.Puts("z\r\n");
       },
       true},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    step.change(con);
    const Tokens t = Frame();
    ASSERT_FALSE(t.items.empty());
    EXPECT_EQ(t.items.front() == "\x1b[?2026h", step.framed);
    ExpectScreen(con, *vt, opt, step.name);
  }
}

TEST_F(TermRenderTest, ShortGapsAreRedrawnInsteadOfMoved) {
  FillScreen();
  Frame();
  // Same colours as the cells in between, so drawing them again is shorter than a move.
  con.TextColor(7);
  con.TextBackground(0);
  con.ClrScr();
  con.Puts("abcdefgh");
  Frame();
  con.GotoXY(2, 1);
  con.PutCh('X');
  con.GotoXY(5, 1);
  con.PutCh('Y');
  Tokens t = Frame();
  EXPECT_EQ(t.CountFinal('H'), 1);  // to 'X'; "cd" is drawn again on the way to 'Y'
  EXPECT_EQ(t.Count("Xcd"
                    "Y"),
            1);
  ExpectScreen(con, *vt, opt, "gap");
}

TEST_F(TermRenderTest, CursorOutsideTheTerminalIsHiddenOnce) {
  // 20 rows for a blank 25-row console: the blank second row and the top four are left out, so
  // the terminal shows rows 6 to 25.
  UseTerminal(20, 60);
  con.GotoXY(1, 10);
  Frame();
  EXPECT_TRUE(vt->CursorVisible());
  bool was_shown = true;
  for (const auto& [x, y, shown] : {std::tuple{1, 1, false},
                                    {70, 8, false},
                                    {60, 25, true},
                                    {61, 25, false},
                                    {1, 5, false},
                                    {1, 6, true}}) {
    con.GotoXY(x, y);
    const Tokens t = Frame();
    EXPECT_EQ(t.Count("\x1b[?25l"), was_shown && !shown ? 1 : 0) << x << "," << y;
    EXPECT_EQ(t.Count("\x1b[?25h"), !was_shown && shown ? 1 : 0) << x << "," << y;
    EXPECT_EQ(vt->CursorVisible(), shown) << x << "," << y;
    if (shown) {
      EXPECT_EQ(vt->Cursor().row, y - 6) << x << "," << y;
    }
    EXPECT_TRUE(Frame().items.empty());
    was_shown = shown;
  }
}

// A hidden cursor is hidden once and stays so while it moves; shown again, it is where the
// console's cursor is.
TEST_F(TermRenderTest, HiddenCursorStaysHiddenUntilShown) {
  con.GotoXY(5, 7);
  Frame();
  ASSERT_TRUE(vt->CursorVisible());
  con.SetCursorVisible(false);
  EXPECT_EQ(Frame().Count("\x1b[?25l"), 1);
  EXPECT_FALSE(vt->CursorVisible());
  con.Puts("moved on");
  con.GotoXY(1, 20);
  const Tokens moved = Frame();
  EXPECT_EQ(moved.Count("\x1b[?25l") + moved.Count("\x1b[?25h"), 0);
  EXPECT_FALSE(vt->CursorVisible());
  con.SetCursorVisible(true);
  EXPECT_EQ(Frame().Count("\x1b[?25h"), 1);
  EXPECT_TRUE(vt->CursorVisible());
  EXPECT_EQ(vt->Cursor().row, 19);
  EXPECT_EQ(vt->Cursor().col, 0);
  // A full redraw after a hidden cursor keeps it hidden.
  con.SetCursorVisible(false);
  renderer.Invalidate();
  Frame();
  EXPECT_FALSE(vt->CursorVisible());
  ExpectScreen(con, *vt, opt, "redrawn");
}

TEST_F(TermRenderTest, ATerminalOneRowShortKeepsTheLegendRow) {
  // The usual 80x24 terminal: the blank row under the title is left out, everything else shows.
  UseTerminal(24, 80);
  con.Window(1, 1, 80, 1);
  con.Puts("title");
  con.Window(1, 25, 80, 25);
  con.Puts("legend");
  Frame();
  EXPECT_EQ(vt->RowText(0).substr(0, 5), "title");
  EXPECT_EQ(vt->RowText(23).substr(0, 6), "legend");
  ExpectScreen(con, *vt, opt, "24 rows");
  // Text in the second row (as before the screen is laid out): rows leave from the top instead.
  con.Window(1, 2, 80, 2);
  con.Puts("second");
  Frame();
  EXPECT_EQ(vt->RowText(0).substr(0, 6), "second");
  EXPECT_EQ(vt->RowText(23).substr(0, 6), "legend");
  ExpectScreen(con, *vt, opt, "24 rows, second row used");
}

TEST_F(TermRenderTest, RowsAreLeftOutInTheOrderOfTheirMarks) {
  struct Mark {
    int row;  // 0-based
    pc::RowDrop drop;
  };
  struct Case {
    const char* name;
    int term_rows;
    std::vector<Mark> marks;
    std::vector<int> blank;  // rows left empty; every other row names itself
    std::vector<int> shown;  // the console rows the terminal shows, top to bottom
  };
  auto from = [](int first, int last, std::vector<int> except = {}) {
    std::vector<int> rows;
    for (int r = first; r <= last; ++r) {
      if (std::find(except.begin(), except.end(), r) == except.end()) rows.push_back(r);
    }
    return rows;
  };
  using pc::RowDrop;
  const Case cases[] = {
      {"no marks: from the top", 22, {}, {1}, from(3, 24)},
      {"blank row first", 24, {{1, RowDrop::kFirstWhenBlank}}, {1}, from(0, 24, {1})},
      {"marked row not blank: in turn", 24, {{1, RowDrop::kFirstWhenBlank}}, {}, from(1, 24)},
      {"two blank rows first, then the top",
       21,
       {{5, RowDrop::kFirstWhenBlank}, {7, RowDrop::kFirstWhenBlank}},
       {5, 7},
       from(2, 24, {5, 7})},
      {"last rows kept over the top",
       2,
       {{1, RowDrop::kFirstWhenBlank}, {23, RowDrop::kLast}, {24, RowDrop::kLast}},
       {1},
       {23, 24}},
      {"a kept row in the middle", 3, {{10, RowDrop::kLast}}, {}, {10, 23, 24}},
      {"the last kept row is the last to go",
       1,
       {{3, RowDrop::kLast}, {24, RowDrop::kLast}},
       {},
       {24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    con.Reset(0x07);
    for (const Mark& m : c.marks) con.SetRowDrop(m.row, m.drop);
    for (int r = 0; r < con.ScreenHeight(); ++r) {
      if (std::find(c.blank.begin(), c.blank.end(), r) != c.blank.end()) continue;
      con.GotoXY(1, r + 1);
      con.Puts(("row " + std::to_string(r)).c_str());
    }
    UseTerminal(c.term_rows, 80);
    Frame();
    std::vector<int> shown;
    for (int t = 0; t < c.term_rows; ++t) {
      const std::string text = vt->RowText(t);
      shown.push_back(text.rfind("row ", 0) == 0 ? std::stoi(text.substr(4)) : -1);
    }
    // A blank row shown reads as -1.
    std::vector<int> want = c.shown;
    for (int& r : want) {
      if (std::find(c.blank.begin(), c.blank.end(), r) != c.blank.end()) r = -1;
    }
    EXPECT_EQ(shown, want);
  }
}

TEST(ScreenOnAShorterTerminal, TheGapGoesFirstAndThePromptAndLegendStay) {
  struct Case {
    const char* name;
    bool tall;
    int term_rows;
    bool title_shown;
    int window_top;  // terminal row of the terminal window's first row, -1 when left out
  };
  const Case cases[] = {
      {"25 lines on 24 rows", false, 24, true, 1},   {"25 lines on 23 rows", false, 23, false, 0},
      {"25 lines on 20 rows", false, 20, false, -1}, {"50 lines on 49 rows", true, 49, true, 1},
      {"50 lines on 48 rows", true, 48, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    vpc::VirtualMachine vm;
    screen::Screen screen;
    screen.Settle(true, c.tall);
    screen.Draw();
    pc::CPuts("window top");
    pc::Window(1, screen.PromptRow(), 80, screen.PromptRow());
    pc::CPuts("prompt");
    TermRenderer renderer;
    RenderOptions options;
    options.term_rows = c.term_rows;
    std::string out;
    renderer.Render(pc::TheConsole(), options, out);
    Vt vt(c.term_rows, 80);
    vt.Feed(out);
    EXPECT_EQ(vt.RowText(0).find(screen::kTitle) != std::string::npos, c.title_shown);
    int window_top = -1;
    for (int t = 0; t < c.term_rows; ++t) {
      if (vt.RowText(t).rfind("window top", 0) == 0) window_top = t;
    }
    EXPECT_EQ(window_top, c.window_top);
    EXPECT_EQ(vt.RowText(c.term_rows - 2).substr(0, 6), "prompt");
    EXPECT_EQ(vt.RowText(c.term_rows - 1).substr(0, 78), screen::kLegendPlain);
  }
}

// Each attribute byte once, in every colour depth, in colour and in mode 2 greys.
class TermRenderColours : public TermRenderTest,
                          public ::testing::WithParamInterface<std::tuple<Depth, TextModeId>> {};

TEST_P(TermRenderColours, EveryAttribute) {
  const auto [depth, mode] = GetParam();
  UseDepth(opt, depth);
  con.TextMode(mode, 25);
  for (int a = 0; a < 256; ++a) {
    con.TextColor(a & 0x8F);
    con.TextBackground(a >> 4);
    con.PutCh(static_cast<uint8_t>(0xB0 + a % 3));
  }
  Frame();
  ExpectScreen(con, *vt, opt, "attributes");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TermRenderColours,
    ::testing::Combine(::testing::Values(Depth::kAnsi16, Depth::kPalette256, Depth::kTruecolor),
                       ::testing::Values(TextModeId::kCo80, TextModeId::kBw80)),
    [](const auto& param_info) {
      return std::string(DepthName(std::get<0>(param_info.param))) +
             (std::get<1>(param_info.param) == TextModeId::kBw80 ? "Grey" : "Colour");
    });

// Text streamed into a window: its scrolls are replayed as terminal scrolls, so that the rows
// that only moved are not drawn again, wherever that can be done exactly.
struct ScrollCase {
  const char* name;
  int left, top, bottom;  // the window, 1-based; it reaches the right edge
  int lines;              // lines written after the first frame
  int term_rows, term_cols;
  bool erase_keeps_pen;
  int indexes;         // ESC D sent
  const char* region;  // the scroll region set, "" for none
  int drawn;           // rows of text drawn ("line ..."), at most
};

TEST_F(TermRenderTest, ScrollsOfTheWindowAreReplayedAsTerminalScrolls) {
  const ScrollCase kCases[] = {
      {"one line", 1, 3, 24, 1, 25, 80, true, 1, "\x1b[3;24r", 1},
      {"five lines", 1, 3, 24, 5, 25, 80, true, 5, "\x1b[3;24r", 5},
      {"the whole window anew", 1, 3, 24, 30, 25, 80, true, 0, "", 22},
      {"part of the width", 10, 3, 24, 1, 25, 80, true, 0, "", 22},
      {"from the terminal's top row", 1, 1, 24, 1, 25, 80, true, 0, "", 24},
      {"tall screen", 1, 3, 49, 3, 50, 80, true, 3, "\x1b[3;49r", 3},
      {"no erase in the pen's colour", 1, 3, 24, 2, 25, 80, false, 2, "\x1b[3;24r", 2},
      {"terminal wider than the console", 1, 3, 24, 2, 25, 97, true, 2, "\x1b[3;24r", 2},
      {"terminal narrower than the console", 1, 3, 24, 2, 25, 57, true, 2, "\x1b[3;24r", 2},
      {"a row left out above the window", 1, 3, 24, 2, 24, 80, true, 2, "\x1b[2;23r", 2},
      {"a row left out inside the window", 1, 1, 25, 1, 24, 80, true, 0, "", 23},
  };
  for (const ScrollCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    opt.erase_keeps_pen = c.erase_keeps_pen;
    UseTerminal(c.term_rows, c.term_cols);
    con.TextMode(c.term_rows >= 50 ? TextModeId::kTall : TextModeId::kCo80, c.term_rows);
    con.Window(1, 1, 80, con.ScreenHeight());
    con.TextBackground(1);
    con.ClrScr();
    con.Puts("title");
    con.Window(c.left, c.top, 80, c.bottom);
    con.TextColor(14);
    int line = 0;
    for (; line < c.bottom - c.top + 3; ++line) con.Printf("line %d\r\n", line);
    Frame();
    ExpectScreen(con, *vt, opt, "before");
    for (int i = 0; i < c.lines; ++i, ++line) con.Printf("line %d\r\n", line);
    const Tokens t = Frame();
    ExpectScreen(con, *vt, opt, "after");
    EXPECT_EQ(t.Count("\x1b"
                      "D"),
              c.indexes);
    EXPECT_EQ(t.Count(c.region), c.region[0] != '\0' ? 1 : 0);
    EXPECT_EQ(t.Count("\x1b[r"), c.region[0] != '\0' ? 1 : 0);
    int drawn = 0;
    for (const std::string& item : t.items) drawn += item.find("line ") != std::string::npos;
    EXPECT_LE(drawn, c.drawn);
    EXPECT_TRUE(Frame().items.empty());
  }
}

// Scrolls of two windows between two frames: each replayed in its own region, in order; more
// runs of scrolls than the console keeps fall back to comparing the rows.
TEST_F(TermRenderTest, ScrollsOfSeveralWindowsAreReplayedInOrder) {
  struct Rounds {
    int rounds;
    int regions;
  };
  for (const Rounds& r : {Rounds{1, 2}, Rounds{2, 4}, Rounds{Console::kScrollRuns, 0}}) {
    SCOPED_TRACE(r.rounds);
    SetUp();
    UseTerminal(25, 80);
    int line = 0;
    for (int w = 0; w < 2; ++w) {
      con.Window(1, 3 + 11 * w, 80, 13 + 11 * w);
      for (int i = 0; i < 12; ++i) con.Printf("line %d\r\n", line++);
    }
    Frame();
    for (int round = 0; round < r.rounds; ++round) {
      for (int w = 0; w < 2; ++w) {
        con.Window(1, 3 + 11 * w, 80, 13 + 11 * w);
        con.GotoXY(1, 11);
        con.TextBackground(round % 8);
        con.Printf("line %d\r\n", line++);
      }
    }
    const Tokens t = Frame();
    ExpectScreen(con, *vt, opt, "after");
    EXPECT_EQ(t.Count("\x1b[r"), r.regions);
    EXPECT_TRUE(Frame().items.empty());
  }
}

// Text streaming into the bottom of a window: the end of one line, the scroll and the start of
// the next go out in one frame, without synchronized output, the text once. The new row's blanks
// cost nothing where the scroll brings it in in the pen's colour, one space repeated across it
// where the terminal repeats, and elsewhere the spaces themselves, once.
TEST_F(TermRenderTest, ANewRowOfStreamingTextIsWrittenOnce) {
  struct Case {
    const char* name;
    Fills fills;
    std::vector<std::string> items;  // the frame that ends one line and begins the next
  };
  // The end of the line and the scroll, then the rest.
  auto then = [](std::vector<std::string> rest) {
    std::vector<std::string> items = {"XYZ", "\x1b[3;24r", "\x1b[24H",
                                      "\x1b"
                                      "D"};
    items.insert(items.end(), rest.begin(), rest.end());
    return items;
  };
  const Case kCases[] = {
      {"erase keeps the pen", Fills::kErase, then({"\x1b[r", "\x1b[24H", "next 1"})},
      {"repeats", Fills::kRepeat, then({" ", "\x1b[79b", "\x1b[r", "\x1b[24H", "next 1"})},
      {"spaces", Fills::kSpaces,
       then({"\x1b[r", "\x1b[24H", "next 1" + std::string(74, ' '), "\x1b[7G"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UseTerminal(25, 80);
    UseFills(c.fills);
    con.TextBackground(1);
    con.TextColor(14);
    con.ClrScr();
    con.Window(1, 3, 80, 24);
    for (int line = 0; line < 25; ++line) con.Printf("line %d\r\n", line);
    Frame();
    con.Puts("streaming UVW");
    EXPECT_EQ(Frame().items, (std::vector<std::string>{"streaming UVW"}));
    ExpectScreen(con, *vt, opt, "the line so far");
    con.Puts("XYZ\r\nnext 1");
    EXPECT_EQ(Frame().items, c.items);
    ExpectScreen(con, *vt, opt, "the next line begun");
    // The rest of the new row: its text alone.
    con.Puts(" more");
    EXPECT_EQ(Frame().items, (std::vector<std::string>{" more"}));
    ExpectScreen(con, *vt, opt, "the next line goes on");
  }
}

// A whole screen drawn anew: the blanks that end each row go out as one erase in the row's
// colour or one repeated space where the terminal has either, never spelled out; a terminal
// wider than the console keeps its own colours beyond it.
TEST_F(TermRenderTest, BlankEndsOfRowsAreNotSpelledOut) {
  struct Case {
    const char* name;
    Fills fills;
    int cols;
    size_t longest_blanks;  // the longest run of spaces sent, at most
  };
  const Case kCases[] = {
      {"erase", Fills::kErase, 80, 3},           {"erase, wider", Fills::kErase, 97, 3},
      {"erase, narrower", Fills::kErase, 57, 3}, {"repeat", Fills::kRepeat, 80, 5},
      {"repeat, wider", Fills::kRepeat, 97, 5},  {"spaces", Fills::kSpaces, 80, 80},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    UseTerminal(25, c.cols);
    UseFills(c.fills);
    con.TextBackground(7);
    con.TextColor(14);
    con.ClrScr();
    con.Puts("  title");
    con.Window(1, 3, 80, 24);
    con.TextBackground(1);
    con.TextColor(15);
    con.ClrScr();
    con.Puts("some text\r\n\r\n  indented text with  two  gaps\r\n");
    con.TextBackground(4);
    con.Puts("a red end");
    con.ClrEol();
    const Tokens t = Frame();
    ExpectScreen(con, *vt, opt, "drawn");
    size_t longest = 0;
    for (const std::string& item : t.items) {
      size_t run = 0;
      for (char ch : item) {
        run = ch == ' ' ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    }
    EXPECT_LE(longest, c.longest_blanks);
    // The same again after the blanks were drawn over: erased once more where they were.
    con.GotoXY(1, 1);
    con.Puts(std::string(70, 'x').c_str());
    Frame();
    con.GotoXY(1, 1);
    con.ClrEol();
    Frame();
    ExpectScreen(con, *vt, opt, "cleared again");
  }
}

TEST_F(TermRenderTest, SmallerTerminalShowsWhatFits) {
  UseTerminal(20, 60);
  FillScreen();
  Frame();
  // The second row is not blank here: the top five rows and the columns past 60 are left out.
  ExpectScreen(con, *vt, opt, "smaller terminal");
  // Changes beyond the terminal send nothing at all.
  con.GotoXY(70, 10);
  con.Puts("xyz");
  con.GotoXY(5, 3);
  con.Puts("xyz");
  con.GotoXY(1, 1);
  EXPECT_TRUE(Frame().items.empty());
  // The terminal grows, first wider, then taller: what was cut off is drawn.
  for (const auto& [rows, cols] : {std::pair{20, 80}, {25, 80}}) {
    vt->Resize(rows, cols);
    opt.term_rows = rows;
    opt.term_cols = cols;
    Frame();
    ExpectScreen(con, *vt, opt, std::to_string(rows) + "x" + std::to_string(cols));
  }
}

TEST_F(TermRenderTest, ModeAndOptionChangesRedrawEverything) {
  UseTerminal(52, 90);
  FillScreen();
  Frame();
  ExpectScreen(con, *vt, opt, "colour");
  struct Step {
    const char* name;
    Depth depth;
    TextModeId mode;
    int tall_rows;
  };
  const Step steps[] = {{"truecolor", Depth::kTruecolor, TextModeId::kCo80, 25},
                        {"tall 50", Depth::kTruecolor, TextModeId::kTall, 50},
                        {"back to 25 rows", Depth::kTruecolor, TextModeId::kCo80, 25},
                        {"tall 43", Depth::kAnsi16, TextModeId::kTall, 43},
                        {"palette 256", Depth::kPalette256, TextModeId::kTall, 43},
                        {"grey", Depth::kAnsi16, TextModeId::kBw80, 25},
                        {"grey palette 256", Depth::kPalette256, TextModeId::kBw80, 25},
                        {"grey truecolor", Depth::kTruecolor, TextModeId::kBw80, 25}};
  for (const Step& s : steps) {
    UseDepth(opt, s.depth);
    con.TextMode(s.mode, s.tall_rows);
    FillScreen();
    Frame();
    ExpectScreen(con, *vt, opt, s.name);
  }
}

// Random console operations, a frame after each handful; the terminal must match every time.
struct RandomCase {
  const char* name;
  bool truecolor;
  int rows, cols;
  int fills = 0;  // TermRenderTest::Fills
};

class TermRenderRandom : public TermRenderTest, public ::testing::WithParamInterface<RandomCase> {};

TEST_P(TermRenderRandom, EmulatedScreenFollowsTheModel) {
  const RandomCase& rc = GetParam();
  opt.truecolor = rc.truecolor;
  UseFills(static_cast<Fills>(rc.fills));
  UseTerminal(rc.rows, rc.cols);
  std::mt19937 rng(0x7e11 + static_cast<unsigned>(rc.rows * 131 + rc.cols + rc.truecolor));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto random_bytes = [&](int n, bool printable) {
    std::string s;
    for (int i = 0; i < n; ++i)
      s.push_back(static_cast<char>(printable ? pick(0x20, 0x7E) : pick(0, 255)));
    return s;
  };
  for (int step = 0; step < 400; ++step) {
    for (int ops = pick(1, 8); ops > 0; --ops) {
      switch (pick(0, 13)) {
        case 0:
        case 1: {
          const std::string s = random_bytes(pick(1, 30), pick(0, 1));
          con.Write(s.data(), s.size());
          break;
        }
        case 2:
          con.TextColor(pick(0, 15) | (pick(0, 4) == 0 ? 0x80 : 0));
          break;
        case 3:
          con.TextBackground(pick(0, 7));
          break;
        case 4: {
          const int left = pick(1, 80), top = pick(1, con.ScreenHeight());
          con.Window(left, top, pick(left, 80), pick(top, con.ScreenHeight()));
          break;
        }
        case 5:
          con.GotoXY(pick(1, 80), pick(1, 50));
          break;
        case 6:
          if (pick(0, 3) == 0) con.ClrScr();
          break;
        case 7:
          con.ClrEol();
          break;
        case 8: {
          const std::string s = random_bytes(pick(1, 200), pick(0, 1));
          con.StdoutWrite(s.data(), s.size());
          break;
        }
        case 9:
          if (pick(0, 5) == 0) {
            const TextModeId modes[] = {TextModeId::kBw80, TextModeId::kCo80, TextModeId::kTall};
            con.TextMode(modes[pick(0, 2)], pick(0, 1) ? 50 : 43);
          }
          break;
        case 10:
          for (int n = pick(1, 30); n > 0; --n) con.Puts("line\r\n");
          break;
        case 11:
          if (pick(0, 10) == 0) {
            // A shell escape scribbled on the terminal; the machine invalidates after it.
            vt->Feed("\x1b[0;44m\x1b[2J\x1b[3;3Hsomething else\x1b[?25h\x1b[?7h");
            renderer.Invalidate();
          }
          break;
        case 12:
          if (pick(0, 10) == 0) UseDepth(opt, static_cast<Depth>(pick(0, 2)));
          break;
        default:
          break;
      }
    }
    Frame();
    ExpectScreen(con, *vt, opt, std::string(rc.name) + " step " + std::to_string(step));
    if (HasFailure()) return;
    EXPECT_TRUE(Frame().items.empty()) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, TermRenderRandom,
                         ::testing::Values(RandomCase{"Exact", false, 25, 80},
                                           RandomCase{"Tall", true, 50, 80},
                                           RandomCase{"Larger", true, 53, 97},
                                           RandomCase{"Smaller", false, 21, 57},
                                           RandomCase{"Tiny", true, 1, 1},
                                           RandomCase{"RepeatedSpaces", false, 25, 80, 1},
                                           RandomCase{"RepeatedSpacesLarger", true, 53, 97, 1},
                                           RandomCase{"Spaces", false, 25, 80, 2},
                                           RandomCase{"SpacesSmaller", true, 21, 57, 2}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
