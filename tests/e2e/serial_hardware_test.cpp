// A line that behaves like real hardware, end to end: a long download stopped with Esc, and the
// board's adapter pulled out and put back while idle and during a download.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

constexpr char kStopped[] = "*** download stopped";

class SerialHardwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex"}) dir_.CopyDemo(name);
    // 600 records of 16 data bytes: about 27,000 characters, half a minute of download.
    WriteFile(dir_.File("big.hex"), support::MakeHex(std::vector<size_t>(600, 16), 7));
  }

  void Start(std::vector<std::string> board_options) {
    board_options.insert(board_options.end(), {"--dump-memory", dir_.File("memory.bin")});
    session_ = std::make_unique<Session>(Terminal(UnderSim(board_options), dir_.Path()));
    ASSERT_TRUE(PassHelpScreen(*session_));
    Expect(kMonitorHelp);
  }
  void Expect(const std::string& text, int timeout_ms = support::kPatienceMs) {
    ASSERT_TRUE(session_->WaitForText(0, text, timeout_ms)) << "no \"" << text << "\":\n"
                                                            << session_->Screen();
  }
  void StartDownload() {
    session_->Send(kF4);
    AnswerPrompt(*session_, "Type filename[.hex] : ", "big");
    Expect("load");
    // The progress line shows once characters have gone out; then a few records more.
    ASSERT_TRUE(session_->WaitForText(24, "big.hex")) << session_->Screen();
    session_->Pump(300);
  }
  std::string RowWith(const std::string& text) { return e2e::RowWith(*session_, text); }
  // Sends SIGUSR1 to the simulator: its adapter is pulled out for --unplug-ms.
  void Unplug() {
    const pid_t sim = session_->ProgramPid("gantrybox-sim");
    ASSERT_GT(sim, 0);
    ASSERT_EQ(kill(sim, SIGUSR1), 0);
  }

  TempDir dir_;
  std::unique_ptr<Session> session_;
};

// Esc during a long download: the transfer stops at once, the window says how far it came, and
// the board holds exactly the records that were sent in full before it.
TEST_F(SerialHardwareTest, EscStopsALongDownloadAndTheBoardHoldsWhatWasSent) {
  Start({});
  StartDownload();
  session_->Send("\x1b");
  Expect(kStopped);
  // The whole line, not only its start.
  ASSERT_TRUE(session_->PumpUntil([&] { return RowWith(kStopped).ends_with(" ***"); }))
      << session_->Screen();
  const std::string line = RowWith(kStopped);
  long sent = -1, total = -1;
  char sent_text[32] = "", total_text[32] = "";
  ASSERT_EQ(std::sscanf(line.c_str(), "*** download stopped: %31[0-9,] of %31[0-9,]", sent_text,
                        total_text),
            2)
      << line;
  auto number = [](std::string text) {
    std::erase(text, ',');
    return std::stol(text);
  };
  sent = number(sent_text);
  total = number(total_text);
  const std::string file = ReadFile(dir_.File("big.hex"));
  EXPECT_EQ(total, static_cast<long>(file.size()));
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, total / 2) << "the download did not stop";
  session_->Pump(500);
  EXPECT_EQ(session_->Screen().find("load done"), std::string::npos) << session_->Screen();

  QuitAndExpectRestored(*session_);
  // The records wholly inside the characters sent; the one cut short is not taken by the board.
  // A record whose checksum went out but not its line end is whole: the board has all its bytes.
  std::string complete = file.substr(0, static_cast<size_t>(sent));
  const size_t last_line = complete.rfind('\n') + 1;
  const std::string tail = complete.substr(last_line);
  const bool tail_whole = tail.size() >= 3 && tail[0] == ':' &&
                          tail.size() == 11 + 2 * std::stoul(tail.substr(1, 2), nullptr, 16);
  if (tail_whole) {
    complete += '\n';
  } else {
    complete.erase(last_line);
  }
  std::map<uint32_t, uint8_t> expected = HexData(ReadFile(dir_.File("wardengx.hex")));
  for (const auto& [address, byte] : HexData(complete)) expected[address] = byte;
  const std::vector<uint8_t> image = Image(expected, kMemorySize);
  const std::string memory = ReadFile(dir_.File("memory.bin"));
  ASSERT_EQ(memory.size(), image.size());
  size_t differs = 0;
  while (differs < memory.size() && static_cast<uint8_t>(memory[differs]) == image[differs]) {
    ++differs;
  }
  EXPECT_EQ(differs, memory.size()) << "memory differs first at " << differs << " after " << sent
                                    << " of " << total << " characters sent";
}

struct ReplugCase {
  const char* name;
  bool during_download;
};
void PrintTo(const ReplugCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplugTest : public SerialHardwareTest, public ::testing::WithParamInterface<ReplugCase> {};

// The adapter pulled out and put back: the loss is shown (and stops a running download at once),
// the program waits without using the processor, opens the device again behind the same name,
// and the board answers again.
TEST_P(ReplugTest, TheLineWorksAgainAfterTheDeviceComesBack) {
  const std::string link = dir_.File("board-link");
  // Away long enough that the quiet stretch measured below falls before the return on a busy
  // machine too.
  Start({"--link", link, "--unplug-ms", "3000"});
  if (GetParam().during_download) StartDownload();
  Unplug();
  Expect(" lost: ");
  if (GetParam().during_download) {
    Expect("*** download stopped, device lost: ");
  }
  const pid_t program = session_->ProgramPid("tolvane");
  ASSERT_GT(program, 0);
  // The loss shown, its message drawn (the program writes nothing more): then 800 ms of waiting
  // for the device, measured only while it is still away (its return costs the opening and a
  // redraw).
  ASSERT_TRUE(session_->WaitQuiet(100, kPatienceMs)) << session_->Screen();
  const double cpu_before = support::ProcessCpuMs(program);
  session_->Pump(800);
  const double cpu_ms = support::ProcessCpuMs(program) - cpu_before;
  if (session_->Screen().find(" back ***") == std::string::npos) {
    EXPECT_LT(cpu_ms, 0.005 * 800) << "milliseconds of CPU while the device is away";
  }
  session_->Send("x");  // typed while away: never sent
  Expect("*** serial device " + link + " back ***", 10000);

  session_->Send(kF5);
  ASSERT_TRUE(session_->PumpUntil([&] { return RowWith(kMonitorHelp).empty(); }));
  if (GetParam().during_download) {
    // The board is still in the download it was in: a new download (its command line first
    // completes the record cut short) runs to the board's end of load.
    WriteFile(dir_.File("small.hex"), support::MakeHex({16, 16}, 3));
    session_->Send(kF4);
    AnswerPrompt(*session_, "Type filename[.hex] : ", "small");
    Expect("load done");
  } else {
    session_->Send("h");
    session_->Send(kEnter);
    Expect(kMonitorHelp);
  }
  QuitAndExpectRestored(*session_);
}

INSTANTIATE_TEST_SUITE_P(Moments, ReplugTest,
                         ::testing::Values(ReplugCase{"WhileIdle", false},
                                           ReplugCase{"DuringADownload", true}));

}  // namespace
}  // namespace e2e
