// Bootstrap and monitor start under virtual time: bytes and pauses on the line, the texts in the
// terminal window, and what becomes of the loader images and of btl.log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "target/target.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using vpc::PromptRow;
using vpc::Trimmed;

namespace fs = std::filesystem;
using Rows = std::vector<std::string>;

Rows Concat(Rows a, const Rows& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

[[maybe_unused]] size_t OpenDescriptors() {  // Linux only: it reads /proc
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

const std::string kZero(1, '\0');
const std::string kTiny = "\x11\x22\x33\x44";
const std::string kPebble = "\x55\x66\x77";
constexpr char kAfterKey[] = "00 +100ms 11 22 33 44 +100ms 55 66 77 +10ms 0A +500ms 0D 0A 0D";

constexpr char kEndsBanner[] =
    "========== Bootstrap ends =========================================";
constexpr char kAbortBanner[] =
    "========== Bootstrap aborted ========================================";
constexpr char kMonitorEnds[] =
    "========== Bootstrap and Download Monitor ends ====================";
constexpr char kSending[] = "Sending the minimum monitor \"Pebblerun\" . . .";

// Everything the bootstrap writes before the handshake, starting at the window's top row.
const Rows kOpening = {
    "",
    "========== Bootstrap ==================================================",
    "",
    "Please Verify Jumper Settings",
    "",
    "    Task       Label   Setting (+ : present    - : absent)",
    "------------- -------- --------------------------------------",
    "RAM Decode     RAMMAP   CS0#",
    "ROM Decode     ROMMAP   CS1#",
    "Reset Options  RSTOPT   15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0",
    "                         -  -  -  -  +  + + + - + - + - - - -",
    "",
    "Press Reset On the Board...  Then Press Any Key to Continue...",
    "",
};
const Rows kFailure = {
    "Handshake Failed...",
    "Press Reset On the Board and Check the Jumpers . . .",
    "",
    kAbortBanner,
};

class BootTest : public vpc::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    vm.stdout_is_terminal = false;  // so that a message to standard output shows in stdout_text
  }

  // Both loader images in place and a loader that answers the zero byte with its identification;
  // the key is pressed as soon as it is asked for.
  void ReadyBoard() {
    vpc::WriteFile("tinyld.bin", kTiny);
    vpc::WriteFile("pebblegx.bin", kPebble);
    vm.Reply(kZero, "\xC5", 5);
    vm.Key(vpc::CharKey(' '));
  }
};

TEST_F(BootTest, SendsBothImagesAfterTheKeyWithTheirPauses) {
  ReadyBoard();
  vm.Reply(kPebble.substr(2) + "\x0A", "Pebblerun V1\r\n", 100);
  vpc::WriteFile("btl.log", "left from an earlier run");
  ASSERT_TRUE(target::BootOnly(link).booted);
  EXPECT_EQ(vm.WireTrace(), kAfterKey);
  EXPECT_EQ(vm.now, vm.wire.back().time_ms);
  EXPECT_EQ(vpc::TerminalText(), Concat(kOpening, {
                                                      "Initiating Handshake... [0xC5]",
                                                      "Successful Handshake...",
                                                      "",
                                                      kSending,
                                                      "",
                                                      "Pebblerun V1",
                                                      "",
                                                      "",
                                                      kEndsBanner,
                                                  }));
  EXPECT_EQ(vpc::ReadFile("btl.log"), "");
}

struct HandshakeCase {
  const char* name;
  std::vector<std::pair<uint64_t, std::string>> arrivals;  // the key is pressed at 1000 ms
  bool identified;
  Rows after_opening;
};

class HandshakeTest : public BootTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, ShowsEveryReplyAndLooksForTheIdentification) {
  const HandshakeCase& c = GetParam();
  vpc::WriteFile("tinyld.bin", kTiny);
  vpc::WriteFile("pebblegx.bin", kPebble);
  for (const auto& [at, bytes] : c.arrivals) vm.Arrive(bytes, at);
  vm.Key(vpc::CharKey(' '), 1000);

  EXPECT_EQ(target::BootOnly(link).booted, c.identified);
  ASSERT_FALSE(vm.wire.empty());
  EXPECT_EQ(vm.wire.front().time_ms, 1000u);
  EXPECT_EQ(vm.WireTrace(), c.identified ? kAfterKey : "00");
  EXPECT_EQ(vpc::TerminalText(), Concat(kOpening, c.after_opening));
  // After a failed handshake no image is opened, so the log is not even created.
  EXPECT_EQ(fs::exists("btl.log"), c.identified);
}

const Rows kSuccessTail = {"", kSending, "", "", "", kEndsBanner};

INSTANTIATE_TEST_SUITE_P(
    Replies, HandshakeTest,
    ::testing::Values(
        HandshakeCase{"NoReply", {}, false, Concat({"Initiating Handshake..."}, kFailure)},
        HandshakeCase{"WrongIdentification",
                      {{1050, "\x3F"}},
                      false,
                      Concat({"Initiating Handshake... [0x3F]", ""}, kFailure)},
        HandshakeCase{"SeveralWithoutIdentification",
                      {{1050, std::string("\x00\x12\xFF", 3)}},
                      false,
                      Concat({"Initiating Handshake... [0x00]", "[0x12]", "[0xFF]", ""}, kFailure)},
        HandshakeCase{
            "IdentificationAlone",
            {{1050, "\xC5"}},
            true,
            Concat({"Initiating Handshake... [0xC5]", "Successful Handshake..."}, kSuccessTail)},
        HandshakeCase{
            "EchoOfTheZeroFirst",
            {{1002, kZero}, {1060, "\xC5"}},
            true,
            Concat({"Initiating Handshake... [0x00]", "[0xC5]", "Successful Handshake..."},
                   kSuccessTail)},
        HandshakeCase{"IdentificationAmongOthers",
                      {{1050, "\x12\xC5\x34"}},
                      true,
                      Concat({"Initiating Handshake... [0x12]", "[0xC5]", "[0x34]",
                              "Successful Handshake..."},
                             kSuccessTail)},
        // The board was reset while the key was awaited and said nothing after the zero byte.
        HandshakeCase{
            "IdentificationDuringTheKeyWait",
            {{400, "\xC5"}},
            true,
            Concat({"Initiating Handshake... [0xC5]", "Successful Handshake..."}, kSuccessTail)},
        HandshakeCase{"IdentificationAfterTheScan",
                      {{1101, "\xC5"}},
                      false,
                      Concat({"Initiating Handshake..."}, kFailure)}),
    [](const auto& p) { return std::string(p.param.name); });

// A port served over the network lengthens the handshake's wait by its round trip, and only that
// wait: the loader images keep their pauses.
TEST_F(BootTest, HandshakeWaitsLongerByTheRoundTripOfTheLine) {
  struct Case {
    unsigned round_trip_ms;
    uint64_t answer_after_ms;  // from the zero byte
    bool identified;
  };
  const Case cases[] = {
      {0, 99, true}, {0, 101, false}, {35, 134, true}, {35, 136, false}, {240, 339, true},
  };
  for (const Case& c : cases) {
    vpc::VirtualMachine machine;
    vpc::ResetProgramState();
    // A fresh session for each case, on its fresh machine.
    frame::Session fresh{frame::CommandLine{}, machine};
    fresh.Screen().Draw();
    ASSERT_TRUE(fresh.Link().ComOpen(fresh.Settings()));
    vpc::WriteFile("tinyld.bin", kTiny);
    vpc::WriteFile("pebblegx.bin", kPebble);
    machine.round_trip_ms = c.round_trip_ms;
    machine.Key(vpc::CharKey(' '), 1000);
    machine.Arrive("\xC5", 1000 + c.answer_after_ms);
    const std::string label =
        std::to_string(c.round_trip_ms) + " ms, answer after " + std::to_string(c.answer_after_ms);
    EXPECT_EQ(target::BootOnly(fresh.Link()).booted, c.identified) << label;
    ASSERT_FALSE(machine.delays.empty()) << label;
    EXPECT_EQ(machine.delays.front(), std::make_pair(uint64_t{1000}, 100 + c.round_trip_ms))
        << label;
    if (c.identified) {
      EXPECT_EQ(machine.WireTrace(), "00 +" + std::to_string(100 + c.round_trip_ms) + "ms" +
                                         std::string(kAfterKey).substr(9))
          << label;
    }
    fresh.Link().ComClose();
  }
}

TEST_F(BootTest, ByteWaitingBeforeTheBannerIsShownAndDoesNotCount) {
  const uint8_t early = 0xC5;
  link.RxHandler(&early, 1);
  vm.Key(vpc::CharKey(' '));
  EXPECT_FALSE(target::BootOnly(link).booted);
  EXPECT_EQ(vm.WireTrace(), "00");
  Rows expected = Concat(kOpening, Concat({"Initiating Handshake..."}, kFailure));
  expected[0] = "\xC5";
  EXPECT_EQ(vpc::TerminalText(), expected);
}

TEST_F(BootTest, KeysTypedBeforeTheResetPromptDoNotCount) {
  vm.Key(vpc::CharKey('x'), 0);
  vm.Key(vpc::kKeyF2, 0);
  vm.Key(vpc::CharKey('y'), 3000);
  EXPECT_FALSE(target::BootOnly(link).booted);
  // Only the fresh key at 3000 ms starts the handshake, and no key reaches the board.
  EXPECT_EQ(vm.WireTrace(), "00");
  EXPECT_EQ(vm.wire.front().time_ms, 3000u);
}

struct ImageCase {
  const char* name;
  std::optional<std::string> tiny;
  std::optional<std::string> pebble;
  std::string trace;
  Rows after_sending;  // the rows between the "Sending" row and the closing banner
  std::optional<std::string> log_after;
  std::string failure;  // what the result says of the first image not sent whole
};

std::string Image(size_t size) {
  std::string image;
  for (size_t i = 0; i < size; ++i) image.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  // Line ends and the end-of-file mark inside a binary image are plain bytes.
  image[100] = 0x0D;
  image[101] = 0x0A;
  image[102] = 0x1A;
  image[size - 1] = 0x1A;
  return image;
}

class ImageTest : public BootTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ImageTest, ImageFilesDoNotChangeTheSequence) {
  const ImageCase& c = GetParam();
  vpc::WriteFile("btl.log", "old log");
  if (c.tiny) vpc::WriteFile("tinyld.bin", *c.tiny);
  if (c.pebble) vpc::WriteFile("pebblegx.bin", *c.pebble);
  vm.Reply(kZero, "\xC5", 5);
  vm.Key(vpc::CharKey(' '));

  const target::BootResult result = target::BootOnly(link);
  EXPECT_TRUE(result.booted);
  EXPECT_EQ(std::string(result.image_failure), c.failure);
  EXPECT_EQ(vm.WireTrace(), c.trace);
  const Rows head =
      Concat(kOpening, {"Initiating Handshake... [0xC5]", "Successful Handshake...", "", kSending});
  EXPECT_EQ(vpc::TerminalText(), Concat(Concat(head, c.after_sending), {kEndsBanner}));
  EXPECT_EQ(vpc::ReadFile("btl.log"), c.log_after);
  EXPECT_EQ(vm.stdout_text, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageTest,
    ::testing::Values(
        ImageCase{"FirstMissing",
                  std::nullopt,
                  kPebble,
                  "00 +200ms 55 66 77 +10ms 0A +500ms 0D 0A 0D",
                  {"cannot open tinyld.bin", "", "", ""},
                  "",
                  "tinyld.bin not sent (cannot open it: No such file or directory)"},
        ImageCase{"SecondMissing",
                  kTiny,
                  std::nullopt,
                  "00 +100ms 11 22 33 44 +110ms 0A +500ms 0D 0A 0D",
                  {"cannot open pebblegx.bin", "", "", ""},
                  "",
                  "pebblegx.bin not sent (cannot open it: No such file or directory)"},
        ImageCase{"BothMissing",
                  std::nullopt,
                  std::nullopt,
                  "00 +210ms 0A +500ms 0D 0A 0D",
                  {"cannot open tinyld.bin", "cannot open pebblegx.bin", "", "", ""},
                  "old log",
                  "tinyld.bin not sent (cannot open it: No such file or directory)"},
        ImageCase{"FirstEmpty",
                  "",
                  kPebble,
                  "00 +200ms 55 66 77 +10ms 0A +500ms 0D 0A 0D",
                  {"", "", ""},
                  "",
                  ""},
        ImageCase{
            "FullSizeImageGoesOutUnchanged",
            Image(2048),
            kPebble,
            "00 +100ms " + vpc::HexBytes(Image(2048)) + " +100ms 55 66 77 +10ms 0A +500ms 0D 0A 0D",
            {"", "", ""},
            "",
            ""},
        ImageCase{"OversizeImageIsRefusedWhole",
                  Image(2049),
                  kPebble,
                  "00 +200ms 55 66 77 +10ms 0A +500ms 0D 0A 0D",
                  {"tinyld.bin is too long: 2049 bytes, at most 2048 - not sent", "", "", ""},
                  "",
                  "tinyld.bin not sent (2049 bytes, at most 2048)"},
        ImageCase{"OversizeSecondImage",
                  kTiny,
                  Image(5000),
                  "00 +100ms 11 22 33 44 +110ms 0A +500ms 0D 0A 0D",
                  {"pebblegx.bin is too long: 5000 bytes, at most 2048 - not sent", "", "", ""},
                  "",
                  "pebblegx.bin not sent (5000 bytes, at most 2048)"}),
    [](const auto& p) { return std::string(p.param.name); });

// Ways in which btl.log cannot be opened for writing. Running as root, a read-only file would still
// open, so these use things that cannot be written as a plain file at all; a symbolic link is
// refused because following it could empty any file it points to.
struct LogCase {
  const char* name;
  void (*make)();
};

class LogRefusedTest : public BootTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogRefusedTest, EachTransferStopsWithItsMessageAndTheBootstrapGoesOn) {
  GetParam().make();
  vpc::WriteFile("precious", "keep me");
  ReadyBoard();

  EXPECT_TRUE(target::BootOnly(link).booted);
  EXPECT_EQ(vm.WireTrace(), "00 +210ms 0A +500ms 0D 0A 0D");
  // The message ends in a bare line feed, so the second one starts below the end of the first.
  const Rows head =
      Concat(kOpening, {"Initiating Handshake... [0xC5]", "Successful Handshake...", "", kSending});
  EXPECT_EQ(vpc::TerminalText(),
            Concat(head, {"Error - Cannot open Log File",
                          std::string(28, ' ') + "Error - Cannot open Log File", "", "", "",
                          kEndsBanner}));
  EXPECT_EQ(vpc::ReadFile("precious"), "keep me");
  EXPECT_FALSE(fs::exists("nowhere"));
}

const LogCase kRefusedLogs[] = {
    {"Directory", [] { fs::create_directory("btl.log"); }},
#ifndef _WIN32  // symbolic links (not in mingw's std::filesystem) and FIFOs are Linux's
    {"LinkToAFile", [] { fs::create_symlink("precious", "btl.log"); }},
    {"DanglingLink", [] { fs::create_symlink("nowhere", "btl.log"); }},
    // Opening a pipe nobody reads from must not hang the bootstrap.
    {"PipeWithoutReader", [] { ASSERT_EQ(::mkfifo("btl.log", 0600), 0); }},
#endif
};
INSTANTIATE_TEST_SUITE_P(Logs, LogRefusedTest, ::testing::ValuesIn(kRefusedLogs),
                         [](const auto& p) { return std::string(p.param.name); });

#ifndef _WIN32  // counts the descriptors in Linux's /proc/self/fd
TEST_F(BootTest, EveryBootstrapSendsBothImagesAndReleasesItsFiles) {
  vpc::WriteFile("tinyld.bin", kTiny);
  vpc::WriteFile("pebblegx.bin", kPebble);
  const size_t descriptors = OpenDescriptors();
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    vm.Reply(kZero, "\xC5", 5);
    vm.Key(vpc::CharKey(' '));
    const size_t from = vm.wire.size();
    EXPECT_TRUE(target::BootOnly(link).booted);
    EXPECT_EQ(vm.WireTrace(from), kAfterKey);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
}
#endif

// ---- The monitor start.

// The resident monitor's file: two records, whose wire form follows from the digit pairs.
constexpr char kMonitorHex[] = ":0100000012ED\n:00000001FF\n";
constexpr char kMonitorDownload[] =
    "64 0D 0A 0D +100ms 3A +3ms 01 +2ms 00 +2ms 00 +2ms 00 +2ms 12 +2ms ED +2ms 3A +3ms 00 +2ms 00 "
    "+2ms 00 +2ms 01 +2ms FF";
const std::string kStartLine = std::string("\x47\xC0\x00\x0A\x0D", 5);
// Where the bytes after the bootstrap begin: the bootstrap's closing line.
const size_t kBootstrapEnd = 1 + kTiny.size() + kPebble.size() + 1;
constexpr char kSendingMonitor[] = "sending monitor program \"Wardenflow\" . . .";

// The bootstrap's rows up to its closing banner, as in BootOnly's success.
Rows BootstrapRows() {
  return Concat(kOpening, Concat({"Initiating Handshake... [0xC5]", "Successful Handshake..."},
                                 kSuccessTail));
}

struct VerdictCase {
  const char* name;
  std::string trigger;  // what the board answers after
  std::string reply;
  uint64_t after_ms;
  std::string trace_after_start;  // after the start command's line
  Rows tail;                      // the rows from the download's row on
};

const Rows kGood = {"", "Successful Bootstrap", "", "", kMonitorEnds};
const Rows kBad = {"", "Error - Unsuccessful Bootstrap...", "", "", kMonitorEnds};

class MonitorTest : public BootTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(MonitorTest, PromptScanDecidesTheVerdict) {
  const VerdictCase& c = GetParam();
  ReadyBoard();
  vpc::WriteFile("wardengx.hex", kMonitorHex);
  vm.Reply(c.trigger, c.reply, c.after_ms);

  const target::MonitorResult result = target::BootAndMon(transfers);
  EXPECT_EQ(result.verdict,
            c.tail == kGood ? target::MonitorVerdict::kStarted : target::MonitorVerdict::kNoPrompt);
  EXPECT_EQ(result.download.outcome, transfer::Outcome::kDone);
  EXPECT_EQ(vm.WireTrace(kBootstrapEnd), std::string("0D 0A 0D +250ms ") + kMonitorDownload +
                                             " +252ms 47 C0 00 +10ms 0A 0D" + c.trace_after_start);
  EXPECT_EQ(vpc::TerminalText(), Concat(Concat(BootstrapRows(), {"", kSendingMonitor}), c.tail));
}

INSTANTIATE_TEST_SUITE_P(
    Replies, MonitorTest,
    ::testing::Values(
        VerdictCase{"PromptAlone", kStartLine, ">", 100, " +252ms 0D 0A 0D", kGood},
        VerdictCase{"ReplyEndingInPrompt", kStartLine, "Wardenflow V3\r\n>", 100,
                    " +282ms 0D 0A 0D", kGood},
        VerdictCase{"PromptInTheMiddle", kStartLine, "ab>cd", 30, " +260ms 0D 0A 0D", kGood},
        VerdictCase{"PromptBeforeTheStartCommand", "\x01\xFF", ">", 100, " +252ms 0D 0A 0D", kGood},
        VerdictCase{"SilentBoard", kStartLine, "", 0, "", kBad},
        VerdictCase{"ReplyWithoutPrompt", kStartLine, "Error\r\n", 100, "", kBad},
        VerdictCase{"PromptAfterTheScan", kStartLine, ">", 251, "", kBad},
        // A prompt during the download is shown by its echo, so the scan never sees it.
        VerdictCase{"PromptDuringTheDownload",
                    "\x3A\x01",
                    ">",
                    1,
                    "",
                    {">", "Error - Unsuccessful Bootstrap...", "", "", kMonitorEnds}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BootTest, MonitorStartEndsWithAFailedHandshake) {
  vpc::WriteFile("wardengx.hex", kMonitorHex);
  vm.Key(vpc::CharKey(' '));
  EXPECT_EQ(target::BootAndMon(transfers).verdict, target::MonitorVerdict::kBootFailed);
  EXPECT_EQ(vm.WireTrace(), "00");
  EXPECT_EQ(vpc::TerminalText(), Concat(kOpening, Concat({"Initiating Handshake..."}, kFailure)));
}

TEST_F(BootTest, MissingMonitorFileIsReportedAndTheStartCommandStillGoesOut) {
  ReadyBoard();
  vm.Reply(kStartLine, ">", 100);
  // The Alt legend is up: the dialogue brings back the plain one without changing the mode.
  screen.DrawLegend(screen::LegendMode::kAlt);
  screen.NoteLegendShown(screen::LegendMode::kAlt);
  vm.Keys({vpc::CharKey('q'), vpc::kKeyF1, vpc::kKeyEsc});
  Rows top_row_while_waiting;
  vm.on_read_key = [&] { top_row_while_waiting.push_back(vpc::TerminalRows().front()); };

  const target::MonitorResult result = target::BootAndMon(transfers);
  EXPECT_EQ(result.download.outcome, transfer::Outcome::kNotFound);
  EXPECT_EQ(result.verdict, target::MonitorVerdict::kStarted);
  const Rows message(3, "wardengx.hex not found - press ESC to continue");
  EXPECT_EQ(Rows(top_row_while_waiting.begin() + 1, top_row_while_waiting.end()), message);
  // The beep's 200 ms lie between the two 250 ms pauses; nothing of the download is sent.
  EXPECT_EQ(vm.WireTrace(kBootstrapEnd), "0D 0A 0D +700ms 47 C0 00 +10ms 0A 0D +252ms 0D 0A 0D");
  EXPECT_EQ(vm.tones, 1);
  // The window was cleared; the verdict is written where the download began.
  Rows expected(BootstrapRows().size() + 3, "");
  expected.insert(expected.end(), kGood.begin() + 1, kGood.end());
  EXPECT_EQ(vpc::TerminalText(), expected);
  EXPECT_EQ(vpc::ScreenRow(screen.Lines()), std::string(screen::kLegendPlain) + "  ");
  EXPECT_EQ(screen.ShownLegend(), screen::LegendMode::kAlt);
}

}  // namespace
