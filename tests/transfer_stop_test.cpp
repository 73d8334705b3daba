// Transfers that end before their file does: Esc typed during a download or a burn, a serial
// device lost during a download, a burn or a bootstrap, the device coming back, and how the lines
// about the device sit in the window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "target/target.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using Rows = std::vector<std::string>;

constexpr char kLost[] = "serial device /dev/vpc1 lost: hang-up";

// One record of 20 data bytes: 1 + 2 + 4 + 2 + 40 + 2 = 51 characters and a line feed.
const std::string kRecord = ":14000000" + std::string(40, '5') + "97\n";

class TransferStopTest : public vpc::CommandTest {
 protected:
  // The wire from the first byte at or after `from_ms`.
  std::vector<vpc::WireByte> SentFrom(uint64_t from_ms) const {
    std::vector<vpc::WireByte> out;
    for (const vpc::WireByte& w : vm.wire) {
      if (w.time_ms >= from_ms) out.push_back(w);
    }
    return out;
  }
  // The window's rows from the first one that is not blank.
  static Rows Text() {
    Rows rows = vpc::TerminalText();
    while (!rows.empty() && rows.front().empty()) rows.erase(rows.begin());
    return rows;
  }
};

// ---- Esc.

struct EscCase {
  const char* name;
  uint64_t esc_at_ms;    // from the start of the command; the download's characters begin at 100
  std::string message;   // the line in the window
  std::string wire_end;  // the last bytes sent, as WireTrace shows them
  long taken;            // the file's characters taken when it stopped, as the result counts them
};

class DownloadEscTest : public TransferStopTest, public ::testing::WithParamInterface<EscCase> {};

// The download looks for Esc between two characters: from then on nothing of the file goes out,
// the window says how far it came and the cursor goes back to where the command began.
TEST_P(DownloadEscTest, NothingMoreIsSentAfterTheEsc) {
  const EscCase& c = GetParam();
  vpc::WriteFile("big.hex", kRecord + kRecord);
  vm.Key(vpc::CharKey('a'), c.esc_at_ms - 1);
  vm.Key(vpc::kKeyEsc, c.esc_at_ms);
  vm.Key(vpc::CharKey('b'), c.esc_at_ms);
  pc::GotoXY(5, 2);
  const transfer::TransferResult result = vpc::DownloadNamed(transfers, "big.hex", '=');
  EXPECT_EQ(result.outcome, transfer::Outcome::kEsc);
  EXPECT_EQ(result.counts.characters, c.taken);

  const std::vector<vpc::WireByte> after = SentFrom(c.esc_at_ms + 1);
  EXPECT_TRUE(after.empty()) << "sent after the Esc: "
                             << vm.WireTrace(vm.wire.size() - after.size());
  EXPECT_EQ(vm.WireTrace(vm.wire.size() - 3), c.wire_end);
  EXPECT_EQ(Text(), Rows{c.message});
  EXPECT_EQ(pc::WhereX(), 5);
  EXPECT_EQ(pc::WhereY(), 2);
  // The other keys stay queued, in their order.
  EXPECT_EQ(pc::ReadKey(), vpc::CharKey('a'));
  EXPECT_EQ(pc::ReadKey(), vpc::CharKey('b'));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DownloadEscTest,
    ::testing::Values(
        // ':' takes 2 ms, each digit 1 ms: at 112 the ':' and ten digits (five bytes) are out.
        EscCase{"InTheFirstRecord", 112, "*** download stopped: 11 of 104 characters sent ***",
                "00 +2ms 00 +2ms 55", 11},
        EscCase{"InTheSecondRecord", 100 + 53 + 4,
                "*** download stopped: 55 of 104 characters sent ***", "97 +2ms 3D +3ms 14", 55},
        // During the pause after the command line, before the first character.
        EscCase{"BeforeTheFirstCharacter", 50, "*** download stopped: 0 of 104 characters sent ***",
                "0D 0A 0D", 0}));

TEST_F(TransferStopTest, EscDuringABurnStopsItAndTheCursorReturns) {
  vpc::WriteFile("burn.hex", kRecord);
  // The board answers 1 ms after the ':' and after every second character that follows.
  vm.on_send = [this, count = 0](uint8_t byte) mutable {
    count = byte == ':' ? 0 : count + 1;
    if (count % 2 == 0) vm.Arrive("+", vm.now + 1);
  };
  vm.stdin_text = "burn\n";
  // The ':' goes at 20 and is acknowledged at 21; then a pair every 6 ms (5 ms pause, 1 ms
  // acknowledgement): the character sent at 57 is the fourteenth, and its pause ends at 62.
  vm.Key(vpc::kKeyEsc, 60);
  pc::GotoXY(3, 1);
  const transfer::TransferResult result = transfer::BurnEEPROM(transfers);
  EXPECT_EQ(result.outcome, transfer::Outcome::kEsc);
  EXPECT_EQ(result.counts.characters, 14);
  EXPECT_TRUE(SentFrom(58).empty()) << vm.WireTrace();
  const Rows text = Text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), "*** burn stopped: 14 of 52 characters sent ***");
  EXPECT_EQ(pc::WhereX(), 3);
  EXPECT_EQ(pc::WhereY(), 1);
}

// F3 goes on after a download stopped with Esc as after one that ended: the start command and
// the verdict.
TEST_F(TransferStopTest, TheMonitorStartGoesOnToItsVerdictAfterAnEsc) {
  vpc::WriteFile("tinyld.bin", "\x11\x22");
  vpc::WriteFile("pebblegx.bin", "\x33");
  vpc::WriteFile("wardengx.hex", kRecord + kRecord + kRecord);
  vm.Reply(std::string(1, '\0'), "\xC5", 5);
  vm.Reply("G\xC0" + std::string(1, '\0') + "\x0A\x0D", ">", 5);
  vm.Key(vpc::CharKey(' '));
  // The download of the monitor starts at 100 + 100 + 10 + 500 + 250 = 960 ms, its characters at
  // 1060: by 1070 the ':' (2 ms) and eight digits (1 ms each) are out.
  vm.Key(vpc::kKeyEsc, 1070);
  const target::MonitorResult result = target::BootAndMon(transfers);
  EXPECT_EQ(result.download.outcome, transfer::Outcome::kEsc);
  EXPECT_EQ(result.verdict, target::MonitorVerdict::kStarted);
  const Rows text = Text();
  EXPECT_NE(
      std::find(text.begin(), text.end(), "*** download stopped: 9 of 156 characters sent ***"),
      text.end())
      << ::testing::PrintToString(text);
  EXPECT_NE(std::find(text.begin(), text.end(), "Successful Bootstrap"), text.end());
  EXPECT_EQ(vm.WireTrace(vm.wire.size() - 8), "47 C0 00 +10ms 0A 0D +252ms 0D 0A 0D");
}

// ---- A lost device.

TEST_F(TransferStopTest, ALostDeviceEndsTheDownloadAtOnce) {
  vpc::WriteFile("big.hex", kRecord + kRecord);
  vm.LoseAt(120, kLost);
  const transfer::TransferResult result = vpc::DownloadNamed(transfers, "big.hex", '=');
  EXPECT_EQ(result.outcome, transfer::Outcome::kLost);
  EXPECT_EQ(result.counts.characters, 19);
  EXPECT_EQ(vm.now, 120u) << "the command went on after the loss";
  EXPECT_TRUE(SentFrom(120).empty());
  EXPECT_EQ(Text(), (Rows{std::string("*** ") + kLost + " ***",
                          "*** download stopped, device lost: 19 of 104 characters sent ***"}));
}

TEST_F(TransferStopTest, ALostDeviceEndsTheBurnWhileItWaitsForTheAcknowledgement) {
  vpc::WriteFile("burn.hex", kRecord);
  vm.stdin_text = "burn\n";
  vm.LoseAt(200, kLost);  // no '+' ever comes: the first wait is cut short by the loss
  EXPECT_EQ(transfer::BurnEEPROM(transfers).outcome, transfer::Outcome::kLost);
  EXPECT_EQ(vm.now, 200u);
  const Rows text = Text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), "*** burn stopped, device lost: 1 of 52 characters sent ***");
  EXPECT_EQ(std::count(text.begin(), text.end(),
                       "Handshake failed... Press ESC to terminate or any other key to continue"),
            0);
}

TEST_F(TransferStopTest, ALostDeviceAbortsTheBootstrap) {
  vpc::WriteFile("tinyld.bin", std::string(300, '\x11'));
  vpc::WriteFile("pebblegx.bin", "\x33");
  vm.Reply(std::string(1, '\0'), "\xC5", 5);
  vm.Key(vpc::CharKey(' '));
  vm.LoseAt(150, kLost);  // in the pause between the two images
  EXPECT_FALSE(target::BootOnly(link).booted);
  EXPECT_EQ(vm.now, 150u);
  const Rows text = Text();
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), "========== Bootstrap aborted ========================================");
  EXPECT_NE(std::find(text.begin(), text.end(), std::string("*** ") + kLost + " ***"), text.end());
}

// In the main loop: the loss and the return are each shown once; keys typed while the device is
// away go nowhere (they are not sent when it is back); Alt+Q is taken at once after a loss in the
// middle of a download.
TEST_F(TransferStopTest, TheDeviceGoesAndComesBackWhileTheProgramIsIdle) {
  link.ComClose();
  vm.Key(vpc::CharKey(' '));  // past the help screen
  vm.LoseAt(1000, kLost);
  vm.LoseAt(3000, nullptr);
  vm.Key(vpc::CharKey('x'), 2000);
  vm.Key(vpc::CharKey('y'), 3500);
  vm.Key(vpc::kKeyAltQ, 4000);
  Rows text;
  vm.on_idle = [&] { text = Text(); };
  EXPECT_EQ(vpc::RunProgram({}), 0);
  EXPECT_EQ(vm.WireTrace(), "68 0D +3500ms 79");
  EXPECT_EQ(std::count(text.begin(), text.end(), std::string("*** ") + kLost + " ***"), 1)
      << ::testing::PrintToString(text);
  EXPECT_EQ(std::count(text.begin(), text.end(), "*** serial device /dev/vpc1 back ***"), 1);
}

// The download puts the cursor back where it began, above the lines about the loss and the stop:
// the line that says the device is back goes below them, and the board's text above stays.
TEST_F(TransferStopTest, TheBackLineGoesBelowTheLinesOfALossDuringADownload) {
  std::string file;
  for (int i = 0; i < 20; ++i) file += ":0100000055AA\n";
  vpc::WriteFile("dots.hex", file);
  vm.on_send = [&](uint8_t byte) {
    if (byte == '=') vm.Arrive(".", vm.now + 1);
  };
  vm.LoseAt(200, kLost);
  vm.LoseAt(1000, nullptr);
  pc::CPuts(">");
  vpc::DownloadNamed(transfers, "dots.hex", '=');
  ASSERT_EQ(vm.now, 200u);
  vm.now = 1000;  // a pause ends at once while the device is lost
  link.EchoReceived();

  const Rows text = Text();
  ASSERT_EQ(text.size(), 5u) << ::testing::PrintToString(text);
  EXPECT_EQ(text[0].substr(0, 3), ">..") << "the board's text was written over";
  EXPECT_EQ(Rows(text.begin() + 1, text.end()),
            (Rows{std::string("*** ") + kLost + " ***",
                  "*** download stopped, device lost: 93 of 280 characters sent ***", "",
                  "*** serial device /dev/vpc1 back ***"}));
}

TEST_F(TransferStopTest, AltQIsTakenAtOnceAfterALossDuringADownload) {
  link.ComClose();
  vpc::WriteFile("big.hex", kRecord + kRecord + kRecord + kRecord);
  vm.stdin_text = "big\n";
  vm.Key(vpc::CharKey(' '));
  vm.Key(vpc::kKeyF4);
  vm.LoseAt(150, kLost);
  vm.Key(vpc::kKeyAltQ, 150);
  EXPECT_EQ(vpc::RunProgram({}), 0);
  EXPECT_EQ(vm.now, 150u);
}

// ---- Device lines longer than a row.

struct WrapCase {
  const char* name;
  std::string text;
  Rows rows;
};

class DeviceLineWrapTest : public ::testing::TestWithParam<WrapCase> {};

// Rows break between words, never past 79 columns (a full 80th column would leave an empty row
// below), the words and their order are kept, and the markers stay with the words beside them.
TEST_P(DeviceLineWrapTest, RowsBreakBetweenWords) {
  const WrapCase& c = GetParam();
  const Rows rows = serial::DeviceLineRows(c.text);
  EXPECT_EQ(rows, c.rows);
  std::string joined;
  for (const std::string& row : rows) {
    EXPECT_LE(row.size(), serial::kDeviceLineWidth) << row;
    joined += (joined.empty() ? "" : " ") + row;
  }
  if (c.text.find(' ') != std::string::npos && c.text.size() < 200) {
    EXPECT_EQ(joined, "*** " + c.text + " ***");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DeviceLineWrapTest,
    ::testing::Values(
        WrapCase{
            "Short", "serial device /dev/ttyS1 back", {"*** serial device /dev/ttyS1 back ***"}},
        WrapCase{"ExactlyARow",
                 "serial device rfc2217://r7:3001: the server set 4800 baud instead of 96",
                 {"*** serial device rfc2217://r7:3001: the server set 4800 baud instead of "
                  "96 ***"}},
        WrapCase{"OneOverARow",
                 "serial device rfc2217://r7:3001: the server set 4800 baud instead of 960",
                 {"*** serial device rfc2217://r7:3001: the server set 4800 baud instead of",
                  "960 ***"}},
        WrapCase{"Refused",
                 "serial device rfc2217://rackhost:3001: the server refuses line settings (RFC "
                 "2217); the line keeps its own",
                 {"*** serial device rfc2217://rackhost:3001: the server refuses line settings",
                  "(RFC 2217); the line keeps its own ***"}},
        WrapCase{"Format",
                 "serial device rfc2217://[2001:db8::17]:3002: the server set data size 7, parity "
                 "2, stop size 2 instead of 8N1",
                 {"*** serial device rfc2217://[2001:db8::17]:3002: the server set data size 7,",
                  "parity 2, stop size 2 instead of 8N1 ***"}},
        WrapCase{"ThreeRows",
                 "serial device rfc2217://a-rather-long-host-name.boards.example.org:3001: the "
                 "server did not confirm every line setting, and this goes on for a while so "
                 "that it takes a third row",
                 {"*** serial device rfc2217://a-rather-long-host-name.boards.example.org:3001:",
                  "the server did not confirm every line setting, and this goes on for a while so",
                  "that it takes a third row ***"}},
        WrapCase{"AWordLongerThanARowIsCut",
                 std::string(100, 'x'),
                 {"*** " + std::string(75, 'x'), std::string(25, 'x') + " ***"}}));

}  // namespace
