// Terminal colour depth from the environment, and nearest entries of the 256-colour palette.
#include "terminal/term_colours.h"

#include <cstring>
#include <string_view>

namespace terminal {
namespace {

// The six levels of each primary in the 256-colour cube.
constexpr uint8_t kCubeLevels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

// The CGA palette in PC colour order.
constexpr uint32_t kCga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                               0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                               0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// PC colours count blue as bit 0 and red as bit 2; ANSI colours the other way round.
constexpr uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI colour of the nearest of the four greys a 16-colour terminal has to a PC colour's
// luma: black, dark grey (8), light grey (7), white (15).
uint8_t AnsiGrey(int pc_colour) {
  constexpr int kLevels[4] = {0x00, 0x55, 0xAA, 0xFF};
  constexpr uint8_t kAnsi[4] = {0, 8, 7, 15};
  const int y = CgaLuma(pc_colour);
  auto distance = [y](int level) { return y > level ? y - level : level - y; };
  int best = 0;
  for (int i = 1; i < 4; ++i) {
    if (distance(kLevels[i]) < distance(kLevels[best])) best = i;
  }
  return kAnsi[best];
}

// The ANSI colours lighter than the PC's light grey (#AAAAAA): bright green, yellow, cyan and
// white.
bool LighterThanPcLightGrey(uint8_t ansi) {
  return ansi == 10 || ansi == 11 || ansi == 14 || ansi == 15;
}

bool EndsWith(const char* text, const char* tail) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(tail);
  return n >= m && std::strcmp(text + n - m, tail) == 0;
}

}  // namespace

TermColours TermColoursFrom(const char* term, const char* colorterm, const char* no_color) {
  TermColours colours;
  colours.truecolor = colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                               std::strcmp(colorterm, "24bit") == 0);
  // GNU screen names its entries with bce switched on "...-bce".
  colours.palette256 = !colours.truecolor && term != nullptr &&
                       (EndsWith(term, "256color") || EndsWith(term, "256color-bce"));
  colours.monochrome = no_color != nullptr && no_color[0] != '\0';
  return colours;
}

TermFills TermFillsFrom(const char* term, const char* tmux, const char* sty) {
  TermFills fills;
  if (term == nullptr) return fills;
  const std::string_view name = term;
  // kitty's entries have no bce but have rep.
  if (name.starts_with("xterm-kitty") || name.starts_with("kitty")) {
    fills.repeats = true;
    return fills;
  }
  // The families whose entries have bce (xterm's also serves Ghostty, WezTerm and others).
  for (std::string_view family : {"xterm", "linux", "rxvt", "alacritty", "foot", "vte", "gnome",
                                  "konsole", "putty", "mintty", "st-"}) {
    if (name.starts_with(family)) fills.erase_keeps_pen = true;
  }
  if (name == "st") fills.erase_keeps_pen = true;
  // tmux has erased in the current colour since its version 2.4, although the entries it is run
  // under (its own, or screen's, its default) do not say so. GNU screen does so only with its
  // bce switched on, and then names an entry with "-bce". Inside tmux, TMUX is set; a screen
  // started inside tmux, or a tmux inside screen, has STY as well: then nothing is assumed.
  const bool in_tmux = tmux != nullptr && tmux[0] != '\0' && (sty == nullptr || sty[0] == '\0');
  if (name.starts_with("tmux") && (sty == nullptr || sty[0] == '\0')) fills.erase_keeps_pen = true;
  if (name.starts_with("screen") && (in_tmux || name.find("-bce") != std::string_view::npos)) {
    fills.erase_keeps_pen = true;
  }
  return fills;
}

uint32_t Palette256Rgb(uint8_t index) {
  if (index >= 232) {
    const uint32_t level = 8u + 10u * (index - 232u);
    return level * 0x010101u;
  }
  const int cube = index < 16 ? 0 : index - 16;
  return static_cast<uint32_t>(kCubeLevels[cube / 36]) << 16 |
         static_cast<uint32_t>(kCubeLevels[cube / 6 % 6]) << 8 | kCubeLevels[cube % 6];
}

uint32_t CgaRgb(int pc_colour) {
  return kCga[pc_colour & 0x0F];
}

uint8_t CgaLuma(int pc_colour) {
  const uint32_t c = kCga[pc_colour & 0x0F];
  return static_cast<uint8_t>((299 * (c >> 16) + 587 * ((c >> 8) & 0xFF) + 114 * (c & 0xFF) + 500) /
                              1000);
}

AnsiPen AnsiColours(uint8_t attr, bool grey) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  AnsiPen pen;
  if (grey) {
    pen.fg = AnsiGrey(fg);
    pen.bg = AnsiGrey(bg);
  } else {
    pen.fg = static_cast<uint8_t>((fg & 8) | kPcToAnsi[fg & 7]);
    pen.bg = kPcToAnsi[bg];
  }
  // The terminals' light grey is far lighter than the PC's (#E5E5E5 in xterm, #DDDDDD in kitty,
  // #D0CFCC in GNOME Terminal): the title's bright yellow on it reads at 1.2:1 where the PC
  // showed 2.2:1. Light text on light grey goes on the terminal's dark grey instead (#7F7F7F,
  // #767676, #5E5C64), which reads at 3.3:1 or better and keeps the bar grey.
  if (pen.bg == 7 && LighterThanPcLightGrey(pen.fg)) pen.bg = 8;
  return pen;
}

uint8_t CellConsoleAttribute(uint8_t attr, bool grey) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  // The four greys are the same colours in ANSI and in PC order.
  if (grey) return static_cast<uint8_t>(AnsiGrey(bg) << 4 | AnsiGrey(fg));
  return static_cast<uint8_t>(bg << 4 | fg);
}

uint8_t Nearest256(uint8_t r, uint8_t g, uint8_t b) {
  uint8_t best = 16;
  long best_distance = -1;
  for (int index = 16; index < 256; ++index) {
    const uint32_t rgb = Palette256Rgb(static_cast<uint8_t>(index));
    const long dr = static_cast<long>(rgb >> 16) - r;
    const long dg = static_cast<long>((rgb >> 8) & 0xFF) - g;
    const long db = static_cast<long>(rgb & 0xFF) - b;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = static_cast<uint8_t>(index);
    }
  }
  return best;
}

}  // namespace terminal
