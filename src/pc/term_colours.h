// Which colours the terminal shows (24-bit, the 256-colour palette, 16 colours or none), from
// what its environment says, and the 256-colour palette entries nearest the PC colours.
#pragma once

#include <cstdint>

namespace pc {

struct TermColours {
  bool truecolor = false;   // COLORTERM says truecolor or 24bit
  bool palette256 = false;  // TERM ends in "256color" (and not truecolor)
  bool monochrome = false;  // NO_COLOR is set and not empty: no colours wanted
};

// From the values of TERM, COLORTERM and NO_COLOR (nullptr when unset).
TermColours TermColoursFrom(const char* term, const char* colorterm, const char* no_color);

// The entry of the 256-colour palette's colour cube (16-231) or grey ramp (232-255) nearest to a
// colour, by distance in RGB. The entries 0-15 are left alone: each terminal sets those its own
// way.
uint8_t Nearest256(uint8_t r, uint8_t g, uint8_t b);

// The colour of a 256-colour palette entry from 16 on, as 0xRRGGBB.
uint32_t Palette256Rgb(uint8_t index);

}  // namespace pc
