// The progress line of a download and a burn on the prompt line, in virtual time: its figures at
// chosen moments, how often it is drawn, what it leaves alone, and that the wire stays as it was.
#include "transfer/progress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "sim/board.h"
#include "support/intel_hex.h"
#include "target/target.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using vpc::PromptRow;

// One record of 20 data bytes: 52 characters, which a download sends in 53 ms.
const std::string kRecord = ":14000000" + std::string(40, '5') + "97\n";

std::string Records(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += kRecord;
  return text;
}

// A clock that looks at the screen whenever the program is about to pause, then lets the virtual
// machine pause. The progress line is drawn right after a pause and nothing takes time before the
// next one, so the first look at a new line is at the moment it was drawn.
class PromptWatch : public pc::Clock {
 public:
  struct Showing {
    uint64_t at_ms;
    std::string text;
  };
  explicit PromptWatch(vpc::VirtualMachine& vm) : vm_(vm) {
    vm_.clock = this;
    cursor_x_ = pc::WhereX();
    cursor_y_ = pc::WhereY();
    attribute_ = pc::TheConsole().Attribute();
  }
  ~PromptWatch() override { vm_.clock = &vm_; }

  void Delay(unsigned ms) override {
    Look();
    vm_.Delay(ms);
  }
  bool DelayUntil(unsigned ms, pc::Condition ready) override {
    Look();
    return vm_.DelayUntil(ms, ready);
  }
  void WaitForEventUntil(const pc::IdleWatch& watch) override { vm_.WaitForEventUntil(watch); }
  void WaitForEventWithin(unsigned ms) override { vm_.WaitForEventWithin(ms); }
  uint64_t NowMs() override { return vm_.NowMs(); }
  pc::LocalTime LocalNow() override { return vm_.LocalNow(); }

  // Every line the prompt line showed, with when it was first seen (blank ones left out).
  std::vector<Showing> showings;
  // The attribute of the line's first cell when it was first seen.
  std::vector<uint8_t> attributes;
  // Pauses at which the window's cursor or colour was not the one the command began with.
  int disturbed = 0;
  bool check_cursor = true;

 private:
  void Look() {
    const std::string text = PromptRow();
    if (text != last_ && !text.empty()) {
      showings.push_back({vm_.now, text});
      attributes.push_back(vpc::ScreenAttr(screen::PromptRowOf(pc::ScreenHeight()), 1));
    }
    last_ = text;
    if (check_cursor && (pc::WhereX() != cursor_x_ || pc::WhereY() != cursor_y_ ||
                         pc::TheConsole().Attribute() != attribute_)) {
      ++disturbed;
    }
  }

  vpc::VirtualMachine& vm_;
  std::string last_;
  int cursor_x_ = 1, cursor_y_ = 1;
  uint8_t attribute_ = 0;
};

class ProgressTest : public vpc::CommandTest {};

// ---- The line's text.

struct LineCase {
  const char* name;
  std::string file_name;
  transfer::ProgressFigures figures;
  std::string line;
};

class ProgressLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineTest, FiguresAndNameFitOneLine) {
  const LineCase& c = GetParam();
  const std::string line = transfer::ProgressLine(c.file_name.c_str(), c.figures);
  EXPECT_EQ(line, c.line);
  EXPECT_LT(line.size(), 80u) << "column 80 of the prompt line scrolls it";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressLineTest,
    ::testing::Values(
        LineCase{"Example",
                 "sample.hex",
                 {4180, 20000, 16200},
                 "sample.hex  4,180 / 20,000 characters  21 %  0:16 left   Esc stops"},
        // Half a second and more counts as a whole one.
        LineCase{"SecondsRound",
                 "a.hex",
                 {0, 9, 1500},
                 "a.hex  0 / 9 characters  0 %  0:02 left   Esc stops"},
        // A nearly finished file does not say 100 % before its last character has gone.
        LineCase{"NotDoneBeforeTheEnd",
                 "a.hex",
                 {1999, 2000, 1},
                 "a.hex  1,999 / 2,000 characters  99 %  0:00 left   Esc stops"},
        LineCase{"Done",
                 "a.hex",
                 {2000, 2000, 0},
                 "a.hex  2,000 / 2,000 characters  100 %  0:00 left   Esc stops"},
        LineCase{"PastAnHour",
                 "eeprom.hex",
                 {120, 1000000, 4503000},
                 "eeprom.hex  120 / 1,000,000 characters  0 %  75:03 left   Esc stops"},
        // The name loses its start, keeping the file's own name in view.
        LineCase{"LongNameIsCut",
                 "firmware/releases/board-b/eeprom-v2.hex",
                 {12345, 20000, 8000},
                 "...ard-b/eeprom-v2.hex  12,345 / 20,000 characters  62 %  0:08 left   Esc stops"},
        // However long the counts, the name's end stays.
        LineCase{
            "LongCountsLeaveLittleOfTheName",
            "firmware/releases/board-b/eeprom-v2.hex",
            {1234567, 12345678, 600000},
            "...prom-v2.hex  1,234,567 / 12,345,678 characters  10 %  10:00 left   Esc stops"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TimeLeftTest, StretchesThePausesStillDueAsMuchAsThoseSoFar) {
  // The download's pauses for 1,000 characters of which 20 are ':': 1,020 ms.
  transfer::PaceTotals left{1020, 0};
  // The pauses so far took one and a half times their length.
  EXPECT_EQ(transfer::TimeLeftMs(left, 400, 600, 0, 0), 1530u);
  // Pauses never end early; a reading that says so changes nothing.
  EXPECT_EQ(transfer::TimeLeftMs(left, 400, 390, 0, 0), 1020u);
  // The burn's: 10 ms for each of 20 ':', 5 ms for each of 100 odd characters, and the mean wait
  // (3 ms) for each of the 100 acknowledgements due.
  left = {200 + 500, 100};
  EXPECT_EQ(transfer::TimeLeftMs(left, 0, 0, 30, 10), 200u + 500u + 300u);
}

// The model alone, its moments given: the time left counts what the file's paces add up to less
// those taken, stretched as the pauses so far, with the time of a question left out.
TEST(ProgressModelTest, CountsOnlyTheTransfersOwnTime) {
  transfer::Pacer pacer(transfer::Pacing::kDownload, '=');
  transfer::PaceTotals ahead;
  const std::string text = ":0102\n:03\n";  // 12 ms of pauses
  for (const char c : text) ahead.Add(pacer.Next(c));
  ASSERT_EQ(ahead.pauses_ms, 12u);

  transfer::Pacer sending(transfer::Pacing::kDownload, '=');
  transfer::ProgressModel model(ahead, 1000);
  EXPECT_EQ(model.TimeLeftMs(), 12u);
  model.Took(sending.Next(':'));
  model.Account(1002);
  EXPECT_EQ(model.TimeLeftMs(), 10u);
  model.Restart(5000);  // a question to the user took its time
  model.Took(sending.Next('0'));
  model.Account(5001);
  EXPECT_EQ(model.TimeLeftMs(), 9u);
  model.Took(sending.Next('1'));
  model.Account(5003);  // 4 ms of pauses took 5: the 8 still due will take 10
  EXPECT_EQ(model.TimeLeftMs(), 10u);
}

// ---- The download.

struct DownloadPoint {
  const char* name;
  uint64_t at_ms;  // from the first byte of the command line
  std::string line;
};

class DownloadProgressTest : public ProgressTest,
                             public ::testing::WithParamInterface<DownloadPoint> {};

// 400 records: 20,800 characters sent in 21,200 ms after the command line's 100 ms. The line is
// drawn first after the first ':' (102 ms), then every 250 ms: at 102 + 250 k, a moment after a
// character, for every k below 46.
TEST_P(DownloadProgressTest, TheLineTellsHowFarAndHowLong) {
  const DownloadPoint& c = GetParam();
  vpc::WriteFile("big.hex", Records(400));
  pc::GotoXY(5, 3);
  PromptWatch watch(vm);
  vpc::DownloadNamed(transfers, "big.hex", '=');
  std::string seen;
  for (const PromptWatch::Showing& s : watch.showings) {
    if (s.at_ms == c.at_ms) seen = s.text;
  }
  EXPECT_EQ(seen, c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Points, DownloadProgressTest,
    ::testing::Values(
        DownloadPoint{"First", 102, "big.hex  1 / 20,800 characters  0 %  0:21 left   Esc stops"},
        // 1,002 ms into the characters: 18 records (954 ms) and 47 characters of the 19th.
        DownloadPoint{"FourthSecond", 1102,
                      "big.hex  983 / 20,800 characters  5 %  0:20 left   Esc stops"},
        // 10,502 ms in: 198 records and 7 characters; 10,698 ms to go.
        DownloadPoint{"Middle", 10602,
                      "big.hex  10,303 / 20,800 characters  50 %  0:11 left   Esc stops"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProgressTest, DownloadDrawsAtMostFourTimesASecondAndLeavesTheWindowAlone) {
  const std::string text = Records(400);
  vpc::WriteFile("big.hex", text);
  pc::GotoXY(5, 3);
  PromptWatch watch(vm);
  vpc::DownloadNamed(transfers, "big.hex", '=');

  ASSERT_GE(watch.showings.size(), 80u);
  for (size_t i = 1; i < watch.showings.size(); ++i) {
    EXPECT_GE(watch.showings[i].at_ms - watch.showings[i - 1].at_ms, 250u) << i;
  }
  EXPECT_EQ(watch.disturbed, 0);
  EXPECT_EQ(watch.attributes, std::vector<uint8_t>(watch.showings.size(), 0x1E));
  EXPECT_EQ(PromptRow(), "");
  EXPECT_EQ(pc::WhereX(), 5);
  EXPECT_EQ(pc::WhereY(), 3);

  // Byte for byte and pause for pause what the line's rules give.
  const support::LinePlan plan = support::DownloadLine(text, '=');
  ASSERT_EQ(vm.wire.size(), plan.bytes.size());
  for (size_t i = 0; i < plan.bytes.size(); ++i) {
    ASSERT_EQ(vm.wire[i].byte, plan.bytes[i].byte) << i;
    ASSERT_EQ(vm.wire[i].time_ms - vm.wire.front().time_ms, plan.bytes[i].at_ms) << i;
  }
  EXPECT_EQ(vm.now - vm.wire.front().time_ms, plan.end_ms);
}

struct LookCase {
  const char* name;
  bool color;
  uint8_t attribute;  // of the line, as the file-name prompt has it
};

class ProgressLookTest : public ProgressTest, public ::testing::WithParamInterface<LookCase> {};

TEST_P(ProgressLookTest, TheLineHasThePromptsColours) {
  const LookCase& c = GetParam();
  program::Settings chosen = session.Settings();
  chosen.color = c.color;
  session.Settle(chosen);
  screen.Draw();
  vpc::WriteFile("big.hex", Records(20));
  PromptWatch watch(vm);
  vpc::DownloadNamed(transfers, "big.hex", '=');
  ASSERT_FALSE(watch.showings.empty());
  EXPECT_EQ(watch.attributes, std::vector<uint8_t>(watch.showings.size(), c.attribute));
  EXPECT_EQ(watch.disturbed, 0);
  EXPECT_EQ(PromptRow(), "");
}

INSTANTIATE_TEST_SUITE_P(Colours, ProgressLookTest,
                         ::testing::Values(LookCase{"Colour", true, 0x1E},
                                           LookCase{"Monochrome", false, 0x0F}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProgressTest, AnEscLeavesThePromptLineBlank) {
  vpc::WriteFile("big.hex", Records(40));
  vm.Key(vpc::kKeyEsc, 1000);
  PromptWatch watch(vm);
  vpc::DownloadNamed(transfers, "big.hex", '=');
  EXPECT_GE(watch.showings.size(), 3u);
  EXPECT_EQ(PromptRow(), "");
  const std::vector<std::string> rows = vpc::TerminalText();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), "*** download stopped: 883 of 2,080 characters sent ***");
}

TEST_F(ProgressTest, TheMonitorStartShowsTheMonitorsDownload) {
  vpc::WriteFile("tinyld.bin", "\x11\x22");
  vpc::WriteFile("pebblegx.bin", "\x33");
  vpc::WriteFile("wardengx.hex", Records(20));
  vm.Reply(std::string(1, '\0'), "\xC5", 5);
  vm.Reply("G\xC0" + std::string(1, '\0') + "\x0A\x0D", ">", 5);
  vm.Key(vpc::CharKey(' '));
  PromptWatch watch(vm);
  watch.check_cursor = false;  // the bootstrap writes into the window
  target::BootAndMon(transfers);
  ASSERT_FALSE(watch.showings.empty());
  EXPECT_EQ(watch.showings.front().text,
            "wardengx.hex  1 / 1,040 characters  0 %  0:01 left   Esc stops");
  EXPECT_EQ(PromptRow(), "");
}

// ---- The burn, against the simulated board.

class BurnProgressTest : public ProgressTest {
 protected:
  void SetUp() override {
    ProgressTest::SetUp();
    sim::BoardSwitches switches;
    switches.start_in_monitor = true;
    switches.reply_delay_ms = 3;
    board = std::make_unique<sim::Board>(switches);
    vm.board = board.get();
  }
  void TearDown() override {
    ProgressTest::TearDown();
    vm.board = nullptr;
  }
  std::unique_ptr<sim::Board> board;
};

// 100 records of 16 data bytes, 44 characters each, and the end record's 12: 4,412 in all. A
// record takes 10 ms before its ':', 5 ms after each of its 22 odd-count characters and 3 ms for
// each of its 22 acknowledgements: 186 ms; the end record 58 ms.
TEST_F(BurnProgressTest, TheTimeLeftCountsPausesAndAcknowledgements) {
  const std::string text = support::MakeHex(std::vector<size_t>(100, 16), 7);
  vpc::WriteFile("image.hex", text);
  vm.stdin_text = "image\n";
  PromptWatch watch(vm);
  watch.check_cursor = false;  // the burn writes "(:)" into the window
  transfer::BurnEEPROM(transfers);
  const uint64_t end = vm.now;
  EXPECT_EQ(PromptRow(), "");

  ASSERT_GE(watch.showings.size(), 40u);
  // The first line: the first ':' at 20 ms, its acknowledgement at 23. What is left: 99 records of
  // 186 ms, the end record, and of the first record 22 pauses of 5 ms and 21 acknowledgements:
  // 18,414 + 58 + 173 ms.
  EXPECT_EQ(watch.showings.front().at_ms, 23u);
  EXPECT_EQ(watch.showings.front().text,
            "image.hex  1 / 4,412 characters  0 %  0:19 left   Esc stops");
  // From the middle on the time left is right within 5 % (and the half second the line rounds).
  for (const PromptWatch::Showing& s : watch.showings) {
    if (s.at_ms < end / 2) continue;
    const size_t at = s.text.find(" left");
    ASSERT_NE(at, std::string::npos);
    const size_t colon = s.text.rfind(':', at);
    const double shown_ms =
        1000.0 * (std::atoi(s.text.c_str() + s.text.rfind(' ', colon) + 1) * 60 +
                  std::atoi(s.text.c_str() + colon + 1));
    const double actual_ms = static_cast<double>(end - s.at_ms);
    EXPECT_LE(std::abs(shown_ms - actual_ms), 0.05 * actual_ms + 500.0) << s.text;
  }
  for (size_t i = 1; i < watch.showings.size(); ++i) {
    EXPECT_GE(watch.showings[i].at_ms - watch.showings[i - 1].at_ms, 250u) << i;
  }

  const support::LinePlan plan = support::BurnLine(text, 3);
  ASSERT_EQ(vm.wire.size(), plan.bytes.size());
  for (size_t i = 0; i < plan.bytes.size(); ++i) {
    ASSERT_EQ(vm.wire[i].byte, plan.bytes[i].byte) << i;
    ASSERT_EQ(vm.wire[i].time_ms - vm.wire.front().time_ms, plan.bytes[i].at_ms) << i;
  }
  EXPECT_EQ(end - vm.wire.front().time_ms, plan.end_ms);
}

TEST_F(BurnProgressTest, TheQuestionAfterAMissedAcknowledgementStandsAlone) {
  board->Switches().withhold_ack = 300;
  const std::string text = support::MakeHex(std::vector<size_t>(40, 16), 9);
  vpc::WriteFile("image.hex", text);
  vm.stdin_text = "image\n";
  std::string prompt_at_question = "(not asked)";
  uint64_t question_at = 0;
  vm.on_read_key = [&] {
    prompt_at_question = PromptRow();
    question_at = vm.now;
  };
  vm.Key(vpc::CharKey(' '));
  PromptWatch watch(vm);
  watch.check_cursor = false;
  transfer::BurnEEPROM(transfers);
  EXPECT_EQ(prompt_at_question, "");
  // The line comes back once the burn goes on, and goes at its end.
  ASSERT_FALSE(watch.showings.empty());
  EXPECT_GT(question_at, 0u);
  EXPECT_GT(watch.showings.back().at_ms, question_at);
  EXPECT_EQ(PromptRow(), "");
}

}  // namespace
