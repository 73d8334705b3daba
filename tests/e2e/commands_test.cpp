// The board commands end to end, checked against the simulated board's memory and EEPROM dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"}) {
      dir_.CopyDemo(name);
    }
  }

  // Starts under the board with `board_options`, dumping memory and EEPROM at the end, and waits
  // for the main screen.
  void Start(std::vector<std::string> board_options = {}) {
    board_options.insert(board_options.end(), {"--dump-memory", dir_.File("memory.bin"),
                                               "--dump-eeprom", dir_.File("eeprom.bin")});
    session_ = std::make_unique<Session>(Terminal(UnderSim(board_options), dir_.Path()));
    ASSERT_TRUE(PassHelpScreen(*session_));
  }

  // Waits for `text` anywhere on the screen; says what the screen shows when it does not come.
  void Expect(const std::string& text) {
    ASSERT_TRUE(session_->WaitForText(0, text)) << "no \"" << text << "\":\n" << session_->Screen();
  }

  void ExpectMonitorPrompt() { ASSERT_TRUE(WaitForMonitorPrompt(*session_)); }

  // Answers a file-name prompt on the prompt line.
  void AnswerPrompt(const std::string& prompt, const std::string& name) {
    e2e::AnswerPrompt(*session_, prompt, name);
  }

  // Quits; then the board's memory and EEPROM as the simulator wrote them.
  void QuitAndReadBoard() {
    QuitAndExpectRestored(*session_);
    memory_ = ReadFile(dir_.File("memory.bin"));
    eeprom_ = ReadFile(dir_.File("eeprom.bin"));
    ASSERT_EQ(memory_.size(), kMemorySize);
    ASSERT_EQ(eeprom_.size(), kEepromSize);
  }

  std::map<uint32_t, uint8_t> Hex(const char* name) { return HexData(ReadFile(dir_.File(name))); }

  TempDir dir_;
  std::unique_ptr<Session> session_;
  std::string memory_;
  std::string eeprom_;
};

// F2 with the board waiting in its monitor: the jumper table, a key for the reset, the
// handshake, both loader images, and the minimal monitor's banner.
TEST_F(CommandsTest, F2BootsTheMinimalMonitor) {
  Start();
  ExpectMonitorPrompt();
  session_->Send(kF2);
  Expect("Please Verify Jumper Settings");
  Expect("Reset Options  RSTOPT   15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0");
  Expect("Press Reset On the Board...  Then Press Any Key to Continue...");
  session_->Send(" ");
  Expect("Initiating Handshake... [0xC5]");
  Expect("Successful Handshake...");
  Expect("========== Bootstrap ends ===");
  Expect("Pebblerun V1.0 minimal monitor");
  EXPECT_EQ(session_->Screen().find("cannot open"), std::string::npos) << session_->Screen();
  EXPECT_EQ(ReadFile(dir_.File("btl.log")), "");
  QuitAndReadBoard();
}

// F3 from reset: bootstrap, the resident monitor downloaded from wardengx.hex and started, and the
// monitor answering afterwards. Memory then holds exactly the monitor's data.
TEST_F(CommandsTest, F3BootsAndStartsTheResidentMonitor) {
  Start({"--reset"});
  session_->Send(kF3);
  Expect("Press Reset On the Board...  Then Press Any Key to Continue...");
  session_->Send(" ");
  Expect("Successful Handshake...");
  Expect("sending monitor program \"Wardenflow\" . . .");
  Expect("Successful Bootstrap");
  Expect("========== Bootstrap and Download Monitor ends ===");
  session_->Send("h");
  session_->Send(kEnter);
  Expect(kMonitorHelp);
  QuitAndReadBoard();
  EXPECT_EQ(memory_, Bytes(Image(Hex("wardengx.hex"), kMemorySize)))
      << FirstDifference(memory_, Bytes(Image(Hex("wardengx.hex"), kMemorySize)));
}

// F4 with a name typed at the prompt (".hex" added): the monitor loads every record, and memory
// holds the resident monitor and the sample program, nothing else.
TEST_F(CommandsTest, F4DownloadsTheSampleProgram) {
  Start();
  ExpectMonitorPrompt();
  session_->Send(kF4);
  AnswerPrompt("Type filename[.hex] : ", "sample");
  Expect("load done: ");
  ExpectScreen(*session_,
               [&] { EXPECT_EQ(Trimmed(session_->Row(24)), "") << "prompt line not cleared"; });
  QuitAndReadBoard();
  std::map<uint32_t, uint8_t> expected = Hex("wardengx.hex");
  const std::map<uint32_t, uint8_t> sample = Hex("sample.hex");
  ASSERT_FALSE(sample.empty());
  expected.insert(sample.begin(), sample.end());
  EXPECT_EQ(memory_, Bytes(Image(expected, kMemorySize)))
      << FirstDifference(memory_, Bytes(Image(expected, kMemorySize)));
}

// A name typed with a letter beyond ASCII: the prompt shows it as typed, and the file of that
// UTF-8 name is the one downloaded. A character the PC cannot show rings the bell and is not
// taken into the name.
TEST_F(CommandsTest, F4WithANameBeyondAscii) {
  WriteFile(dir_.File("pr\u00FCf.hex"), ReadFile(dir_.File("sample.hex")));
  Start();
  ExpectMonitorPrompt();
  session_->Send(kF4);
  ASSERT_TRUE(session_->WaitForText(24, "Type filename[.hex] : ")) << session_->Screen();
  const size_t before = session_->Output().size();
  session_->Send("pr\u20AC");  // the euro sign has no PC form
  ASSERT_TRUE(session_->PumpUntil([&] {
    return session_->Output().find('\a', before) != std::string::npos;
  })) << "no bell";
  session_->Send("\u00FCf");
  ASSERT_TRUE(session_->WaitForText(24, "Type filename[.hex] : pr\u00FCf")) << session_->Row(24);
  session_->Send(kEnter);
  Expect("load done: ");
  EXPECT_EQ(session_->Screen().find("not found"), std::string::npos) << session_->Screen();
  QuitAndReadBoard();
  std::map<uint32_t, uint8_t> expected = Hex("wardengx.hex");
  const std::map<uint32_t, uint8_t> sample = Hex("sample.hex");
  expected.insert(sample.begin(), sample.end());
  EXPECT_EQ(memory_, Bytes(Image(expected, kMemorySize)))
      << FirstDifference(memory_, Bytes(Image(expected, kMemorySize)));
}

// Alt+F3 sends the sample's text with an acknowledgement per byte: every record is taken, and the
// EEPROM (sixteen address lines, so the sample's 0x10000 is its 0x0000) holds exactly its data.
TEST_F(CommandsTest, AltF3BurnsTheSampleIntoTheEeprom) {
  Start();
  ExpectMonitorPrompt();
  session_->Send(kAltF3);
  AnswerPrompt("Type EEPROM filename[.hex] : ", "sample.hex");
  Expect("burn done: ");
  EXPECT_EQ(session_->Screen().find("Handshake failed"), std::string::npos) << session_->Screen();
  EXPECT_NE(session_->Screen().find("(:)"), std::string::npos);
  QuitAndReadBoard();
  EXPECT_EQ(eeprom_, Bytes(Image(Hex("sample.hex"), kEepromSize)))
      << FirstDifference(eeprom_, Bytes(Image(Hex("sample.hex"), kEepromSize)));
}

// A HEX file made by srec_cat (32-byte records, an extended linear address record), burnt and
// compared with the file's data.
TEST_F(CommandsTest, AltF3BurnsAFileMadeBySrecCat) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) GTEST_SKIP() << "no srec_cat";
  std::string data;
  for (int i = 0; i < 700; ++i) data.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  {
    FILE* f = std::fopen(dir_.File("prog.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  const std::string command = "srec_cat '" + dir_.File("prog.bin") +
                              "' -binary -offset 0x10200 -o '" + dir_.File("srec.hex") +
                              "' -intel -obs=32";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_NE(ReadFile(dir_.File("srec.hex")).find(":02000004"), std::string::npos);
  Start();
  ExpectMonitorPrompt();
  session_->Send(kAltF3);
  AnswerPrompt("Type EEPROM filename[.hex] : ", "srec");
  Expect("burn done: ");
  EXPECT_EQ(session_->Screen().find("Handshake failed"), std::string::npos) << session_->Screen();
  QuitAndReadBoard();
  // The simulated EEPROM decodes the low 16 address bits.
  EXPECT_EQ(eeprom_.substr(0x0200, data.size()), data);
  EXPECT_EQ(eeprom_, Bytes(Image(Hex("srec.hex"), kEepromSize)))
      << FirstDifference(eeprom_, Bytes(Image(Hex("srec.hex"), kEepromSize)));
}

// Alt+F4 after a burn: the question on the third row of a redrawn window, "y" erases.
TEST_F(CommandsTest, AltF4AnsweredYesErasesTheEeprom) {
  Start();
  ExpectMonitorPrompt();
  session_->Send(kAltF3);
  AnswerPrompt("Type EEPROM filename[.hex] : ", "sample");
  Expect("burn done: ");
  session_->Send(kAltF4);
  ASSERT_TRUE(session_->WaitForText(5, "Are you sure you want to erase the EEPROM ? (Y/N)"))
      << session_->Screen();
  ExpectScreen(*session_, [&] {
    EXPECT_EQ(Trimmed(session_->Row(3)), "");
    EXPECT_EQ(session_->Screen().find("burn done"), std::string::npos) << "window not redrawn";
  });
  session_->Send("y");
  session_->Send(kEnter);
  Expect("EEPROM erased");
  QuitAndReadBoard();
  EXPECT_EQ(eeprom_, std::string(kEepromSize, '\xFF'))
      << FirstDifference(eeprom_, std::string(kEepromSize, '\xFF'));
}

// A name that does not exist: the message on the prompt line, nothing sent, Esc goes on.
TEST_F(CommandsTest, F4WithAMissingFileWaitsForEsc) {
  Start({"--log", dir_.File("line.log")});
  ExpectMonitorPrompt();
  session_->Send(kF4);
  AnswerPrompt("Type filename[.hex] : ", "nothere");
  ASSERT_TRUE(session_->WaitForText(24, "nothere.hex not found - press ESC to continue"))
      << session_->Screen();
  session_->Send("q");  // any other key is dropped
  session_->Send("\x1b");
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(24)).empty(); }))
      << session_->Row(24);
  ExpectScreen(*session_, [&] {
    EXPECT_EQ(Trimmed(session_->Row(25)), kPlainLegend);
    // Nothing reached the board: its echo would stand after the prompt.
    EXPECT_EQ(session_->Screen().find(">d"), std::string::npos) << session_->Screen();
    EXPECT_EQ(session_->Screen().find(">q"), std::string::npos) << session_->Screen();
  });
  QuitAndReadBoard();
  // The board got the start-up "h" and Enter and nothing else: not the q, and not the Esc (which
  // would have gone to it had the q ended the message).
  std::vector<std::string> to_board;
  std::istringstream log(ReadFile(dir_.File("line.log")));
  for (std::string ms, way, hex; log >> ms >> way >> hex;) {
    if (way == "in") to_board.push_back(hex);
  }
  EXPECT_EQ(to_board, (std::vector<std::string>{"68", "0D"}));
}

// Ctrl+F3, Ctrl+F4 and Ctrl+F5 do what Alt+F3, Alt+F4 and Alt+F5 do, for desktops and consoles
// that take the Alt function keys.
TEST_F(CommandsTest, CtrlFunctionKeysStandInForAlt) {
  Start();
  ExpectMonitorPrompt();
  session_->Send("\x1b[1;5R");  // Ctrl+F3
  ASSERT_TRUE(session_->WaitForText(24, "Type EEPROM filename[.hex] : ")) << session_->Screen();
  session_->Send("nothere");
  session_->Send(kEnter);
  ASSERT_TRUE(session_->WaitForText(24, "not found")) << session_->Screen();
  session_->Send("\x1b");
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(24)).empty(); }));

  session_->Send("\x1b[1;5S");  // Ctrl+F4
  ASSERT_TRUE(session_->WaitForText(5, "Are you sure you want to erase the EEPROM ? (Y/N)"))
      << session_->Screen();
  session_->Send("n");
  session_->Send(kEnter);

  session_->Send("\x1b[15;5~");  // Ctrl+F5
  ASSERT_TRUE(session_->WaitForText(0, "Byte in HEX : ")) << session_->Screen();
  session_->Send("76");  // 'v'
  session_->Send(kEnter);
  // The monitor's echo, alone on the row below the entry.
  ASSERT_TRUE(session_->PumpUntil([&] {
    for (int row = 3; row <= 23; ++row) {
      if (Stripped(session_->Row(row)) == "v") return true;
    }
    return false;
  })) << session_->Screen();
  session_->Send(" 0");
  session_->Send(kEnter);
  Expect("0000: FF FF FF FF");
  EXPECT_EQ(session_->Screen().find("erased"), std::string::npos) << "a No erased the EEPROM";
  QuitAndReadBoard();
}

}  // namespace
}  // namespace e2e
