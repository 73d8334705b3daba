// Which colours the terminal shows (24-bit, the 256-colour palette, 16 colours or none), from
// what its environment says, and the 256-colour palette entries nearest the PC colours.
#pragma once

#include <cstdint>

namespace terminal {

struct TermColours {
  bool truecolor = false;   // COLORTERM says truecolor or 24bit
  bool palette256 = false;  // TERM ends in "256color" (and not truecolor)
  bool monochrome = false;  // NO_COLOR is set and not empty: no colours wanted
};

// From the values of TERM, COLORTERM and NO_COLOR (nullptr when unset).
TermColours TermColoursFrom(const char* term, const char* colorterm, const char* no_color);

// How the terminal paints blanks, from the values of TERM, TMUX and STY (nullptr when unset).
struct TermFills {
  // Erases and scrolls fill in the current background colour (terminfo's bce).
  bool erase_keeps_pen = false;
  // CSI n b repeats the character before (terminfo's rep); used where erases do not keep it.
  bool repeats = false;
};
TermFills TermFillsFrom(const char* term, const char* tmux, const char* sty);

// The entry of the 256-colour palette's colour cube (16-231) or grey ramp (232-255) nearest to a
// colour, by distance in RGB. The entries 0-15 are left alone: each terminal sets those its own
// way.
uint8_t Nearest256(uint8_t r, uint8_t g, uint8_t b);

// The colour of a 256-colour palette entry from 16 on, as 0xRRGGBB.
uint32_t Palette256Rgb(uint8_t index);

// The CGA palette: a PC colour (0-15) as 0xRRGGBB, and the grey a monochrome monitor shows for
// it (its ITU-R BT.601 luma, 0-255).
uint32_t CgaRgb(int pc_colour);
uint8_t CgaLuma(int pc_colour);

// The colours of the 16 ANSI colours (0-7 the normal ones, SGR 30-37 and 40-47; 8-15 the bright
// ones, SGR 90-97 and 100-107) a PC attribute is drawn in when the terminal has only those.
struct AnsiPen {
  uint8_t fg = 7;
  uint8_t bg = 0;
};
// `grey` draws mode 2: black, dark grey, light grey or white by the colour's luma.
AnsiPen AnsiColours(uint8_t attr, bool grey);

// The attribute a console of 16-colour cells (the Windows console) shows a PC attribute in: the
// same bits for the colours, the blink bit left out (such a console cannot blink, and would show
// it as a bright background), and with `grey` (mode 2) the nearest of the four greys.
uint8_t CellConsoleAttribute(uint8_t attr, bool grey);

}  // namespace terminal
