// File names in both forms: typed in PC characters, read from a redirection, given in UTF-8; the
// ".hex" completion and names too long for the prompt.
#include "text/file_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/device_name.h"

namespace {

using text::FileName;

// Selects the setter that fills the name, and with it the rules the input meets: typed input is PC
// characters that get converted for the path, read input keeps its bytes in both forms, and given
// input is UTF-8 that gets converted for display.
enum class Origin { kTyped, kRead, kGiven };

struct NameCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters and digits.
  const char* name;
  Origin origin;
  std::string in;
  std::string shown;  // PC characters
  std::string path;   // the file system's spelling
  // False when part of the input was lost; the setter's result must equal it and Cut() must be its
  // opposite.
  bool whole;
};

// GoogleTest finds this by argument type and prints the case by its name instead of dumping the
// object's bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class FileNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(FileNameTest, EachOriginGivesBothForms) {
  const NameCase& c = GetParam();
  FileName name;
  const bool set = c.origin == Origin::kTyped  ? name.SetTyped(c.in)
                   : c.origin == Origin::kRead ? name.SetRead(c.in)
                                               : name.SetGiven(c.in);
  EXPECT_EQ(set, c.whole);
  EXPECT_EQ(name.Cut(), !c.whole);
  EXPECT_EQ(name.shown(), c.shown);
  EXPECT_EQ(name.path(), c.path);
}

// 39 characters is the longest name shown in full: this one fits as it is, and one more character
// is dropped from a typed or read name.
const std::string k39(39, 'n');
const std::string kLongPath = "/home/ci/builds/" + std::string(200, 'd') + "/firmware/app.hex";
// 39 characters but 78 bytes in UTF-8, which shows that the limit counts characters of the shown
// form, not bytes of the path. The loop is needed because the string fill constructor repeats only
// a single byte.
const std::string kE39 = [] {
  std::string s;
  for (int i = 0; i < 39; ++i) s += "\u00E9";
  return s;
}();

// A shortened display is again 39 characters: three dots and the last 36 of the name. For 39
// accented letters and an x that leaves 35 letters and the x. Input that cannot be converted ends
// the name at that point in both forms, so only the "a" before it remains.
INSTANTIATE_TEST_SUITE_P(
    Origins, FileNameTest,
    ::testing::Values(
        NameCase{"TypedAscii", Origin::kTyped, "prog.hex", "prog.hex", "prog.hex", true},
        NameCase{"TypedUmlaut", Origin::kTyped, "\x81.hex", "\x81.hex", "\u00FC.hex", true},
        NameCase{"TypedBoxAndGreek", Origin::kTyped, "\xC4\xE1", "\xC4\xE1", "\u2500\u00DF", true},
        NameCase{"TypedLongest", Origin::kTyped, std::string(39, '\x82'), std::string(39, '\x82'),
                 kE39, true},
        NameCase{"TypedTooLong", Origin::kTyped, k39 + "x", k39, k39, false},
        NameCase{"ReadBytesStay", Origin::kRead, "\u00FC.hex", "\u00FC.hex", "\u00FC.hex", true},
        NameCase{"ReadTooLong", Origin::kRead, k39 + "xy", k39, k39, false},
        NameCase{"GivenAccents", Origin::kGiven, "\u00E9t\u00E9", "\x82t\x82", "\u00E9t\u00E9",
                 true},
        // The alias is shown as the PC shows it and spelled as given, not as the glyph's own.
        NameCase{"GivenBetaKeepsItsSpelling", Origin::kGiven, "\u03B2.hex", "\xE1.hex",
                 "\u03B2.hex", true},
        NameCase{"GivenLongest", Origin::kGiven, kE39, std::string(39, '\x82'), kE39, true},
        // A given name is a path of any length; the window shows its end.
        NameCase{"GivenLongerThanTheField", Origin::kGiven, kE39 + "x",
                 "..." + std::string(35, '\x82') + "x", kE39 + "x", true},
        NameCase{"GivenLongPath", Origin::kGiven, kLongPath,
                 "..." + kLongPath.substr(kLongPath.size() - 36), kLongPath, true},
        NameCase{"GivenWithoutAPcForm", Origin::kGiven, "a\u20ACb", "a", "a", false},
        NameCase{"GivenBadUtf8", Origin::kGiven, "a\xC3(b", "a", "a", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FileName, ExtensionIsTheLastComponentsAndAddedToBothForms) {
  struct Case {
    std::string typed;
    bool has;
  };
  // Only a dot after the last slash counts, so "sub.d/prog" and "./prog" have no extension, while
  // the leading dot of ".hidden" is enough for one.
  const Case cases[] = {{"prog", false},   {"prog.txt", true},   {"sub.d/prog", false},
                        {"./prog", false}, {"../fw/p.v2", true}, {".hidden", true}};
  for (const Case& c : cases) {
    FileName name;
    name.SetTyped(c.typed);
    EXPECT_EQ(name.HasExtension(), c.has) << c.typed;
  }
  FileName name;
  name.SetTyped("sub.d/\x81");
  ASSERT_TRUE(name.AddExtension(".hex"));
  EXPECT_STREQ(name.shown(), "sub.d/\x81.hex");
  EXPECT_STREQ(name.path(), "sub.d/\u00FC.hex");
  EXPECT_FALSE(name.Cut());
}

TEST(FileName, AnExtensionWithoutRoomCutsTheName) {
  // 35 characters and the four of ".hex" make exactly 39.
  FileName fits;
  fits.SetTyped(std::string(35, 'n'));
  EXPECT_TRUE(fits.AddExtension(".hex"));
  EXPECT_EQ(fits.shown(), std::string(35, 'n') + ".hex");
  FileName full;
  // With 36 the result would be 40, so nothing is appended, not even a part: both forms keep the
  // bare name and only Cut() changes.
  full.SetTyped(std::string(36, 'n'));
  EXPECT_FALSE(full.AddExtension(".hex"));
  EXPECT_TRUE(full.Cut());
  EXPECT_EQ(full.shown(), std::string(36, 'n'));
  EXPECT_EQ(full.path(), std::string(36, 'n'));
}

// A long given name takes ".hex" like a short one, and its shown end keeps the file's own name.
TEST(FileName, AGivenPathOfAnyLengthTakesItsExtension) {
  // Well over 300 characters, so the directory alone overflows the display. In the first case 3
  // dots, 26 letters and the 10 characters of ".d/app.hex" add up to 39.
  const std::string dir = "build/" + std::string(300, 'v') + ".d/";
  const struct {
    std::string given;
    bool has;
    std::string path;
    std::string shown;
  } cases[] = {
      {dir + "app", false, dir + "app.hex", "..." + std::string(26, 'v') + ".d/app.hex"},
      {dir + "app.v2", true, dir + "app.v2", "..." + std::string(27, 'v') + ".d/app.v2"},
      {"sub/" + std::string(40, 'n'), false, "sub/" + std::string(40, 'n') + ".hex",
       "..." + std::string(32, 'n') + ".hex"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FileName name;
    ASSERT_TRUE(name.SetGiven(c.given));
    EXPECT_EQ(name.HasExtension(), c.has);
    // A name with an extension of its own, such as "app.v2", is left alone.
    if (!name.HasExtension()) {
      EXPECT_TRUE(name.AddExtension(".hex"));
    }
    EXPECT_FALSE(name.Cut());
    EXPECT_EQ(name.path(), c.path);
    EXPECT_EQ(name.shown(), c.shown);
  }
}

// Names Windows keeps for its devices, wherever they stand in a path, against names that only
// look like them.
TEST(FileNameTest, WindowsDeviceNamesAreKnownInEveryForm) {
  // Case, a trailing blank, an extension, a directory or a drive in front do not hide a device,
  // but a directory called "nul" does not make its files one. COM10 is an ordinary name by itself,
  // while the device prefix makes even COM12 a device.
  const struct {
    const char* path;
    bool device;
  } cases[] = {
      {"CON", true},         {"con", true},           {"nul.hex", true},
      {"Com1", true},        {"COM1 ", true},         {"lpt9.log", true},
      {"fw/aux.hex", true},  {"C:\\work\\prn", true}, {"C:nul", true},
      {"CONOUT$", true},     {"\\\\.\\COM12", true},  {"//./COM7", true},
      {"COM0", false},       {"COM10", false},        {"console.hex", false},
      {"nul/sample", false}, {"sample.con", false},   {"com1x.hex", false},
      {"", false},           {"btl.log", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::NamesWindowsDevice(c.path), c.device) << c.path;
  }
}

}  // namespace
