// The terminal's colour depth from TERM, COLORTERM and NO_COLOR, and the 256-colour palette.
#include "terminal/term_colours.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace {

struct EnvCase {
  const char* term;
  const char* colorterm;
  const char* no_color;
  bool truecolor, palette256, monochrome;
};

// How blanks are painted: by TERM, and for the screen entries that tmux runs programs under by
// default, by TMUX; a GNU screen (STY) inside or around a tmux is taken at its word.
TEST(TermFills, FromTheEnvironment) {
  struct Case {
    const char* term;
    const char* tmux;
    const char* sty;
    bool erase_keeps_pen, repeats;
  };
  constexpr const char* kTmux = "/tmp/tmux-1000/default,4242,0";
  constexpr const char* kSty = "4243.pts-3.host";
  const Case cases[] = {
      {"xterm-256color", nullptr, nullptr, true, false},
      {"xterm", nullptr, nullptr, true, false},
      {"linux", nullptr, nullptr, true, false},
      {"rxvt-unicode-256color", nullptr, nullptr, true, false},
      {"tmux-256color", kTmux, nullptr, true, false},
      {"tmux", nullptr, nullptr, true, false},
      {"tmux-256color", kTmux, kSty, false, false},
      {"screen-256color", kTmux, nullptr, true, false},
      {"screen", kTmux, nullptr, true, false},
      {"screen-256color", nullptr, kSty, false, false},
      {"screen-256color", kTmux, kSty, false, false},
      {"screen-256color", "", nullptr, false, false},
      {"screen-256color-bce", nullptr, kSty, true, false},
      {"screen.xterm-256color", nullptr, kSty, false, false},
      {"xterm-kitty", nullptr, nullptr, false, true},
      {"kitty", nullptr, nullptr, false, true},
      {"alacritty", nullptr, nullptr, true, false},
      {"foot", nullptr, nullptr, true, false},
      {"st-256color", nullptr, nullptr, true, false},
      {"vt100", nullptr, nullptr, false, false},
      {"dumb", nullptr, nullptr, false, false},
      {"", kTmux, nullptr, false, false},
      {nullptr, kTmux, nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + (c.term ? c.term : "(unset)") +
                 " TMUX=" + (c.tmux ? c.tmux : "(unset)") + " STY=" + (c.sty ? c.sty : "(unset)"));
    const terminal::TermFills fills = terminal::TermFillsFrom(c.term, c.tmux, c.sty);
    EXPECT_EQ(fills.erase_keeps_pen, c.erase_keeps_pen);
    EXPECT_EQ(fills.repeats, c.repeats);
  }
}

TEST(TermColours, FromTheEnvironment) {
  const EnvCase cases[] = {
      {"xterm-256color", nullptr, nullptr, false, true, false},
      {"tmux-256color", nullptr, nullptr, false, true, false},
      {"screen-256color", "", nullptr, false, true, false},
      {"xterm-256color", "truecolor", nullptr, true, false, false},
      {"xterm-256color", "24bit", nullptr, true, false, false},
      {"xterm-kitty", "truecolor", nullptr, true, false, false},
      {"xterm-256color", "yes", nullptr, false, true, false},
      {"xterm-256color-italic", nullptr, nullptr, false, false, false},
      {"screen-256color-bce", nullptr, nullptr, false, true, false},
      {"screen-bce", nullptr, nullptr, false, false, false},
      {"xterm", nullptr, nullptr, false, false, false},
      {"linux", nullptr, nullptr, false, false, false},
      {"256color", nullptr, nullptr, false, true, false},
      {nullptr, nullptr, nullptr, false, false, false},
      {"", nullptr, nullptr, false, false, false},
      // NO_COLOR counts when it is set and not empty, whatever its value.
      {"xterm-256color", nullptr, "1", false, true, true},
      {"xterm", "truecolor", "0", true, false, true},
      {"xterm-256color", nullptr, "", false, true, false},
  };
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + (c.term ? c.term : "(unset)") +
                 " COLORTERM=" + (c.colorterm ? c.colorterm : "(unset)") +
                 " NO_COLOR=" + (c.no_color ? c.no_color : "(unset)"));
    const terminal::TermColours colours =
        terminal::TermColoursFrom(c.term, c.colorterm, c.no_color);
    EXPECT_EQ(colours.truecolor, c.truecolor);
    EXPECT_EQ(colours.palette256, c.palette256);
    EXPECT_EQ(colours.monochrome, c.monochrome);
  }
}

// Entries of the cube's corners and edges and of the grey ramp's ends, as xterm defines them.
TEST(TermColours, PaletteEntries) {
  const std::pair<int, uint32_t> cases[] = {
      {16, 0x000000},  {17, 0x00005F},  {19, 0x0000AF},  {21, 0x0000FF},  {46, 0x00FF00},
      {196, 0xFF0000}, {227, 0xFFFF5F}, {231, 0xFFFFFF}, {232, 0x080808}, {248, 0xA8A8A8},
      {255, 0xEEEEEE}, {102, 0x878787}, {130, 0xAF5F00},
  };
  for (const auto& [index, rgb] : cases) {
    EXPECT_EQ(terminal::Palette256Rgb(static_cast<uint8_t>(index)), rgb) << "entry " << index;
  }
}

// Colours between entries go to the nearer one, the grey ramp and the cube competing.
TEST(TermColours, NearestEntry) {
  struct Case {
    uint32_t rgb;
    int index;
  };
  const Case cases[] = {
      {0x000000, 16},  {0x030303, 16},  {0x050505, 232}, {0xFFFFFF, 231}, {0xF8F8F8, 231},
      {0xF0F0F0, 255}, {0x5F5F5F, 59},  {0x808080, 244}, {0x0000AA, 19},  {0xFFFF55, 227},
      {0xAAAAAA, 248}, {0xAA5500, 130}, {0x555555, 240}, {0x300000, 233}, {0x4A0000, 52},
  };
  for (const Case& c : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "#%06X", c.rgb);
    EXPECT_EQ(terminal::Nearest256(static_cast<uint8_t>(c.rgb >> 16),
                                   static_cast<uint8_t>(c.rgb >> 8), static_cast<uint8_t>(c.rgb)),
              c.index)
        << name;
  }
}

// ---- Contrast of what the program shows, on the stock palettes of the usual terminals.

// WCAG 2 relative luminance and contrast ratio of two 0xRRGGBB colours.
double Luminance(uint32_t rgb) {
  auto linear = [](uint32_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(rgb >> 16) + 0.7152 * linear((rgb >> 8) & 0xFF) +
         0.0722 * linear(rgb & 0xFF);
}
double Contrast(uint32_t a, uint32_t b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The 16 ANSI colours as each terminal ships them: xterm's built-in defaults, GNOME Terminal's
// default profile (VTE), kitty's defaults.
struct Palette {
  const char* name;
  uint32_t colours[16];
};
constexpr Palette kPalettes[] = {
    {"xterm",
     {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5, 0x7F7F7F,
      0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF}},
    {"GNOME Terminal",
     {0x171421, 0xC01C28, 0x26A269, 0xA2734C, 0x12488B, 0xA347BA, 0x2AA1B3, 0xD0CFCC, 0x5E5C64,
      0xF66151, 0x33D17A, 0xE9AD0C, 0x2A7BDE, 0xC061CB, 0x33C7DE, 0xFFFFFF}},
    {"kitty",
     {0x000000, 0xCC0403, 0x19CB00, 0xCECB00, 0x0D73CC, 0xCB1ED1, 0x0DCDCD, 0xDDDDDD, 0x767676,
      0xF2201F, 0x23FD00, 0xFFFD00, 0x1A8FFF, 0xFD28FF, 0x14FFFF, 0xFFFFFF}},
};

// The attributes the program draws its regions in: the title and legend bars, the terminal
// window, the prompts; in colour and with /l.
struct Pair {
  const char* name;
  uint8_t attr;
};
constexpr Pair kPairs[] = {
    {"title and legend", 0x7E}, {"title and legend with /l", 0x70}, {"window text", 0x1F},
    {"prompt", 0x1E},           {"window text with /l", 0x0F},
};

enum class Depth { kTruecolor, kPalette256, kAnsi16 };

// The foreground and background a terminal shows for an attribute in a colour depth.
std::pair<uint32_t, uint32_t> Shown(uint8_t attr, Depth depth, const Palette& palette, bool grey) {
  const uint32_t fg = terminal::CgaRgb(attr & 0x0F);
  const uint32_t bg = terminal::CgaRgb((attr >> 4) & 0x07);
  auto nearest = [](uint32_t c) {
    return terminal::Palette256Rgb(terminal::Nearest256(
        static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)));
  };
  switch (depth) {
    case Depth::kTruecolor:
      return {fg, bg};
    case Depth::kPalette256:
      return {nearest(fg), nearest(bg)};
    case Depth::kAnsi16:
      break;
  }
  const terminal::AnsiPen pen = terminal::AnsiColours(attr, grey);
  return {palette.colours[pen.fg], palette.colours[pen.bg]};
}

// No colour depth on any of these palettes reads worse than the PC's own title colours, yellow on
// light grey (#FFFF55 on #AAAAAA); with 16 colours neither does mode 2 (/v), drawn in greys.
TEST(TermColours, NothingReadsWorseThanThePcTitle) {
  const double floor = Contrast(0xFFFF55, 0xAAAAAA);
  EXPECT_NEAR(floor, 2.18, 0.005);
  for (const Palette& palette : kPalettes) {
    for (const Depth depth : {Depth::kTruecolor, Depth::kPalette256, Depth::kAnsi16}) {
      for (const Pair& pair : kPairs) {
        for (const bool grey : {false, true}) {
          if (grey && depth != Depth::kAnsi16) continue;
          const auto [fg, bg] = Shown(pair.attr, depth, palette, grey);
          char name[112];
          std::snprintf(name, sizeof name, "%s, depth %d%s, %s: #%06X on #%06X", palette.name,
                        static_cast<int>(depth), grey ? " greys" : "", pair.name, fg, bg);
          EXPECT_GE(Contrast(fg, bg), floor) << name;
        }
      }
    }
  }
}

// Only light text on light grey changes its background with 16 colours, to dark grey; every other
// pair keeps the ANSI colours of its PC colours, in colour and in mode 2's greys.
TEST(TermColours, AnsiPairs) {
  struct Case {
    uint8_t attr;
    bool grey;
    uint8_t fg, bg;
  };
  const Case cases[] = {
      {0x7E, false, 11, 8},  // yellow on light grey: the title
      {0x7F, false, 15, 8}, {0x7A, false, 10, 8}, {0x7B, false, 14, 8},
      {0x70, false, 0, 7},  // black on light grey: the title with /l
      {0x7C, false, 9, 7},  // light red is darker than light grey
      {0x79, false, 12, 7}, {0x78, false, 8, 7},  {0x77, false, 7, 7},
      {0x1E, false, 11, 4},  // yellow on blue: the prompts
      {0x1F, false, 15, 4}, {0x4E, false, 11, 1}, {0x6E, false, 11, 3},
      {0xFE, false, 11, 8},  // blink does not count
      {0x7E, true, 15, 8},   // mode 2: white on light grey
      {0x70, true, 0, 7},   {0x2E, true, 15, 8},  {0x17, true, 7, 0},
  };
  for (const Case& c : cases) {
    const terminal::AnsiPen pen = terminal::AnsiColours(c.attr, c.grey);
    EXPECT_EQ(pen.fg, c.fg) << std::hex << int{c.attr} << (c.grey ? " grey" : "");
    EXPECT_EQ(pen.bg, c.bg) << std::hex << int{c.attr} << (c.grey ? " grey" : "");
  }
}

// A console of 16-colour cells takes the PC's colour bits as they are; blink never turns into its
// bright background, and mode 2 draws the greys, bright backgrounds included.
TEST(TermColours, CellConsoleAttributes) {
  struct Case {
    uint8_t attr;
    bool grey;
    uint8_t shown;
  };
  const Case cases[] = {
      {0x07, false, 0x07},
      {0x1E, false, 0x1E},
      {0x4F, false, 0x4F},
      {0x70, false, 0x70},
      {0x7E, false, 0x7E},  // no dark-grey bar as on a terminal: the console's
                            // grey is the PC's
      {0x9E, false, 0x1E},  // blinking yellow on blue
      {0xFF, false, 0x7F},
      {0x1E, true, 0x0F},
      {0x7E, true, 0x7F},
      {0x17, true, 0x07},
      {0x2E, true, 0x8F},
      {0x00, true, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int{terminal::CellConsoleAttribute(c.attr, c.grey)}, int{c.shown})
        << std::hex << int{c.attr} << (c.grey ? " grey" : "");
  }
}

}  // namespace
