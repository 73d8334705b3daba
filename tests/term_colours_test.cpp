// The terminal's colour depth from TERM, COLORTERM and NO_COLOR, and the 256-colour palette.
#include "pc/term_colours.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

struct EnvCase {
  const char* term;
  const char* colorterm;
  const char* no_color;
  bool truecolor, palette256, monochrome;
};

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
    const pc::TermColours colours = pc::TermColoursFrom(c.term, c.colorterm, c.no_color);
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
    EXPECT_EQ(pc::Palette256Rgb(static_cast<uint8_t>(index)), rgb) << "entry " << index;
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
    EXPECT_EQ(pc::Nearest256(static_cast<uint8_t>(c.rgb >> 16), static_cast<uint8_t>(c.rgb >> 8),
                             static_cast<uint8_t>(c.rgb)),
              c.index)
        << name;
  }
}

}  // namespace
