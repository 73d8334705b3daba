// The renderer's layout and colours: which terminal row shows each console row, and the SGR
// parameters of each colour mode.
#include <algorithm>
#include <cstring>
#include <string>

#include "terminal/term_colours.h"
#include "terminal/term_render.h"

namespace terminal {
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

template <size_t N>
void SetPart(std::array<char, N>& text, uint8_t& size, const std::string& s) {
  size = static_cast<uint8_t>(std::min(s.size(), N));
  std::memcpy(text.data(), s.data(), size);
}

}  // namespace

TermRenderer::RowMap TermRenderer::MapRows(const pc::Console& console, int term_rows) {
  const int rows = console.ScreenHeight();
  // How soon each row gives way: 0 first, 2 last.
  auto rank = [&console](int r) {
    switch (console.RowDropAt(r)) {
      case pc::RowDrop::kFirstWhenBlank:
        return console.RowBlank(r) ? 0 : 1;
      case pc::RowDrop::kLast:
        return 2;
      case pc::RowDrop::kInTurn:
        break;
    }
    return 1;
  };
  std::array<bool, pc::Console::kMaxRows> left_out{};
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

}  // namespace terminal
