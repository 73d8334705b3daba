// Terminal colour depth from the environment, and nearest entries of the 256-colour palette.
#include "pc/term_colours.h"

#include <cstring>

namespace pc {
namespace {

// The six levels of each primary in the 256-colour cube.
constexpr uint8_t kCubeLevels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

bool EndsWith(const char* text, const char* tail) {
  const size_t n = std::strlen(text);
  const size_t m = std::strlen(tail);
  // The length test comes first, so a text shorter than the tail never forms a pointer before its
  // start.
  return n >= m && std::strcmp(text + n - m, tail) == 0;
}

}  // namespace

TermColours TermColoursFrom(const char* term, const char* colorterm, const char* no_color) {
  TermColours colours;
  colours.truecolor = colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                               std::strcmp(colorterm, "24bit") == 0);
  // At most one of the two depths is set, 24-bit winning; monochrome is independent and can
  // accompany either.
  colours.palette256 = !colours.truecolor && term != nullptr && EndsWith(term, "256color");
  colours.monochrome = no_color != nullptr && no_color[0] != '\0';
  return colours;
}

uint32_t Palette256Rgb(uint8_t index) {
  if (index >= 232) {
    // Greys run from 8 (index 232) to 238 (index 255); the multiplication copies the level into
    // all three bytes.
    const uint32_t level = 8u + 10u * (index - 232u);
    return level * 0x010101u;
  }
  // Indexes below 16 come out black, like 16. Index 196 gives cube 180, digits 5, 0, 0 in base
  // six: 0xFF0000.
  const int cube = index < 16 ? 0 : index - 16;
  return static_cast<uint32_t>(kCubeLevels[cube / 36]) << 16 |
         static_cast<uint32_t>(kCubeLevels[cube / 6 % 6]) << 8 | kCubeLevels[cube % 6];
}

uint8_t Nearest256(uint8_t r, uint8_t g, uint8_t b) {
  uint8_t best = 16;
  long best_distance = -1;
  // An int counter, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int index = 16; index < 256; ++index) {
    const uint32_t rgb = Palette256Rgb(static_cast<uint8_t>(index));
    const long dr = static_cast<long>(rgb >> 16) - r;
    const long dg = static_cast<long>((rgb >> 8) & 0xFF) - g;
    const long db = static_cast<long>(rgb & 0xFF) - b;
    const long distance = dr * dr + dg * dg + db * db;
    // A negative distance means no candidate yet; on a tie the lower index stays.
    if (best_distance < 0 || distance < best_distance) {
      best_distance = distance;
      best = static_cast<uint8_t>(index);
    }
  }
  return best;
}

}  // namespace pc
