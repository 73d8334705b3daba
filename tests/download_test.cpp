// The HEX download and its file-name prompt under virtual time: names and their completion, the
// not-found dialogue, the conversion of records to bytes, the pacing, and the screen afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/intel_hex.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using vpc::PromptRow;
using vpc::Trimmed;

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

// The four command bytes go out with no pause between them. Every expected trace and byte list
// below starts with them, and ConversionTest appends its record bytes to this text.
constexpr char kCommandLine[] = "64 0D 0A 0D";
// A one-byte record and what it becomes with the marker '='.
constexpr char kRecord[] = ":01\n";
// The 3 ms before 01 are the colon's 2 ms plus 1 ms for the digit '0'; the byte leaves when its
// second digit, '1', is read.
constexpr char kRecordWire[] = "64 0D 0A 0D +100ms 3D +3ms 01";

// Base of the suites below. The virtual machine, the transfers, the session and the screen they
// use are inherited from CommandTest.
class DownloadTest : public vpc::CommandTest {
 protected:
  // The cursor stands at (x, y) of the terminal window, which is the current window, and the text
  // colour is the terminal's white on blue.
  static void ExpectBackInTerminal(int x, int y) {
    const pc::Console& console = pc::TheConsole();
    EXPECT_EQ(pc::WhereX(), x);
    EXPECT_EQ(pc::WhereY(), y);
    // WhereX and WhereY count from the window's corner, the cursor from the screen's, so agreement
    // of both pairs shows that the terminal window is the current one.
    EXPECT_EQ(console.CursorCol(), x - 1);
    // kTerminalTop and y both count from 1 and the cursor row from 0, hence the 2. With y = 4 the
    // cursor stands three rows below the window's top row.
    EXPECT_EQ(console.CursorRow(), screen::kTerminalTop + y - 2);
    EXPECT_EQ(console.Attribute(), 0x1F);
  }
};

// ---- The name.

struct NameCase {
  // This also becomes the test's name, so it must be unique within the suite and hold nothing but
  // letters, digits and underscores.
  const char* name;
  std::string typed;  // standard input
  Rows files;         // files present, each holding one record
  Rows dirs;          // directories present
  // When this is true the message stays empty, because the test then expects no wait for ESC at
  // all.
  bool opened;
  std::string message;                 // on the prompt line while ESC is awaited
  // No value means that standard input must be at its end after the download.
  std::optional<std::string> pending;  // the next word left on standard input
};

// These names come from redirected standard input; TypedNameTest covers the same prompt fed from
// the keyboard.
class PromptNameTest : public DownloadTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PromptNameTest, NameIsCompletedAndOpened) {
  const NameCase& c = GetParam();
  // All names are tested before anything is created, so a skipped case leaves no files behind.
  for (const std::string& f : c.files) {
    if (!vpc::SystemCanName(f)) GTEST_SKIP() << f << " cannot be a file's name on this system";
  }
  // Directories come first because some of the files lie inside them.
  for (const std::string& d : c.dirs) vpc::MakeDirectories(d);
  for (const std::string& f : c.files) vpc::WriteFile(f, kRecord);
  vm.stdin_text = c.typed;
  // Queued for every case, but read just where the name fails. A name that opens must not read a
  // key, which the empty list of shown rows checks.
  vm.Key(vpc::kKeyEsc);
  Rows shown_while_waiting;
  vm.on_read_key = [&] { shown_while_waiting.push_back(PromptRow()); };
  // Gives the terminal window a text and a cursor position that the prompt and its message have to
  // leave as they were.
  pc::CPuts("top row stays");
  pc::GotoXY(3, 4);

  // The null name makes the download ask for one; '=' is the marker sent in place of a record's
  // colon.
  const transfer::Outcome outcome = transfer::Download(transfers, nullptr, '=').outcome;
  // The table has no column for the outcome: it is derived from the message, so rewording "name
  // too long" there changes which outcome is expected.
  const bool too_long = c.message.find("name too long") != std::string::npos;
  EXPECT_EQ(outcome, c.opened   ? transfer::Outcome::kDone
                     : too_long ? transfer::Outcome::kNameTooLong
                                : transfer::Outcome::kNotFound);
  if (c.opened) {
    EXPECT_EQ(vm.WireTrace(), kRecordWire);
    EXPECT_EQ(shown_while_waiting, Rows{});
    EXPECT_EQ(vm.tones, 0);
  } else {
    // A refused name must stop the download before the command line, so not even the 'd' may reach
    // the wire.
    EXPECT_EQ(vm.WireTrace(), "");
    EXPECT_EQ(shown_while_waiting, Rows{c.message});
    EXPECT_EQ(vm.tones, 1);
  }
  // Both ways out have to clear the prompt line and hand the cursor and colour back to the
  // terminal window.
  EXPECT_EQ(PromptRow(), "");
  EXPECT_EQ(vpc::TerminalText(), Rows{"top row stays"});
  ExpectBackInTerminal(3, 4);

  char word[64];
  bool cut = false;
  // Reads standard input the way a later prompt's word would be read, to find out how much of it
  // the download consumed.
  const pc::InputResult next = pc::ReadWord(word, sizeof word, &cut);
  if (c.pending) {
    ASSERT_EQ(next, pc::InputResult::kOk);
    EXPECT_EQ(std::string(word), *c.pending);
  } else {
    EXPECT_EQ(next, pc::InputResult::kEnd);
  }
}

// 35 characters and ".hex" make 39, the longest name accepted; 36 and ".hex" make 40, one too
// many.
const std::string k35(35, 'n');
const std::string k36(36, 'n');
// A dotted name gets no extension, so its own length counts: 35 + 4 = 39 characters fit, and the
// next name's 36 + 4 = 40 do not.
const std::string k39Dotted = std::string(35, 'd') + ".txt";
const std::string k40Dotted = std::string(36, 'd') + ".txt";
const std::string k300(300, 'L');
// Follows the first 36 characters of the name. With its own 41 characters the message takes 77
// columns of the 80 on the line.
constexpr char kTooLong[] = "... name too long - press ESC to continue";

// Several failing cases put a decoy in place, such as a file "prog" where "prog.hex" is wanted, so
// that opening the name without its completion would be noticed. With no word on standard input
// the name becomes "*", which is completed like any other undotted name.
INSTANTIATE_TEST_SUITE_P(
    Names, PromptNameTest,
    ::testing::Values(
        NameCase{"ExtensionAdded", "prog\n", {"prog.hex"}, {}, true, "", std::nullopt},
        NameCase{"MissingNamesTheCompletedName",
                 "prog\n",
                 {"prog"},
                 {},
                 false,
                 "prog.hex not found - press ESC to continue",
                 std::nullopt},
        NameCase{"DottedNameUnchanged",
                 "prog.txt\n",
                 {"prog.txt", "prog.txt.hex"},
                 {},
                 true,
                 "",
                 std::nullopt},
        // The extension is the last path component's own: a dot in a directory's name does not
        // count.
        NameCase{"DotInTheDirectoryOnly",
                 "sub.d/prog\n",
                 {"sub.d/prog.hex"},
                 {"sub.d"},
                 true,
                 "",
                 std::nullopt},
        NameCase{"DotInTheDirectoryNameCompleted",
                 "sub.d/prog\n",
                 {"sub.d/prog"},
                 {"sub.d"},
                 false,
                 "sub.d/prog.hex not found - press ESC to continue",
                 std::nullopt},
        NameCase{"CurrentDirectory", "./prog\n", {"prog.hex"}, {}, true, "", std::nullopt},
        // From a redirection the bytes are the file system's own: UTF-8 stays UTF-8.
        NameCase{"Utf8FromARedirection", "ü\n", {"ü.hex"}, {}, true, "", std::nullopt},
        NameCase{
            "ParentDirectory", "sub.d/../prog\n", {"prog.hex"}, {"sub.d"}, true, "", std::nullopt},
        NameCase{"DottedNameInADottedDirectory",
                 "sub.d/prog.v2\n",
                 {"sub.d/prog.v2", "sub.d/prog.v2.hex"},
                 {"sub.d"},
                 true,
                 "",
                 std::nullopt},
        NameCase{"DottedDirectoryUndottedName",
                 "sub.d/prog\n",
                 {"sub.d/prog", "sub.d.hex"},
                 {"sub.d"},
                 false,
                 "sub.d/prog.hex not found - press ESC to continue",
                 std::nullopt},
        NameCase{"BlankLinesSkippedSecondWordPending",
                 "\n\n  \t prog second\nthird\n",
                 {"prog.hex"},
                 {},
                 true,
                 "",
                 "second"},
        NameCase{"EndOfInputGivesStar",
                 "",
                 {},
                 {},
                 false,
                 "*.hex not found - press ESC to continue",
                 std::nullopt},
        NameCase{"OnlyBlanksBeforeTheEnd",
                 " \n\t\n",
                 {},
                 {},
                 false,
                 "*.hex not found - press ESC to continue",
                 std::nullopt},
        NameCase{"EndOfInputOpensStarHex", "", {"*.hex"}, {}, true, "", std::nullopt},
        NameCase{"DirectoryIsNotAFile",
                 "prog\n",
                 {},
                 {"prog.hex"},
                 false,
                 "prog.hex not found - press ESC to continue",
                 std::nullopt},
        NameCase{"LongestUndottedName", k35 + "\n", {k35 + ".hex"}, {}, true, "", std::nullopt},
        NameCase{"UndottedNameWithoutRoomForTheExtension",
                 k36 + "\n",
                 {k36, k36 + ".hex"},
                 {},
                 false,
                 k36 + kTooLong,
                 std::nullopt},
        NameCase{"LongestDottedName", k39Dotted + "\n", {k39Dotted}, {}, true, "", std::nullopt},
        // The shortened name could be another file; the message still fits the prompt line.
        NameCase{"DottedNameTooLong",
                 k40Dotted + " next\n",
                 {k40Dotted, k40Dotted.substr(0, 39)},
                 {},
                 false,
                 k40Dotted.substr(0, 36) + kTooLong,
                 "next"},
        NameCase{"VeryLongName",
                 k300 + "\n",
                 {},
                 {},
                 false,
                 k300.substr(0, 36) + kTooLong,
                 std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

// Names typed at the keyboard arrive in PC characters (code page 437), and the window shows them
// so; the file system spells them in UTF-8.
struct TypedNameCase {
  const char* name;
  // Entered without the line end; the test adds the Enter itself.
  std::string typed;  // PC characters
  Rows files;         // as the file system names them
  Rows dirs;
  bool opened;
  // Empty for a name that opens, in which case it is not compared.
  std::string message;  // on the prompt line, in PC characters
};

class TypedNameTest : public DownloadTest, public ::testing::WithParamInterface<TypedNameCase> {};

TEST_P(TypedNameTest, TypedNameIsTheFileSystemsName) {
  const TypedNameCase& c = GetParam();
  // A case whose file name the system cannot hold is skipped, since its file could not be created
  // as the case needs it.
  for (const std::string& f : c.files) {
    if (!vpc::SystemCanName(f)) GTEST_SKIP() << f << " cannot be a file's name on this system";
  }
  for (const std::string& d : c.dirs) vpc::MakeDirectories(d);
  for (const std::string& f : c.files) vpc::WriteFile(f, kRecord);
  // With standard input a terminal, the name is read key by key and echoed, instead of being taken
  // from stdin_text.
  vm.stdin_is_terminal = true;
  vm.Type(c.typed + "\n");
  // Ends the wait after a name that is not found, without which the download could not return.
  vm.Key(vpc::kKeyEsc);
  Rows shown;
  // Runs at each key read, before that key has changed the line, so entry n shows the prompt after
  // n typed characters.
  vm.on_read_key = [&] { shown.push_back(PromptRow()); };

  transfer::Download(transfers, nullptr, '=');
  // Before Enter was read, the line showed the name as it was typed.
  ASSERT_GE(shown.size(), c.typed.size() + 1);
  // For "prog", entry 0 is the bare prompt and entry 4 the prompt with all four letters, taken as
  // Enter was about to be read.
  EXPECT_EQ(shown[c.typed.size()], "Type filename[.hex] : " + c.typed);
  if (c.opened) {
    EXPECT_EQ(vm.WireTrace(), kRecordWire);
    EXPECT_EQ(vm.tones, 0);
  } else {
    EXPECT_EQ(vm.WireTrace(), "");
    // The last key read is the ESC, so the last row recorded is the message that was waiting for
    // it.
    EXPECT_EQ(shown.back(), c.message);
  }
}

// Repeats a whole text because std::string's fill constructor takes a single char, and "ü" is two
// bytes in UTF-8.
std::string Repeated(const std::string& text, int n) {
  std::string all;
  for (int i = 0; i < n; ++i) all += text;
  return all;
}
// The limit counts PC characters: these 35 and ".hex" make 39 and are accepted, although the same
// name takes 74 bytes in the file system.
const std::string k35Umlauts(35, '\x81');

// The typed column is in code page 437 and the files column in UTF-8, so one character is spelled
// differently in the two. A failing name is reported with the bytes that were typed, not with the
// converted ones.
INSTANTIATE_TEST_SUITE_P(
    Names, TypedNameTest,
    ::testing::Values(
        TypedNameCase{"Ascii", "prog", {"prog.hex"}, {}, true, ""},
        TypedNameCase{"Umlaut", "\x81.hex", {"ü.hex"}, {}, true, ""},
        TypedNameCase{"UmlautCompleted", "\x81", {"ü.hex"}, {}, true, ""},
        TypedNameCase{"DirectoryAndName", "\x8E/\xE1", {"Ä/ß.hex"}, {"Ä"}, true, ""},
        TypedNameCase{"ThreeByteCharacters", "\xC4\xB3\xE4.hex", {"─│Σ.hex"}, {}, true, ""},
        TypedNameCase{"LongestName", k35Umlauts, {Repeated("ü", 35) + ".hex"}, {}, true, ""},
        // The PC byte itself is not the name: a file so named (not UTF-8) is not found.
        TypedNameCase{"PcByteIsNotTheName",
                      "\x81.hex",
                      {"\x81.hex"},
                      {},
                      false,
                      "\x81.hex not found - press ESC to continue"},
        TypedNameCase{"MissingShownAsTyped",
                      "\x94l",
                      {"öl"},
                      {},
                      false,
                      "\x94l.hex not found - press ESC to continue"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DownloadTest, OnlyAFreshEscEndsTheNotFoundWait) {
  // The name has no file here, so the download goes straight to the not-found message.
  vm.stdin_text = "prog\n";
  vm.Key(vpc::kKeyEsc, 100);  // typed during the beep: dropped before the wait
  vm.Key(vpc::CharKey('a'), 1000);
  vm.Key(vpc::kKeyF1, 1100);
  vm.Key(vpc::kKeyEsc, 1200);
  transfer::Download(transfers, nullptr, '=');
  // The clock stops at the key that ended the wait. Ending on 'a' would leave 1000 here and ending
  // on F1 would leave 1100.
  EXPECT_EQ(vm.now, 1200u);
  EXPECT_TRUE(vm.wire.empty());
}

struct PromptLook {
  const char* name;
  bool color;
  // Expected in all 22 cells of the prompt, its closing blank included.
  uint8_t prompt_attr;
  // The text colour in force once the download has returned to the terminal window.
  uint8_t attr_after;
};

class PromptLookTest : public DownloadTest, public ::testing::WithParamInterface<PromptLook> {};

TEST_P(PromptLookTest, PromptStandsOnThePromptLineInItsColour) {
  const PromptLook& c = GetParam();
  // Changes a copy of the current settings, settles it and redraws, in that order, so that the
  // screen already has the chosen colours when the prompt appears.
  program::Settings chosen = session.Settings();
  chosen.color = c.color;
  session.Settle(chosen);
  screen.Draw();
  vpc::WriteFile("prog.hex", kRecord);
  vm.stdin_is_terminal = true;
  vm.Type("prog\n");
  std::string text;
  std::vector<uint8_t> attrs;
  int cursor_row = 0, cursor_col = 0;
  vm.on_read_key = [&] {
    // Keeps what the first key read saw. Later reads would find letters of the name on the line
    // and the cursor moved on.
    if (!text.empty()) return;
    text = PromptRow();
    // "Type filename[.hex] : " is 22 characters with its last blank, a blank that PromptRow cuts
    // off but whose colour still counts.
    for (int col = 1; col <= 22; ++col) attrs.push_back(vpc::ScreenAttr(screen.Lines() - 1, col));
    // The console counts rows and columns from 0; adding 1 matches the 1-based screen line and
    // column expected below.
    cursor_row = pc::TheConsole().CursorRow() + 1;
    cursor_col = pc::TheConsole().CursorCol() + 1;
  };

  transfer::Download(transfers, nullptr, '=');
  EXPECT_EQ(text, "Type filename[.hex] :");
  EXPECT_EQ(attrs, std::vector<uint8_t>(22, c.prompt_attr));
  // The prompt's line is the last but one of the screen.
  EXPECT_EQ(cursor_row, screen.Lines() - 1);
  // The name starts directly behind the prompt's 22 characters.
  EXPECT_EQ(cursor_col, 23);
  EXPECT_EQ(vm.WireTrace(), kRecordWire);
  EXPECT_EQ(PromptRow(), "");
  EXPECT_EQ(pc::TheConsole().Attribute(), c.attr_after);
}

INSTANTIATE_TEST_SUITE_P(Colours, PromptLookTest,
                         ::testing::Values(PromptLook{"Colour", true, 0x1E, 0x1F},
                                           PromptLook{"Monochrome", false, 0x0F, 0x0F}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DownloadTest, TypedEmptyLinesDoNotEndThePrompt) {
  vpc::WriteFile("prog.hex", kRecord);
  vm.stdin_is_terminal = true;
  // An empty line and a line of blanks hold no word, so the prompt has to go on reading until the
  // third line.
  vm.Type("\n  \nprog\n");
  transfer::Download(transfers, nullptr, '=');
  EXPECT_EQ(vm.WireTrace(), kRecordWire);
}

TEST_F(DownloadTest, KeysWaitingBeforeThePromptAreNotPartOfTheName) {
  vpc::WriteFile("prog.hex", kRecord);
  vm.stdin_is_terminal = true;
  // If this key were kept, the name would become "xprog", whose file does not exist, and the wire
  // would stay empty.
  vm.Key(vpc::CharKey('x'), 0);
  vm.Type("prog\n");
  transfer::Download(transfers, nullptr, '=');
  EXPECT_EQ(vm.WireTrace(), kRecordWire);
}

TEST_F(DownloadTest, AWordLeftFromAnEarlierLineIsNotTakenAsTheName) {
  vpc::WriteFile("first.hex", kRecord);
  vpc::WriteFile("second.hex", kRecord);
  // "stray" shares the line with the first name, so it is still unread when the second prompt
  // starts.
  vm.stdin_text = "first stray\nsecond\n";
  transfer::Download(transfers, nullptr, '=');
  // Marks where the second download's bytes begin, so that the trace below leaves out the first
  // one's.
  const size_t after_first = vm.wire.size();
  transfer::Download(transfers, nullptr, '=');
  // The second prompt read "second", not the leftover "stray" (which would not be found).
  EXPECT_EQ(vm.WireTrace(after_first), kRecordWire);
  // A beep would mean that one of the two names was not found.
  EXPECT_EQ(vm.tones, 0);
}

#ifndef _WIN32  // FIFOs, symbolic links and /dev/zero are Linux's
TEST_F(DownloadTest, AFifoOrADeviceIsNotOpened) {
  // Either would hang the program: a FIFO in its open or read, /dev/zero by never ending.
  ASSERT_EQ(mkfifo("pipe.hex", 0600), 0);
  // The link gives the device a name with the extension, so the refusal has to come from what the
  // name leads to and not from the name itself.
  ASSERT_EQ(symlink("/dev/zero", "zero.hex"), 0);
  vm.stdin_text = "pipe.hex\nzero.hex\n";
  // One ESC for each of the two refused names.
  vm.Keys({vpc::kKeyEsc, vpc::kKeyEsc});
  Rows shown;
  vm.on_read_key = [&] { shown.push_back(PromptRow()); };
  transfer::Download(transfers, nullptr, '=');
  transfer::Download(transfers, nullptr, '=');
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as the end
  // of a macro argument.
  EXPECT_EQ(shown, (Rows{"pipe.hex not found - press ESC to continue",
                         "zero.hex not found - press ESC to continue"}));
  EXPECT_TRUE(vm.wire.empty());
}
#endif

TEST_F(DownloadTest, TypedEndOfInputGivesStar) {
  vm.stdin_is_terminal = true;
  // A typed 0x04 ends the input without Enter, and the name becomes "*" as it does at the end of a
  // redirected file.
  vm.Keys({vpc::CharKey(0x04), vpc::kKeyEsc});
  Rows shown;
  vm.on_read_key = [&] { shown.push_back(PromptRow()); };
  transfer::Download(transfers, nullptr, '=');
  // Two keys are read and so two rows are seen: the prompt before the 0x04, and the message before
  // the ESC.
  EXPECT_EQ(shown, (Rows{"Type filename[.hex] :", "*.hex not found - press ESC to continue"}));
  EXPECT_TRUE(vm.wire.empty());
}

// ---- The conversion.

struct ConversionCase {
  const char* name;
  // Raw file contents, including line ends and any characters the conversion has to skip.
  std::string text;
  uint8_t marker;
  // Starts with the marker where the file has a record. A value with zero bytes in it needs an
  // explicit length, or the string would end at the first zero.
  std::string bytes;  // after the command line
  // In milliseconds, including the 100 after the command line, so an empty file still takes 100.
  uint64_t duration;  // from the command line to the end of the command
};

class ConversionTest : public DownloadTest, public ::testing::WithParamInterface<ConversionCase> {};

// What the progress line's estimate holds for the whole file at `path`, before its first character.
uint64_t TimeLeftAtTheStart(const char* path) {
  // Reads the file through a pacer of its own, separate from the one the download uses, and adds
  // up the pauses it gives for each character.
  pc::TextFile file;
  EXPECT_TRUE(file.Open(path));
  transfer::Pacer pacer(transfer::Pacing::kDownload);
  transfer::PaceTotals totals;
  // Get returns a negative number at the end of the file, which is what ends the loop.
  for (int c = file.Get(); c >= 0; c = file.Get()) totals.Add(pacer.Next(c));
  return transfer::TimeLeftMs(totals, 0, 0, 0, 0);
}

TEST_P(ConversionTest, RecordsBecomeMarkerAndBytes) {
  const ConversionCase& c = GetParam();
  vpc::WriteFile("t.hex", c.text);
  vpc::DownloadNamed(transfers, "t.hex", c.marker);
  // Has to hold before the wire's first entry is used below; the command line alone makes four
  // entries.
  ASSERT_GE(vm.wire.size(), 4u);
  std::string expected = kCommandLine;
  // An empty file adds no bytes, and then no separating blank may follow the command line either.
  if (!c.bytes.empty()) expected += " " + vpc::HexBytes(c.bytes);
  const std::vector<uint8_t> sent = vm.WireBytes();
  EXPECT_EQ(vpc::HexBytes(std::string(sent.begin(), sent.end())), expected);
  // Measured from the first command byte, so time spent before the command does not count.
  EXPECT_EQ(vm.now - vm.wire.front().time_ms, c.duration);
  // The estimate counts the same pauses: all of them after the command line's 100 ms.
  EXPECT_EQ(TimeLeftAtTheStart("t.hex"), c.duration - 100);
}

// Durations are 100 ms, 2 for a colon and 1 for each further character, skipped ones included, but
// nothing for a carriage return: ":0102\r\n:03\r\n" gives 100 + 7 + 5 = 112. An unpaired digit is
// dropped with its record, so ":123\n:45\n" sends 12 and 45 and does not join the 3 to the 4.
// Literals are split after a hex escape where a following digit would otherwise become part of it.
INSTANTIATE_TEST_SUITE_P(
    Records, ConversionTest,
    ::testing::Values(
        ConversionCase{"EndOfFileRecord", ":00000001FF\n", '=', std::string("=\0\0\0\x01\xFF", 6),
                       113},
        ConversionCase{"ColonMarker", ":00000001FF\n", ':', std::string(":\0\0\0\x01\xFF", 6), 113},
        ConversionCase{"LowerCaseDigits", ":0a1b2c\n", '=', "=\x0A\x1B\x2C", 109},
        ConversionCase{"MixedCaseDigits", ":aBcD\n", '=', "=\xAB\xCD", 107},
        ConversionCase{"ChecksumNotChecked", ":0100000012FF\n", '=',
                       std::string("=\x01\0\0\0\x12\xFF", 7), 115},
        ConversionCase{"OddDigitCountDropsTheLastHalf", ":123\n:45\n", '=', "=\x12=\x45", 111},
        ConversionCase{"OddDigitCountAtTheEnd", ":123", '=', "=\x12", 105},
        ConversionCase{"SkippedCharactersKeepThePairs",
                       ":1g2 3\x80"
                       "4\xFF"
                       "5\t6z\n",
                       '=', "=\x12\x34\x56", 115},
        ConversionCase{"CtrlZEndsTheFile", ":0102\x1A:0304\n", '=', "=\x01\x02", 106},
        ConversionCase{"EmptyFile", "", '=', "", 100},
        ConversionCase{"CrLfLineEnds", ":0102\r\n:03\r\n", '=', "=\x01\x02=\x03", 112},
        ConversionCase{"CarriageReturnInsideARecord", ":01\r02\n", '=', "=\x01\x02", 107},
        ConversionCase{"EmptyLinesCostTheirMillisecond", ":01\n\n\n", '=', "=\x01", 107}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DownloadTest, PacingIsOneMillisecondPerCharacterAndTwoAfterEachColon) {
  vpc::WriteFile("t.hex", ":0102\n:03\n");
  vpc::DownloadNamed(transfers, "t.hex", '=');
  // 02 follows 01 by 2 ms, the pauses of '1' and '0'; the second marker follows 02 by 2 ms, those
  // of '2' and the line end.
  EXPECT_EQ(vm.WireTrace(), "64 0D 0A 0D +100ms 3D +3ms 01 +2ms 02 +2ms 3D +3ms 03");
  std::vector<unsigned> pauses;
  // Just the lengths of the pauses are compared; their start times are already covered by the
  // trace.
  for (const auto& [start, ms] : vm.delays) pauses.push_back(ms);
  // The marker's 2 ms are one pause.
  EXPECT_EQ(pauses, std::vector<unsigned>({100, 2, 1, 1, 1, 1, 1, 2, 1, 1, 1}));
  // The sum of the pauses: 100, then 2 + 5 for the first line and 2 + 3 for the second.
  EXPECT_EQ(vm.now - vm.wire.front().time_ms, 112u);
}

struct CursorCase {
  const char* name;
  // Whether the name is read at the prompt or handed over by the caller.
  bool asked;
};

class CursorTest : public DownloadTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorTest, CursorReturnsAndNoRowIsCleared) {
  vpc::WriteFile("t.hex", ":0102\n:03\n");
  // Set in both cases, but needed just where the prompt asks for the name; "t" is completed to
  // "t.hex".
  vm.stdin_text = "t\n";
  // The answer is tied to the marker and the first data byte, so it belongs to the time when
  // records are already going out.
  vm.Reply(std::string("\x3D\x01", 2), "echo", 2);
  pc::CPuts("first row\r\nsecond row\r\n");
  // Column 5 of row 7 is why the expected text has four empty rows and then four blanks before
  // "echo".
  pc::GotoXY(5, 7);
  vpc::DownloadNamed(transfers, GetParam().asked ? nullptr : "t.hex", '=');
  // The board's answer was echoed from the cursor's place, which the cursor then went back to.
  EXPECT_EQ(vpc::TerminalText(), (Rows{"first row", "second row", "", "", "", "", "    echo"}));
  ExpectBackInTerminal(5, 7);
  EXPECT_EQ(PromptRow(), "");
}

INSTANTIATE_TEST_SUITE_P(Names, CursorTest,
                         ::testing::Values(CursorCase{"Asked", true}, CursorCase{"Given", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Files made by real tools.

// What the monitor should receive for an Intel HEX text, from the oracle: the marker for each
// line's ':' and the bytes its digit pairs stand for; and what the records hold.
struct ExpectedDownload {
  // Includes the command line, since it is compared with all the bytes on the wire.
  std::string wire;
  // The cost of an empty file; FromIntelHex replaces it with the end time of the planned line.
  uint64_t duration = 100;
  std::set<int> types;
  std::string data;  // the payload of the data records, in file order
};

ExpectedDownload FromIntelHex(const std::string& text, char marker) {
  ExpectedDownload out;
  // The tool's lines are plain records: nothing stands before a line's ':'.
  std::istringstream in(text);
  for (std::string row; std::getline(in, row);) {
    // getline leaves the carriage return of a CR LF line end in place, so an empty line can also
    // read "\r".
    if (!row.empty() && row != "\r") {
      EXPECT_EQ(row[0], ':') << row;
    }
  }
  // The expectation comes from the support library's own reading of the text and not from the
  // download's code, so the two can be checked against each other.
  const support::LinePlan line = support::DownloadLine(text, marker);
  out.wire = line.Text();
  out.duration = line.end_ms;
  for (const support::HexRecord& record : support::HexRecords(text)) {
    out.types.insert(record.type);
    // Type 0 is a data record. The fields of address and end records are left out, so the payload
    // can be compared with the tool's input.
    if (record.type == 0) out.data.append(record.data.begin(), record.data.end());
  }
  return out;
}

struct ToolCase {
  const char* name;
  const char* tool;
  const char* command;            // makes out.hex from in.bin
  std::set<int> address_records;  // the record types the file holds besides 00 and 01
};

class ToolFileTest : public DownloadTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(ToolFileTest, FileOfARealToolGoesOutRecordByRecord) {
  const ToolCase& c = GetParam();
  // A tool that is not installed skips its case instead of failing it.
  if (std::system((std::string("command -v ") + c.tool + " >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << c.tool << " is not installed";
  }
  std::string image;
  // 251 is prime, so the first 251 bytes are all different (7, 138, 18 and so on), and a lost or
  // swapped record changes the data. 300 bytes are also more than a single record can hold.
  for (int i = 0; i < 300; ++i) image.push_back(static_cast<char>((i * 131 + 7) % 251));
  vpc::WriteFile("in.bin", image);
  ASSERT_EQ(std::system(c.command), 0) << c.command;
  const std::optional<std::string> text = vpc::ReadFile("out.hex");
  ASSERT_TRUE(text.has_value());
  const ExpectedDownload expected = FromIntelHex(*text, ':');
  // Checks the oracle before it is used: its payload must be the image the tool was given, or the
  // comparison with the wire would prove nothing.
  ASSERT_EQ(expected.data, image);
  std::set<int> types = c.address_records;
  types.insert({0, 1});
  // Makes sure that the tool really wrote the address records this case is there for.
  ASSERT_EQ(expected.types, types);

  // The marker must be the one given to FromIntelHex above, as it is part of the expected bytes.
  vpc::DownloadNamed(transfers, "out.hex", ':');
  const std::vector<uint8_t> sent = vm.WireBytes();
  EXPECT_EQ(vpc::HexBytes(std::string(sent.begin(), sent.end())), vpc::HexBytes(expected.wire));
  EXPECT_EQ(vm.now - vm.wire.front().time_ms, expected.duration);
}

// Moving the image to 0x10000 puts it beyond 16-bit addresses and so forces address records:
// segment types 2 and 3 from objcopy, linear type 4 from srec_cat. They go out like other records,
// with no special treatment.
INSTANTIATE_TEST_SUITE_P(
    Tools, ToolFileTest,
    ::testing::Values(
        ToolCase{"Objcopy", "objcopy", "objcopy -I binary -O ihex in.bin out.hex", {}},
        ToolCase{"ObjcopySegmented",
                 "objcopy",
                 "objcopy -I binary -O ihex --change-addresses 0x10000 in.bin out.hex",
                 {2, 3}},
        ToolCase{"SrecCat16",
                 "srec_cat",
                 "srec_cat in.bin -binary -offset 0x10000 -o out.hex -intel -obs=16",
                 {4}},
        ToolCase{"SrecCat32",
                 "srec_cat",
                 "srec_cat in.bin -binary -offset 0x10000 -o out.hex -intel -obs=32",
                 {4}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
