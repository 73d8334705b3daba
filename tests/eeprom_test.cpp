// EEPROM programming, erase and single-byte entry under virtual time: the characters and waits on
// the line, the acknowledgement wait, the question after a missed acknowledgement, the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/intel_hex.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using vpc::PromptRow;
using vpc::Trimmed;

using Rows = std::vector<std::string>;

constexpr char kBurnLine[] = "65 0D 0A 0D +20ms ";  // "e\r\n", then 10 ms, then 10 ms before ':'
constexpr char kQuestion[] =
    " Handshake failed... Press ESC to terminate or any other key to continue";

// What the board sends for one awaited character: bytes and how long after the character.
using Answer = std::vector<std::pair<std::string, uint64_t>>;

class EepromTest : public vpc::CommandTest {
 protected:
  // The board's side of a burn: from the first ':' on it answers '+' `ack_ms` after the ':' of
  // each record and after every second character that follows. The n-th awaited character
  // (counted from 1) gets `special[n]` instead; an empty answer withholds the '+'.
  void BoardAcks(uint64_t ack_ms, std::map<int, Answer> special = {}) {
    vm.on_send = [this, ack_ms, special, started = false, count = 0](uint8_t byte) mutable {
      if (byte == ':') {
        started = true;
        count = 0;
      } else if (!started || ++count % 2 != 0) {
        return;
      }
      ++awaited;
      const auto it = special.find(awaited);
      if (it == special.end()) {
        vm.Arrive("+", vm.now + ack_ms);
        return;
      }
      for (const auto& [bytes, after] : it->second) vm.Arrive(bytes, vm.now + after);
    };
  }

  // Burns `text` from a file typed as "burn" at the prompt.
  void Burn(const std::string& text) {
    vpc::WriteFile("burn.hex", text);
    vm.stdin_text = "burn\n";
    transfer::BurnEEPROM(transfers);
  }

  uint64_t TimeAfterLastByte() const { return vm.now - vm.wire.back().time_ms; }

  int awaited = 0;
};

// ---- Burning.

TEST_F(EepromTest, EndOfFileRecordWithCrLfWaitsAfterEveryPair) {
  BoardAcks(3);
  Burn(":00000001FF\r\n");
  // 3 ms is an acknowledgement wait, 5 ms the pause after an odd character; no 0D after the line.
  EXPECT_EQ(vm.WireTrace(), std::string(kBurnLine) +
                                "3A +3ms 30 +5ms 30 +3ms 30 +5ms 30 +3ms 30 +5ms 30 +3ms 30 +5ms "
                                "31 +3ms 46 +5ms 46 +3ms 0A");
  EXPECT_EQ(TimeAfterLastByte(), 5u);
  ASSERT_GE(vm.delays.size(), 2u);
  EXPECT_EQ(vm.delays[0].second, 10u);
  EXPECT_EQ(vm.delays[1].second, 10u);
  EXPECT_EQ(awaited, 6);
}

struct BurnCase {
  const char* name;
  std::string text;
  std::string trace;  // after the command line and the pause before the first ':'
  uint64_t tail_ms;   // the pause or wait after the last character
};

class BurnTextTest : public EepromTest, public ::testing::WithParamInterface<BurnCase> {};

TEST_P(BurnTextTest, TextGoesOutAsItStandsWithItsWaits) {
  const BurnCase& c = GetParam();
  BoardAcks(3);
  Burn(c.text);
  EXPECT_EQ(vm.WireTrace(), kBurnLine + c.trace);
  EXPECT_EQ(TimeAfterLastByte(), c.tail_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BurnTextTest,
    ::testing::Values(
        BurnCase{"EmptyLineAfterARecord", ":00\n\n", "3A +3ms 30 +5ms 30 +3ms 0A +5ms 0A", 3},
        BurnCase{"LowerCaseDigitsUnchanged", ":0a\n", "3A +3ms 30 +5ms 61 +3ms 0A", 5},
        BurnCase{"CtrlZEndsTheFile", ":00\x1A:01\n", "3A +3ms 30 +5ms 30", 3},
        BurnCase{"SpaceMovesTheWaits", ": 00\n", "3A +3ms 20 +5ms 30 +3ms 30 +5ms 0A", 3},
        BurnCase{"TenMillisecondsBeforeEveryColon", ":00\n:01\n",
                 "3A +3ms 30 +5ms 30 +3ms 0A +15ms 3A +3ms 30 +5ms 31 +3ms 0A", 5}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EepromTest, PromptAsksForTheEepromFile) {
  vpc::WriteFile("burn.hex", ":00\n");
  BoardAcks(3);
  vm.stdin_is_terminal = true;
  vm.Type("burn\n");
  Rows shown;
  std::vector<uint8_t> attrs;
  vm.on_read_key = [&] {
    shown.push_back(PromptRow());
    attrs.push_back(vpc::ScreenAttr(screen.Lines() - 1, 1));
  };
  transfer::BurnEEPROM(transfers);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "Type EEPROM filename[.hex] :");
  EXPECT_EQ(attrs.front(), 0x1E);
  EXPECT_EQ(vm.WireTrace(), std::string(kBurnLine) + "3A +3ms 30 +5ms 30 +3ms 0A");
}

// The legend follows the Alt key wherever the burn waits: a release at the file-name prompt
// (after Alt+F3), a press and a release during the pauses and the waits for '+'. The name is
// echoed on the prompt in its colour, and the wire is as without the Alt key.
TEST_F(EepromTest, AltLegendFollowsTheAltKeyAtThePromptAndDuringTheBurn) {
  vpc::WriteFile("burn.hex", ":0000\n");
  BoardAcks(3);
  screen.HookShiftState();
  vm.AltAt(0, true);
  screen.PollAltLegend();  // as the main loop left it for Alt+F3
  vm.AltAt(50, false);     // at the prompt
  vm.AltAt(165, true);     // in the pause after the first '0'
  vm.AltAt(177, false);    // in the wait for the '+' after the fourth
  vm.stdin_is_terminal = true;
  uint64_t at = 100;
  for (char c : std::string("burn\n")) {
    vm.Key(c == '\n' ? vpc::kKeyEnter : vpc::CharKey(c), at);
    at += 10;
  }
  const auto alt_shown = [this] {
    return Trimmed(vpc::ScreenRow(screen.Lines())) == Trimmed(screen::kLegendAlt);
  };
  std::vector<std::pair<uint64_t, bool>> at_reads, at_sends;
  std::string prompt_at_enter;
  uint8_t echo_attr = 0;
  vm.on_read_key = [&] {
    at_reads.push_back({vm.now, alt_shown()});
    prompt_at_enter = PromptRow();
    echo_attr = vpc::ScreenAttr(screen.Lines() - 1, 31);
  };
  vm.on_send = [&, acks = vm.on_send](uint8_t byte) {
    if (byte == '0' || byte == ':' || byte == '\n') at_sends.push_back({vm.now, alt_shown()});
    acks(byte);
  };
  transfer::BurnEEPROM(transfers);

  const std::vector<std::pair<uint64_t, bool>> reads = {
      {0, true}, {100, false}, {110, false}, {120, false}, {130, false}};
  EXPECT_EQ(at_reads, reads);
  EXPECT_EQ(prompt_at_enter, "Type EEPROM filename[.hex] : burn");
  EXPECT_EQ(echo_attr, 0x1E);
  const std::vector<std::pair<uint64_t, bool>> sends = {{140, false}, {160, false}, {163, false},
                                                        {168, true},  {171, true},  {176, true},
                                                        {179, false}};
  EXPECT_EQ(at_sends, sends);
  EXPECT_EQ(vm.WireTrace(), std::string(kBurnLine) + "3A +3ms 30 +5ms 30 +3ms 30 +5ms 30 +3ms 0A");
  EXPECT_FALSE(alt_shown());
}

TEST_F(EepromTest, AcknowledgedBurnShowsOneRowPerRecordAndReturnsTheCursor) {
  BoardAcks(0);
  pc::CPuts("kept row\r\n");
  pc::GotoXY(5, 3);
  Burn(":0100000012ED\n:0100010034CA\n:00000001FF\n");
  EXPECT_EQ(vpc::TerminalText(), (Rows{"kept row", "", "", "(:)", "(:)", "(:)"}));
  EXPECT_EQ(pc::WhereX(), 5);
  EXPECT_EQ(pc::WhereY(), 3);
  EXPECT_EQ(pc::TheConsole().Attribute(), 0x1F);
  EXPECT_EQ(PromptRow(), "");
  EXPECT_EQ(awaited, 7 + 7 + 6);
  const std::vector<uint8_t> sent = vm.WireBytes();
  EXPECT_EQ(std::string(sent.begin() + 4, sent.end()),
            ":0100000012ED\n:0100010034CA\n:00000001FF\n");
}

TEST_F(EepromTest, FileOfARealToolGoesOutAsItsTextWithoutCarriageReturns) {
  if (std::system("command -v objcopy >/dev/null 2>&1") != 0) GTEST_SKIP() << "no objcopy";
  std::string image;
  for (int i = 0; i < 100; ++i) image.push_back(static_cast<char>(i * 7 + 1));
  vpc::WriteFile("in.bin", image);
  ASSERT_EQ(std::system("objcopy -I binary -O ihex in.bin burn.hex"), 0);
  const std::optional<std::string> text = vpc::ReadFile("burn.hex");
  ASSERT_TRUE(text.has_value());
  const support::LinePlan line = support::BurnLine(*text, 0);
  const std::string expected = line.Text();
  const int records = static_cast<int>(support::HexRecords(*text).size());
  const int acks = static_cast<int>(line.acks);
  ASSERT_NE(text->find("\r\n"), std::string::npos);

  BoardAcks(2);
  vm.stdin_text = "burn\n";
  transfer::BurnEEPROM(transfers);
  const std::vector<uint8_t> sent = vm.WireBytes();
  EXPECT_EQ(std::string(sent.begin(), sent.end()), expected);
  EXPECT_EQ(awaited, acks);
  Rows screen_rows(1, "");
  screen_rows.insert(screen_rows.end(), static_cast<size_t>(records), "(:)");
  EXPECT_EQ(vpc::TerminalText(), screen_rows);
}

struct MissCase {
  const char* name;
  std::string text;
  std::map<int, Answer> special;
  std::vector<std::pair<uint16_t, uint64_t>> keys;  // key and when it is typed
  std::string trace;  // after the command line and the pause before the first ':'
  Rows screen;
};

constexpr uint64_t kWhenWaited = vpc::VirtualMachine::kWhenWaited;

class MissedAckTest : public EepromTest, public ::testing::WithParamInterface<MissCase> {};

TEST_P(MissedAckTest, MissedAcknowledgementAsksToStopOrGoOn) {
  const MissCase& c = GetParam();
  BoardAcks(3, c.special);
  for (const auto& [key, at] : c.keys) vm.Key(key, at);
  Burn(c.text);
  EXPECT_EQ(vm.WireTrace(), kBurnLine + c.trace);
  EXPECT_EQ(vpc::TerminalText(), c.screen);
}

const Answer kWithheld = {};

INSTANTIATE_TEST_SUITE_P(
    Misses, MissedAckTest,
    ::testing::Values(
        MissCase{"EscStopsAtOnce",
                 ":00000001FF\n",
                 {{3, kWithheld}},
                 {{vpc::kKeyEsc, kWhenWaited}},
                 "3A +3ms 30 +5ms 30 +3ms 30 +5ms 30",
                 {"", "(:)", kQuestion}},
        MissCase{"OtherKeyGoesOnWithTheNextCharacter",
                 ":00000001FF\n",
                 {{3, kWithheld}},
                 {{vpc::CharKey('x'), kWhenWaited}},
                 "3A +3ms 30 +5ms 30 +3ms 30 +5ms 30 +500ms 30 +5ms 30 +3ms 30 +5ms 31 +3ms 46 "
                 "+5ms 46 +3ms 0A",
                 {"", "(:)", kQuestion}},
        MissCase{"FunctionKeyGoesOn",
                 ":00\n",
                 {{1, kWithheld}},
                 {{vpc::kKeyF1, kWhenWaited}},
                 "3A +500ms 30 +5ms 30 +3ms 0A",
                 {"", "(:)", kQuestion}},
        // A key typed while the transfer ran is dropped: the question waits for a fresh one.
        MissCase{"KeyTypedEarlierIsDropped",
                 ":00000001FF\n",
                 {{3, kWithheld}},
                 {{vpc::CharKey('x'), 15}, {vpc::kKeyEsc, kWhenWaited}},
                 "3A +3ms 30 +5ms 30 +3ms 30 +5ms 30",
                 {"", "(:)", kQuestion}},
        MissCase{"EveryMissAsksAgain",
                 ":00000001FF\n",
                 {{2, kWithheld}, {4, kWithheld}},
                 {{vpc::CharKey('a'), kWhenWaited}, {vpc::CharKey('b'), kWhenWaited}},
                 "3A +3ms 30 +5ms 30 +500ms 30 +5ms 30 +3ms 30 +5ms 30 +500ms 30 +5ms 31 +3ms 46 "
                 "+5ms 46 +3ms 0A",
                 {"", "(:)", kQuestion, "", kQuestion}},
        // The late '+' of the second wait ends the third, whose own '+' never comes.
        MissCase{"LateAckIsTakenByTheNextWait",
                 ":00000001FF\n",
                 {{2, {{"+", 600}}}, {3, kWithheld}},
                 {{vpc::CharKey('x'), kWhenWaited}},
                 "3A +3ms 30 +5ms 30 +500ms 30 +5ms 30 +95ms 30 +5ms 30 +3ms 30 +5ms 31 +3ms 46 "
                 "+5ms 46 +3ms 0A",
                 {"", "(:)", kQuestion}},
        // Before a ':' the echo shows a late '+' instead.
        MissCase{"LateAckBeforeAColonIsShown",
                 ":00\n:00\n",
                 {{2, {{"+", 505}}}},
                 {{vpc::CharKey('x'), kWhenWaited}},
                 "3A +3ms 30 +5ms 30 +500ms 0A +15ms 3A +3ms 30 +5ms 30 +3ms 0A",
                 {"", "(:)", kQuestion, "+", "(:)"}},
        MissCase{"OtherBytesAreShownAndTheWaitGoesOn",
                 ":00\n",
                 {{1, {{"xy+", 3}}}},
                 {},
                 "3A +3ms 30 +5ms 30 +3ms 0A",
                 {"", "(:)xy"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EepromTest, OtherBytesDoNotCountTowardsTheLimit) {
  // 600 bytes at once, then the '+': were each of them a poll, the wait would have given up.
  BoardAcks(3, {{1, {{std::string(600, 'n'), 1}, {"+", 2}}}});
  Burn(":00\n");
  EXPECT_EQ(vm.WireTrace(), std::string(kBurnLine) + "3A +2ms 30 +5ms 30 +3ms 0A");
  size_t shown = 0;
  for (const std::string& row : vpc::TerminalRows())
    shown += std::count(row.begin(), row.end(), 'n');
  EXPECT_EQ(shown, 600u);
}

TEST_F(EepromTest, NameThatCannotBeOpenedSendsNothing) {
  vm.stdin_text = "nothere\n";
  vm.Key(vpc::kKeyEsc);
  Rows shown;
  vm.on_read_key = [&] { shown.push_back(PromptRow()); };
  transfer::BurnEEPROM(transfers);
  EXPECT_TRUE(vm.wire.empty());
  EXPECT_EQ(shown, Rows{"nothere.hex not found - press ESC to continue"});
  EXPECT_EQ(PromptRow(), "");
}

// ---- The acknowledgement wait on its own.

TEST_F(EepromTest, AckWaitGivesUpAfterFiveHundredEmptyPolls) {
  // One byte every millisecond: each still leaves one empty poll per millisecond.
  for (uint64_t t = 1; t <= 800; ++t) vm.Arrive("n", t);
  EXPECT_EQ(transfer::AwaitAck(link), transfer::AckResult::kTimedOut);
  EXPECT_EQ(vm.now, 500u);
}

TEST_F(EepromTest, BytesAfterTheAckStayForLater) {
  vm.Arrive("ab+cd", 7);
  EXPECT_EQ(transfer::AwaitAck(link), transfer::AckResult::kAcknowledged);
  EXPECT_EQ(vm.now, 7u);
  EXPECT_EQ(vpc::TerminalText(), Rows{"ab"});
  ASSERT_TRUE(link.ComDataReady());
  EXPECT_EQ(link.ComGetByte(), 'c');
}

// ---- Erase.

struct EraseCase {
  const char* name;
  std::string input;
  bool word_read_before;  // an earlier entry read a word from the first line
  bool erases;
};

class EraseTest : public EepromTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTest, OnlyAnAnswerBeginningWithYErases) {
  const EraseCase& c = GetParam();
  vm.stdin_text = c.input;
  if (c.word_read_before) {
    char word[32];
    bool cut = false;
    ASSERT_EQ(pc::ReadWord(word, sizeof word, &cut), pc::InputResult::kOk);
  }
  transfer::EraseEEPROM(link);
  EXPECT_EQ(vm.WireTrace(), c.erases ? "40 0D 0D 01" : "");
  EXPECT_EQ(vpc::TerminalText(),
            (Rows{"", "", "Are you sure you want to erase the EEPROM ? (Y/N)"}));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EraseTest,
    ::testing::Values(
        EraseCase{"LowerY", "y\n", false, true}, EraseCase{"UpperY", "Y\n", false, true},
        EraseCase{"Yes", "yes\n", false, true}, EraseCase{"YesPlease", "Yes please\n", false, true},
        EraseCase{"YWithoutLineEnd", "y", false, true}, EraseCase{"No", "N\n", false, false},
        EraseCase{"EmptyLine", "\ny\n", false, false},
        EraseCase{"OtherLetter", "x\n", false, false},
        EraseCase{"BlankBeforeY", " y\n", false, false}, EraseCase{"EndOfInput", "", false, false},
        EraseCase{"LineEndOfAnEarlierEntryDropped", "prog\ny\n", true, true},
        EraseCase{"RestOfAnEarlierLineDropped", "ff junk\ny\n", true, true},
        EraseCase{"EarlierLineThenEnd", "prog\n", true, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EepromTest, TypedEraseAnswerAfterAnEarlierEntry) {
  vm.stdin_is_terminal = true;
  vm.Type("ff junk\ny\n");
  char word[32];
  bool cut = false;
  ASSERT_EQ(pc::ReadWord(word, sizeof word, &cut), pc::InputResult::kOk);
  transfer::EraseEEPROM(link);
  EXPECT_EQ(vm.WireTrace(), "40 0D 0D 01");
}

// ---- Byte entry.

struct EntryCase {
  const char* name;
  std::string word;
  std::optional<uint8_t> byte;  // what it sends, or nothing when it is refused
};

class ByteEntryTest : public EepromTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ByteEntryTest, EntryIsSentOrRefusedWithTheBell) {
  const EntryCase& c = GetParam();
  // A refused entry is followed by 7f, which must then be the byte sent.
  vm.stdin_text = c.word + "\n7f\n";
  transfer::SendByte(link);
  ASSERT_EQ(vm.wire.size(), 1u);
  EXPECT_EQ(vm.wire[0].byte, c.byte.value_or(0x7F));
  EXPECT_EQ(pc::TheConsole().TakeBells(), c.byte ? 0 : 1);
  EXPECT_EQ(TimeAfterLastByte(), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ByteEntryTest,
    ::testing::Values(
        EntryCase{"Lower", "7f", 0x7F}, EntryCase{"Upper", "7F", 0x7F},
        EntryCase{"Prefix", "0x7F", 0x7F}, EntryCase{"UpperPrefix", "0X7f", 0x7F},
        EntryCase{"Plus", "+7f", 0x7F}, EntryCase{"LeadingZeros", "007F", 0x7F},
        EntryCase{"ManyLeadingZeros", "00000000FF", 0xFF}, EntryCase{"PrefixAlone", "0x", 0x00},
        EntryCase{"PlusPrefixAlone", "+0x", 0x00}, EntryCase{"Zero", "0", 0x00},
        EntryCase{"Zeros", "00", 0x00}, EntryCase{"Largest", "ff", 0xFF},
        EntryCase{"PrefixedZeros", "0x000A", 0x0A}, EntryCase{"JustTooLarge", "100", std::nullopt},
        EntryCase{"LowBitsSmall", "1FFFFFFFF", std::nullopt},
        EntryCase{"NineDigits", "100000000", std::nullopt},
        EntryCase{"Huge", "FFFFFFFFFFFFFFFFFFFF01", std::nullopt},
        EntryCase{"Minus", "-1", std::nullopt}, EntryCase{"MinusZero", "-0", std::nullopt},
        EntryCase{"MinusPrefix", "-0x0", std::nullopt}, EntryCase{"NotADigit", "7G", std::nullopt},
        EntryCase{"LetterFirst", "x7", std::nullopt},
        EntryCase{"PrefixThenNotADigit", "0x7G", std::nullopt},
        EntryCase{"LonePlus", "+", std::nullopt}, EntryCase{"LoneMinus", "-", std::nullopt},
        EntryCase{"TwoSigns", "+-1", std::nullopt}, EntryCase{"TwoPrefixes", "0x0x1", std::nullopt},
        EntryCase{"LongerThanTheBuffer", std::string(300, '0'), std::nullopt}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EepromTest, RefusedEntryGetsThePromptAgainOnACleanRow) {
  pc::CPuts("\r\n\r\n\r\n\r\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  pc::GotoXY(1, 5);
  vm.stdin_is_terminal = true;
  vm.Type("100\n7f\n");
  std::vector<std::pair<std::string, int>> rows_and_columns;
  vm.on_read_key = [&] { rows_and_columns.push_back({vpc::TerminalRows()[4], pc::WhereX()}); };
  transfer::SendByte(link);
  ASSERT_EQ(rows_and_columns.size(), 7u);
  EXPECT_EQ(rows_and_columns[0], std::make_pair(std::string("Byte in HEX :"), 15));
  EXPECT_EQ(rows_and_columns[3], std::make_pair(std::string("Byte in HEX : 100"), 18));
  EXPECT_EQ(rows_and_columns[4], std::make_pair(std::string("Byte in HEX :"), 15));
  EXPECT_EQ(pc::TheConsole().TakeBells(), 1);
  EXPECT_EQ(vm.WireTrace(), "7F");
  // The cursor stays where the line input left it: one row down after Enter.
  EXPECT_EQ(pc::WhereY(), 6);
  EXPECT_EQ(pc::WhereX(), 17);
}

TEST_F(EepromTest, WordAfterTheByteStaysPending) {
  vm.stdin_text = "ff junk\n";
  transfer::SendByte(link);
  EXPECT_EQ(vm.WireTrace(), "FF");
  char word[32];
  bool cut = false;
  ASSERT_EQ(pc::ReadWord(word, sizeof word, &cut), pc::InputResult::kOk);
  EXPECT_EQ(std::string(word), "junk");
}

TEST_F(EepromTest, EmptyLinesAreNoEntry) {
  vm.stdin_text = "\n\n   \n\t7f\n";
  transfer::SendByte(link);
  EXPECT_EQ(vm.WireTrace(), "7F");
  EXPECT_EQ(pc::TheConsole().TakeBells(), 0);
}

struct PlaceCase {
  const char* name;
  std::string before;  // written before the command, from the window's top left
  Rows screen;
};

class BytePromptPlaceTest : public EepromTest, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(BytePromptPlaceTest, PromptStartsARowOfItsOwn) {
  pc::CPuts(GetParam().before.c_str());
  vm.stdin_text = "7f\n";
  transfer::SendByte(link);
  EXPECT_EQ(vm.WireTrace(), "7F");
  EXPECT_EQ(vpc::TerminalText(), GetParam().screen);
}

INSTANTIATE_TEST_SUITE_P(
    Places, BytePromptPlaceTest,
    ::testing::Values(PlaceCase{"CursorInsideARow", "abc", {"abc", "Byte in HEX :"}},
                      // At column 1 the prompt takes the row, whatever stood there.
                      PlaceCase{"CursorInColumnOne", "old text on this row\r", {"Byte in HEX :"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct EndCase {
  const char* name;
  std::string input;
  int bells;
};

class ByteEntryEndTest : public EepromTest, public ::testing::WithParamInterface<EndCase> {};

// No byte can come any more: the command ends without sending.
TEST_P(ByteEntryEndTest, EndOfInputEndsTheCommand) {
  vm.stdin_text = GetParam().input;
  transfer::SendByte(link);
  EXPECT_TRUE(vm.wire.empty());
  EXPECT_EQ(pc::TheConsole().TakeBells(), GetParam().bells);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ByteEntryEndTest,
                         ::testing::Values(EndCase{"Nothing", "", 0},
                                           EndCase{"OnlyBlankLines", "  \n\n", 0},
                                           EndCase{"AfterARefusedEntry", "100\n", 1}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
