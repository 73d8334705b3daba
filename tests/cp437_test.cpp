// The CP437 unit: every glyph's UTF-8 form checked against glibc, the PC character of each code
// point (aliases included) and the strict reading of UTF-8.
#include "text/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

namespace {

// The code points of UTF-8 `s` as glibc reads them, or an empty string when it refuses the bytes.
std::u32string Glibc(const std::string& s) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::u32string out(s.size(), U'\0');
  char* in = const_cast<char*>(s.data());
  char* to = reinterpret_cast<char*>(out.data());
  size_t in_left = s.size(), out_left = out.size() * sizeof(char32_t);
  const bool ok = iconv(cd, &in, &in_left, &to, &out_left) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - out_left / sizeof(char32_t));
  return out;
}

uint32_t CodePoint(uint8_t glyph) {
  const std::u32string cps = Glibc(text::kCp437Utf8[glyph].text);
  return cps.size() == 1 ? cps[0] : 0xFFFFFFFF;
}

TEST(Cp437Utf8, KnownShapes) {
  const std::pair<uint8_t, uint32_t> cases[] = {
      {0x00, 0x0020}, {0x01, 0x263A}, {0x02, 0x263B}, {0x03, 0x2665}, {0x07, 0x2022},
      {0x08, 0x25D8}, {0x0A, 0x25D9}, {0x0D, 0x266A}, {0x10, 0x25BA}, {0x11, 0x25C4},
      {0x1B, 0x2190}, {0x1F, 0x25BC}, {0x20, 0x0020}, {0x41, 0x0041}, {0x7E, 0x007E},
      {0x7F, 0x2302}, {0x80, 0x00C7}, {0xB0, 0x2591}, {0xC4, 0x2500}, {0xDB, 0x2588},
      {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const auto& [glyph, cp] : cases) EXPECT_EQ(CodePoint(glyph), cp) << "glyph " << int(glyph);
}

TEST(Cp437Utf8, UpperHalfAgreesWithGlibcCp437) {
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc has no CP437 converter";
  for (int g = 0x80; g <= 0xFF; ++g) {
    char in = static_cast<char>(g);
    uint32_t cp = 0;
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(&cp);
    size_t in_left = 1, out_left = sizeof cp;
    ASSERT_NE(iconv(cd, &inp, &in_left, &outp, &out_left), static_cast<size_t>(-1));
    EXPECT_EQ(CodePoint(static_cast<uint8_t>(g)), cp) << "glyph " << g;
  }
  iconv_close(cd);
}

TEST(Cp437Utf8, EveryGlyphIsOnePrintableCodePoint) {
  std::set<uint32_t> seen;
  for (int g = 0; g < 256; ++g) {
    const uint32_t cp = CodePoint(static_cast<uint8_t>(g));
    ASSERT_NE(cp, 0xFFFFFFFF) << "glyph " << g << " is not one UTF-8 code point";
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "glyph " << g << " is a control";
    if (g != 0) {
      EXPECT_TRUE(seen.insert(cp).second) << "glyph " << g << " repeats U+" << cp;
    }
  }
}

// Every character the PC can type comes back from its glyph's UTF-8: ASCII and the upper half.
// The glyphs of the control codes (and of 0x00, drawn as a space) are typed as no control code.
TEST(Cp437Utf8, EveryTypedCharacterComesBackFromItsGlyph) {
  for (int b = 0; b < 256; ++b) {
    const std::string utf8 = text::kCp437Utf8[static_cast<size_t>(b)].text;
    size_t p = 0;
    const int back = text::PcCharacterOf(text::NextCodePoint(utf8, p));
    EXPECT_EQ(p, utf8.size()) << "byte " << b;
    if (b == 0x00) {
      EXPECT_EQ(back, ' ');
    } else if (b < 0x20 || b == 0x7F) {
      EXPECT_EQ(back, -1) << "byte " << b;
    } else {
      EXPECT_EQ(back, b) << "byte " << b;
    }
  }
}

TEST(PcCharacterOf, AliasesAndCodePointsWithoutAForm) {
  const std::pair<long, int> cases[] = {
      {0x41, 'A'},    {0x09, '\t'},   {0x00E9, 0x82}, {0x00DF, 0xE1}, {0x03B2, 0xE1},
      {0x00B5, 0xE6}, {0x03BC, 0xE6}, {0x03A9, 0xEA}, {0x2126, 0xEA}, {0x00A0, 0xFF},
      {0x20AC, -1},   {0x1F600, -1},  {0x0301, -1},   {0x263A, -1},   {0x2302, -1},
      {0x0080, -1},   {-1, -1},       {0x110000, -1},
  };
  for (const auto& [cp, pc] : cases)
    EXPECT_EQ(text::PcCharacterOf(cp), pc) << "U+" << std::hex << cp;
}

// Well-formed text reads as glibc reads it; what glibc refuses is not well-formed here either.
TEST(NextCodePoint, ReadsWhatGlibcReadsAndRefusesWhatItRefuses) {
  const std::string cases[] = {
      "A",
      "\xC3\xA9",
      "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80",
      "\xF4\x8F\xBF\xBF",
      "\x80",
      "\xBF",
      "\xC0\xAF",
      "\xC1\x81",
      "\xE0\x80\xAF",
      "\xF0\x80\x80\xAF",
      "\xC3",
      "\xE2\x82",
      "\xC3\x28",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
      "\xFF",
  };
  for (const std::string& c : cases) {
    const std::u32string want = Glibc(c);
    size_t p = 0;
    const long cp = text::NextCodePoint(c, p);
    if (want.empty()) {
      EXPECT_EQ(cp, -1) << testing::PrintToString(c);
      EXPECT_FALSE(text::IsUtf8(c)) << testing::PrintToString(c);
      EXPECT_GT(p, 0u) << testing::PrintToString(c);
    } else {
      EXPECT_EQ(cp, static_cast<long>(want[0])) << testing::PrintToString(c);
      EXPECT_EQ(p, c.size()) << testing::PrintToString(c);
      EXPECT_TRUE(text::IsUtf8("x" + c + "y")) << testing::PrintToString(c);
      char again[4];
      EXPECT_EQ(std::string(again, static_cast<size_t>(text::EncodeUtf8(want[0], again))), c);
    }
  }
}

TEST(AppendUtf8, EveryByteAsItsGlyphAfterWhatIsThere) {
  std::string out = "ok: ";
  text::AppendUtf8(std::string("A\x81\xC4\x01\x00\x7F", 6), out);
  EXPECT_EQ(out, "ok: A\u00FC\u2500\u263A \u2302");
  text::AppendUtf8("", out);
  EXPECT_EQ(out, "ok: A\u00FC\u2500\u263A \u2302");
}

// Plain text is copied as it is; every byte, at the start, behind plain text or before it, still
// comes out as its own glyph (the controls and 0x7F draw shapes, the upper half other letters).
TEST(AppendUtf8, EveryByteAnywhereInPlainText) {
  for (int b = 0; b < 256; ++b) {
    char glyph[4];
    const std::string want(glyph, static_cast<size_t>(text::EncodeUtf8(text::kCp437[b], glyph)));
    const std::string one(1, static_cast<char>(b));
    const struct {
      std::string text, expected;
    } cases[] = {{one, want}, {"Ready " + one, "Ready " + want}, {one + " ok", want + " ok"}};
    for (const auto& c : cases) {
      std::string out = ">";
      text::AppendUtf8(c.text, out);
      EXPECT_EQ(out, ">" + c.expected) << "byte " << b;
    }
  }
}

}  // namespace
