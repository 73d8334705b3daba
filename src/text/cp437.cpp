// Code page 437 and UTF-8: the glyphs of PC text written out, and the PC character of a code point.
#include "text/cp437.h"

#include <cstring>

namespace text {
namespace {

// Code points typed for glyphs that CP437 draws as another character of the same shape.
struct Alias {
  char16_t cp;
  uint8_t pc;
};
constexpr Alias kAliases[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}};

}  // namespace

void AppendUtf8(std::string_view pc_text, std::string& out) {
  // Printable ASCII is its own glyph, and most of what a board sends: the run of it that opens the
  // text is copied as it is.
  size_t plain = 0;
  while (plain < pc_text.size() && pc_text[plain] >= 0x20 && pc_text[plain] < 0x7F) ++plain;
  out.append(pc_text.data(), plain);
  pc_text.remove_prefix(plain);
  if (pc_text.empty()) return;
  // Room for the longest form first (three bytes a glyph, each copied with its NUL), then cut to
  // what was written: no growth while copying.
  const size_t at = out.size();
  out.resize(at + pc_text.size() * 3 + 1);
  char* to = out.data() + at;
  for (char c : pc_text) {
    const Utf8Glyph& glyph = kCp437Utf8[static_cast<uint8_t>(c)];
    std::memcpy(to, glyph.text, sizeof glyph.text);
    to += glyph.size;
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

long NextCodePoint(std::string_view utf8, size_t& p) {
  const auto lead = static_cast<uint8_t>(utf8[p++]);
  if (lead < 0x80) return lead;
  if (lead < 0xC2 || lead > 0xF4) return -1;
  const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  long cp = lead & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if (p >= utf8.size() || (static_cast<uint8_t>(utf8[p]) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (static_cast<uint8_t>(utf8[p++]) & 0x3F);
  }
  constexpr long kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return cp;
}

void AppendControlPictures(std::string_view text, std::string& out, std::string_view kept) {
  char bytes[4];
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x20 && kept.find(c) == std::string_view::npos) {
      out.append(bytes, static_cast<size_t>(EncodeUtf8(static_cast<char32_t>(0x2400 + b), bytes)));
    } else {
      out += c;
    }
  }
}

bool IsUtf8(std::string_view text) {
  for (size_t p = 0; p < text.size();) {
    if (NextCodePoint(text, p) < 0) return false;
  }
  return true;
}

int PcCharacterOf(long cp) {
  if (cp >= 0 && cp < 0x80) return static_cast<int>(cp);
  for (int c = 0x80; c < 0x100; ++c) {
    if (kCp437[c] == cp) return c;
  }
  for (const Alias& alias : kAliases) {
    if (alias.cp == cp) return alias.pc;
  }
  return -1;
}

}  // namespace text
