// A board on another machine, end to end: tolvane reaching gantrybox-sim's terminal through
// ser2net on 127.0.0.1, with RFC 2217 line settings and as a raw TCP port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "session.h"
#include "support/ser2net_process.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

using support::Ser2netProcess;

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Ser2netProcess::Installed()) GTEST_SKIP() << "ser2net is not installed";
    for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"}) {
      dir_.CopyDemo(name);
    }
  }

  // The board, ser2net serving it, and tolvane on port 2 through ser2net at the main screen.
  void Start(Ser2netProcess::Mode mode, std::vector<std::string> board_options = {}) {
    board_options.insert(board_options.end(), {"--dump-memory", dir_.File("memory.bin"),
                                               "--dump-eeprom", dir_.File("eeprom.bin")});
    board_ = std::make_unique<BackgroundSim>(board_options);
    server_ = std::make_unique<Ser2netProcess>(dir_.Path(), board_->Device(), mode);
    ASSERT_TRUE(server_->started()) << "ser2net did not start";
    SessionOptions options = Terminal({TOLVANE_BIN}, dir_.Path());
    options.env = {{"TOLVANE_COM2", server_->Url()}};
    session_ = std::make_unique<Session>(options);
    ASSERT_TRUE(PassHelpScreen(*session_));
  }
  void Expect(const std::string& text, int timeout_ms = support::kPatienceMs) {
    ASSERT_TRUE(session_->WaitForText(0, text, timeout_ms)) << "no \"" << text << "\":\n"
                                                            << session_->Screen();
  }
  void ExpectMonitorPrompt() { ASSERT_TRUE(WaitForMonitorPrompt(*session_)); }
  void AskForHelp() {
    session_->Send("h");
    session_->Send(kEnter);
    Expect(kMonitorHelp);
  }
  // Answers a file-name prompt on the prompt line.
  void AnswerPrompt(const std::string& prompt, const std::string& name) {
    e2e::AnswerPrompt(*session_, prompt, name);
  }
  // Quits, ends the board (which writes its dumps) and reads them.
  void QuitAndReadBoard() {
    QuitAndExpectRestored(*session_);
    ASSERT_TRUE(board_->Stop());
    memory_ = ReadFile(dir_.File("memory.bin"));
    eeprom_ = ReadFile(dir_.File("eeprom.bin"));
    ASSERT_EQ(memory_.size(), kMemorySize);
    ASSERT_EQ(eeprom_.size(), kEepromSize);
  }
  std::map<uint32_t, uint8_t> Hex(const char* name) { return HexData(ReadFile(dir_.File(name))); }
  static std::string Bytes(const std::vector<uint8_t>& image) {
    return std::string(image.begin(), image.end());
  }

  TempDir dir_;
  std::unique_ptr<BackgroundSim> board_;
  std::unique_ptr<Ser2netProcess> server_;
  std::unique_ptr<Session> session_;
  std::string memory_;
  std::string eeprom_;
};

// The board's terminal as the simulator has it: the rate ser2net set on it.
speed_t BoardLineSpeed(const std::string& device) {
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios mode{};
  const speed_t speed = tcgetattr(fd, &mode) == 0 ? cfgetospeed(&mode) : 0;
  close(fd);
  return speed;
}

struct ModeCase {
  const char* name;
  Ser2netProcess::Mode mode;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}
class NetworkModeTest : public NetworkTest, public ::testing::WithParamInterface<ModeCase> {};

// The monitor answers "h" through either kind of port.
TEST_P(NetworkModeTest, TheMonitorAnswersHelp) {
  Start(GetParam().mode);
  Expect(kMonitorHelp);
  session_->Send(kF5);
  ASSERT_TRUE(session_->PumpUntil([&] { return !session_->WaitForText(0, kMonitorHelp, 0); }));
  AskForHelp();
  QuitAndExpectRestored(*session_);
}

// Alt+F5 sends 0xFF and then 0x41: the board takes exactly those two bytes, one 0xFF (doubled and
// undoubled on RFC 2217, passed as it is on a raw port).
TEST_P(NetworkModeTest, AltF5SendsOneFfByte) {
  Start(GetParam().mode, {"--log", dir_.File("line.log")});
  ExpectMonitorPrompt();
  for (const std::string value : {"FF", "41"}) {
    // The prompt is in the window; each entry shows there as typed.
    session_->Send(kAltF5);
    Expect("Byte in HEX : ");
    session_->Send(value);
    Expect("Byte in HEX : " + value);
    session_->Send(kEnter);
  }
  // The monitor echoes what it gets: the "A" on the row below the last entry means both bytes
  // are there.
  ASSERT_TRUE(session_->PumpUntil([&] {
    for (int row = 3; row < 23; ++row) {
      if (session_->Row(row).find("Byte in HEX : 41") != std::string::npos) {
        return Stripped(session_->Row(row + 1)) == "A";
      }
    }
    return false;
  })) << session_->Screen();
  QuitAndReadBoard();
  std::vector<std::string> to_board;
  std::istringstream log(ReadFile(dir_.File("line.log")));
  std::string ms, way, hex;
  while (log >> ms >> way >> hex) {
    if (way == "in") to_board.push_back(hex);
  }
  ASSERT_GE(to_board.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(to_board.end() - 2, to_board.end()),
            (std::vector<std::string>{"FF", "41"}));
  EXPECT_EQ(std::count(to_board.begin(), to_board.end(), "FF"), 1);
}

INSTANTIATE_TEST_SUITE_P(Ports, NetworkModeTest,
                         ::testing::Values(ModeCase{"Rfc2217", Ser2netProcess::Mode::kRfc2217},
                                           ModeCase{"RawTcp", Ser2netProcess::Mode::kRaw}));

// RFC 2217 sets the board's line to the program's rate (9600), not ser2net's own 1200, and the
// window has no complaint about the line settings.
TEST_F(NetworkTest, Rfc2217SetsTheRateTheBoardSees) {
  Start(Ser2netProcess::Mode::kRfc2217);
  Expect(kMonitorHelp);
  EXPECT_EQ(BoardLineSpeed(board_->Device()), static_cast<speed_t>(B9600));
  EXPECT_EQ(session_->Screen().find("the server"), std::string::npos) << session_->Screen();
  QuitAndExpectRestored(*session_);
}

// rfc2217:// to a raw port: nobody answers the Telnet offers, the window says so once the wait
// for the answers is over, and the line still carries the board's text.
TEST_F(NetworkTest, AServerWithoutLineSettingsIsReportedAndTheLineWorks) {
  // The offers reach the board as text: their 0x00 bytes must not reset it.
  board_ = std::make_unique<BackgroundSim>(std::vector<std::string>{"--no-auto-reset"});
  server_ = std::make_unique<Ser2netProcess>(dir_.Path(), board_->Device(),
                                             Ser2netProcess::Mode::kRaw, "9600n81");
  ASSERT_TRUE(server_->started()) << "ser2net did not start";
  SessionOptions options = Terminal({TOLVANE_BIN}, dir_.Path());
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server_->port());
  options.env = {{"TOLVANE_COM2", url}};
  session_ = std::make_unique<Session>(options);
  ASSERT_TRUE(PassHelpScreen(*session_));
  // The message is wider than the window: it goes on the next row between two words.
  const std::string first = "*** serial device " + url + ": the server did not take line";
  Expect(first);
  int row = 0;
  while (row < 25 && Trimmed(session_->Row(row)) != first) ++row;
  ASSERT_LT(row + 1, 25) << session_->Screen();
  ExpectScreen(*session_,
               [&] { EXPECT_EQ(Trimmed(session_->Row(row + 1)), "settings (RFC 2217) ***"); });
  session_->Send(kF5);
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(row)).empty(); }))
      << session_->Screen();
  AskForHelp();
  QuitAndExpectRestored(*session_);
}

// F2 with a board whose identification byte is 0xFF: the byte comes through the Telnet stream
// undoubled, once.
TEST_F(NetworkTest, IdentificationByteFfArrivesOnce) {
  Start(Ser2netProcess::Mode::kRfc2217, {"--reset", "--id", "0xFF"});
  session_->Send(kF2);
  Expect("Press Reset On the Board...  Then Press Any Key to Continue...");
  session_->Send(" ");
  Expect("Initiating Handshake... [0xFF]");
  QuitAndExpectRestored(*session_);
}

// F3 from reset: both loader images (binary, with 0xFF bytes) and the resident monitor go
// through; memory holds exactly wardengx.hex.
TEST_F(NetworkTest, F3BootsTheResidentMonitor) {
  Start(Ser2netProcess::Mode::kRfc2217, {"--reset"});
  session_->Send(kF3);
  Expect("Press Reset On the Board...  Then Press Any Key to Continue...");
  session_->Send(" ");
  Expect("Successful Bootstrap");
  Expect("========== Bootstrap and Download Monitor ends ===");
  AskForHelp();
  QuitAndReadBoard();
  EXPECT_EQ(memory_, Bytes(Image(Hex("wardengx.hex"), kMemorySize)));
}

// F4 downloads the sample program through the network.
TEST_F(NetworkTest, F4DownloadsTheSampleProgram) {
  Start(Ser2netProcess::Mode::kRfc2217);
  ExpectMonitorPrompt();
  session_->Send(kF4);
  AnswerPrompt("Type filename[.hex] : ", "sample");
  Expect("load done: ");
  QuitAndReadBoard();
  std::map<uint32_t, uint8_t> expected = Hex("wardengx.hex");
  const std::map<uint32_t, uint8_t> sample = Hex("sample.hex");
  expected.insert(sample.begin(), sample.end());
  EXPECT_EQ(memory_, Bytes(Image(expected, kMemorySize)));
}

// Alt+F3 with an image full of 0xFF data bytes and runs of them: the EEPROM equals the file.
TEST_F(NetworkTest, AltF3BurnsAnImageWithFfBytes) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 96; ++i) data.push_back(i % 3 == 0 ? 0x5A : 0xFF);
  std::string hex;
  for (size_t at = 0; at < data.size(); at += 16) {
    uint8_t sum = 16 + static_cast<uint8_t>(at >> 8) + static_cast<uint8_t>(at);
    char line[64];
    std::snprintf(line, sizeof line, ":10%04zX00", at);
    hex += line;
    for (size_t i = at; i < at + 16; ++i) {
      std::snprintf(line, sizeof line, "%02X", data[i]);
      hex += line;
      sum += data[i];
    }
    std::snprintf(line, sizeof line, "%02X\r\n", static_cast<uint8_t>(-sum));
    hex += line;
  }
  hex += ":00000001FF\r\n";
  WriteFile(dir_.File("ffs.hex"), hex);
  Start(Ser2netProcess::Mode::kRfc2217);
  ExpectMonitorPrompt();
  session_->Send(kAltF3);
  AnswerPrompt("Type EEPROM filename[.hex] : ", "ffs");
  Expect("burn done: 6 records", 30000);
  QuitAndReadBoard();
  EXPECT_EQ(eeprom_, Bytes(Image(Hex("ffs.hex"), kEepromSize)));
}

struct DropCase {
  const char* name;
  bool during_download;
};
void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.name;
}
class NetworkDropTest : public NetworkTest, public ::testing::WithParamInterface<DropCase> {};

// ser2net ended: the device is lost (the same message as a local one, and a running download
// stops at once); started again, the program connects again by itself, without using the
// processor meanwhile, and the board answers.
TEST_P(NetworkDropTest, ADroppedConnectionComesBack) {
  // 300 records of 16 data bytes: some 14 s of download, far from done when the line drops.
  WriteFile(dir_.File("big.hex"), support::MakeHex(std::vector<size_t>(300, 16), 5));
  Start(Ser2netProcess::Mode::kRfc2217);
  ExpectMonitorPrompt();
  if (GetParam().during_download) {
    session_->Send(kF4);
    AnswerPrompt("Type filename[.hex] : ", "big");
    ASSERT_TRUE(session_->WaitForText(24, "big.hex")) << session_->Screen();
  }
  server_->Stop();
  Expect("*** serial device " + server_->Url() + " lost: ");
  if (GetParam().during_download) Expect("*** download stopped, device lost: ");
  const pid_t program = session_->ProgramPid("tolvane");
  ASSERT_GT(program, 0);
  const double cpu_before = support::ProcessCpuMs(program);
  session_->Pump(1500);
  const double cpu_ms = support::ProcessCpuMs(program) - cpu_before;
  EXPECT_LT(cpu_ms, 0.005 * 1500) << "milliseconds of CPU while the connection is down";
  ASSERT_TRUE(server_->Start());
  Expect("*** serial device " + server_->Url() + " back ***", 10000);
  // Each line stays on a row of its own, in the order they came: none was written over.
  std::vector<std::string> order = {"*** serial device " + server_->Url() + " lost: "};
  if (GetParam().during_download) order.push_back("*** download stopped, device lost: ");
  order.push_back("*** serial device " + server_->Url() + " back ***");
  int below = -1;
  for (const std::string& line : order) {
    int row = below + 1;
    while (row < 25 && session_->Row(row).find(line) == std::string::npos) ++row;
    ASSERT_LT(row, 25) << "no \"" << line << "\" below row " << below << "\n" << session_->Screen();
    below = row;
  }
  session_->Send(kF5);
  ASSERT_TRUE(session_->PumpUntil([&] {
    return session_->Screen().find(" back ***") == std::string::npos;
  })) << session_->Screen();
  if (GetParam().during_download) {
    // The board is still in the download it was in: a small one completes it.
    WriteFile(dir_.File("small.hex"), support::MakeHex({16, 16}, 3));
    session_->Send(kF4);
    AnswerPrompt("Type filename[.hex] : ", "small");
    Expect("load done");
  } else {
    AskForHelp();
  }
  QuitAndExpectRestored(*session_);
}

INSTANTIATE_TEST_SUITE_P(Moments, NetworkDropTest,
                         ::testing::Values(DropCase{"WhileIdle", false},
                                           DropCase{"DuringADownload", true}));

// A malformed network name: a message naming the variable, exit status 1.
TEST_F(NetworkTest, AMalformedNameIsRefused) {
  SessionOptions options = Terminal({TOLVANE_BIN}, dir_.Path());
  options.env = {{"TOLVANE_COM2", "rfc2217://rackhost"}};
  options.stderr_path = dir_.File("stderr.txt");
  Session session(options);
  ASSERT_TRUE(session.WaitForText(0, kHelpPrompt)) << session.Screen();
  session.Send(" ");
  ASSERT_TRUE(session.WaitExit()) << session.Screen();
  EXPECT_TRUE(WIFEXITED(session.ExitStatus()) && WEXITSTATUS(session.ExitStatus()) == 1);
  const std::string message = ReadFile(options.stderr_path);
  EXPECT_NE(message.find("TOLVANE_COM2=rfc2217://rackhost: no port number"), std::string::npos)
      << message;
}

}  // namespace
}  // namespace e2e
