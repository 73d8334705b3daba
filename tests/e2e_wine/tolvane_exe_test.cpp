// tolvane.exe under wine against the simulated board as COM1: the first screen, the monitor's
// answers, the board commands checked against the board's memory and EEPROM, and Alt+Q.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../e2e/tolvane_run.h"
#include "support/files.h"
#include "support/intel_hex.h"
#include "wine_run.h"

namespace wine {
namespace {

using e2e::kEepromSize;
using e2e::kMemorySize;
using e2e::Trimmed;

class TolvaneExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat info {};
    ASSERT_EQ(stat(TOLVANE_BIN, &info), 0) << "no " << TOLVANE_BIN << ": build it first";
    for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"}) {
      dir_.CopyDemo(name);
    }
  }

  // Starts tolvane.exe on COM1 under the board with `board_options`, the board dumping its
  // memory and EEPROM at the end, and waits for the help screen.
  void Start(std::vector<std::string> board_options = {}) {
    board_options.insert(board_options.end(), {"--dump-memory", dir_.File("memory.bin"),
                                               "--dump-eeprom", dir_.File("eeprom.bin")});
    run_ = std::make_unique<WineRun>(RunOptions{TOLVANE_BIN, {"/c=1"}, board_options, dir_.Path()});
    ASSERT_TRUE(Terminal().WaitForText(0, e2e::kHelpPrompt, kStartPatienceMs))
        << "no help screen under wine:\n"
        << Terminal().Screen();
  }
  // Starts and passes the help screen with a key.
  void StartMainScreen(std::vector<std::string> board_options = {}) {
    Start(std::move(board_options));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(e2e::PassHelpScreen(Terminal()));
  }

  e2e::Session& Terminal() { return run_->Terminal(); }

  void Expect(const std::string& text) {
    ASSERT_TRUE(Terminal().WaitForText(0, text)) << "no \"" << text << "\":\n"
                                                 << Terminal().Screen();
  }

  // The row (3 to 23) that reads `text` with trailing blanks off, or 0.
  int RowReading(const std::string& text) {
    for (int row = 3; row <= 23; ++row) {
      if (Trimmed(Terminal().Row(row)) == text) return row;
    }
    return 0;
  }

  void ExpectMonitorPrompt() { ASSERT_TRUE(e2e::WaitForMonitorPrompt(Terminal())); }

  // Alt+Q, the orderly end, then the board's memory and EEPROM as the simulator wrote them.
  void QuitAndReadBoard() {
    e2e::QuitAndExpectRestored(Terminal());
    ASSERT_TRUE(run_->Board().Stop());
    memory_ = e2e::ReadFile(dir_.File("memory.bin"));
    eeprom_ = e2e::ReadFile(dir_.File("eeprom.bin"));
    ASSERT_EQ(memory_.size(), kMemorySize);
    ASSERT_EQ(eeprom_.size(), kEepromSize);
  }

  std::map<uint32_t, uint8_t> Hex(const char* name) {
    return e2e::HexData(e2e::ReadFile(dir_.File(name)));
  }

  e2e::TempDir dir_;
  std::unique_ptr<WineRun> run_;
  std::string memory_;
  std::string eeprom_;
};

// The report and the help screen as the Linux build shows them, then the main screen with the
// board's answer to the "h" sent at start-up inside the window; then, in a second run against a
// board that answers nothing, the empty window in its colours.
TEST_F(TolvaneExeTest, FirstScreensAsOnLinux) {
  Start();
  e2e::ExpectScreen(Terminal(), [&] {
    EXPECT_EQ(Terminal().Row(1).rfind("TOLVANE V2.2 ", 0), 0u) << Terminal().Row(1);
    EXPECT_EQ(Trimmed(Terminal().Row(2)), "For Hardware-Specific Applications");
    EXPECT_EQ(Trimmed(Terminal().Row(3)), "Currently Selected Options:");
    EXPECT_EQ(Trimmed(Terminal().Row(4)), " Serial Port 1  Color display,  EGA43/VGA50 line mode");
    EXPECT_EQ(Trimmed(Terminal().Row(5)), " 8 Data Bits,  1 Stop Bit,  No Parity,  9600 Baud");
    for (size_t i = 0; i < e2e::kHelpRows.size(); ++i) {
      EXPECT_EQ(Trimmed(Terminal().Row(static_cast<int>(8 + i))), e2e::kHelpRows[i])
          << "row " << 8 + i;
    }
  });

  ASSERT_TRUE(e2e::PassHelpScreen(Terminal()));
  ASSERT_TRUE(Terminal().WaitForText(25, e2e::kPlainLegend)) << Terminal().Screen();
  ExpectMonitorPrompt();
  // The CGA colours as the console's sixteen: bright yellow on light grey bars, bright white on
  // blue in the window (the console leaves a blank's own colour at the terminal's default).
  const auto bars_and_window = [&](std::vector<int> window_rows) {
    for (int col : {1, 17, 80}) {
      for (int row : {1, 25}) {
        EXPECT_EQ(Terminal().Colors(row, col).fg, "idx:11") << row << "," << col;
        EXPECT_EQ(Terminal().Colors(row, col).bg, "idx:7") << row << "," << col;
      }
      for (int row : window_rows) {
        EXPECT_EQ(Terminal().Colors(row, col).bg, "idx:4") << row << "," << col;
      }
    }
  };
  // The console paints the blanks' colours after the text: everything below is waited for.
  e2e::ExpectScreen(Terminal(), [&] {
    EXPECT_EQ(Terminal().Column(1, e2e::kTitle), 17) << Terminal().Row(1);
    EXPECT_EQ(Trimmed(Terminal().Row(2)), "");
    EXPECT_EQ(Trimmed(Terminal().Row(24)), "") << "prompt row";
    EXPECT_EQ(Trimmed(Terminal().Row(3)), "h") << "the board's echo of the start-up h";
    EXPECT_EQ(Trimmed(Terminal().Row(4)), e2e::kMonitorHelp);
    // Wine's console draws the blanks behind bright text of a row it draws at once without
    // their background (it ends the bright text with a reset of every attribute and does not
    // set the blue again), so the window's blanks below row 2 show blue only when the board's
    // answer came after the first frame: the empty window follows.
    bars_and_window({2});
    EXPECT_EQ(Terminal().Colors(4, 1).fg, "idx:15") << "the board's answer";
  });
  e2e::QuitAndExpectRestored(Terminal());

  run_ = std::make_unique<WineRun>(RunOptions{TOLVANE_BIN, {"/c=1"}, {"--mute"}, dir_.Path()});
  ASSERT_TRUE(e2e::PassHelpScreen(Terminal()));
  ASSERT_TRUE(Terminal().WaitForText(25, e2e::kPlainLegend)) << Terminal().Screen();
  e2e::ExpectScreen(Terminal(), [&] {
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(Trimmed(Terminal().Row(row)), "") << row;
    bars_and_window({2, 3, 12, 23, 24});
  });
  e2e::QuitAndExpectRestored(Terminal());
}

// Typed text goes to the board, which echoes it after its prompt and answers what it does not
// know with "?"; "h" and Enter bring its help again into a cleared window.
TEST_F(TolvaneExeTest, TypedKeysReachTheBoard) {
  StartMainScreen();
  ExpectMonitorPrompt();
  const int prompt_row = RowReading(">");
  Terminal().Send("x");
  EXPECT_TRUE(Terminal().WaitForText(prompt_row, ">x")) << Terminal().Screen();
  // A command the monitor does not know: its question mark below, and its prompt again.
  Terminal().Send(e2e::kEnter);
  ASSERT_TRUE(Terminal().PumpUntil([&] { return RowReading("?") == prompt_row + 1; }))
      << Terminal().Screen();

  Terminal().Send(e2e::kF5);
  ASSERT_TRUE(Terminal().PumpUntil([&] {
    return Terminal().Screen().find(e2e::kMonitorHelp) == std::string::npos;
  })) << Terminal().Screen();
  Terminal().Send("h");
  Terminal().Send(e2e::kEnter);
  Expect(e2e::kMonitorHelp);
  Expect("  m ADDR       show memory (hex address)");
  e2e::QuitAndExpectRestored(Terminal());
}

// Ctrl+C on the program's screen is a key, the byte 0x03 for the board, as on Linux: wine's
// console hands it over as a control event, which must neither end the program nor be lost.
TEST_F(TolvaneExeTest, CtrlCIsAKeyForTheBoard) {
  StartMainScreen({"--log", dir_.File("line.log")});
  ExpectMonitorPrompt();
  Terminal().Send("\x03");
  // The keys typed after it reach the board behind it, in order, and the program goes on to quit
  // the orderly way. (wine takes Ctrl+C from the terminal as an interrupt, after which a busy
  // machine may lose some of the screen's next text: the board's log is what is read here.)
  const auto received_after_ctrl_c = [&] {
    const std::string log = e2e::ReadFile(dir_.File("line.log"));
    const size_t ctrl_c = log.find(" in 03");
    if (ctrl_c == std::string::npos) return false;
    const size_t h = log.find(" in 68", ctrl_c);
    return h != std::string::npos && log.find(" in 0D", h) != std::string::npos;
  };
  ASSERT_TRUE(Terminal().PumpUntil([&] {
    return e2e::ReadFile(dir_.File("line.log")).find(" in 03") != std::string::npos;
  })) << e2e::ReadFile(dir_.File("line.log"));
  Terminal().Send("h");
  Terminal().Send(e2e::kEnter);
  ASSERT_TRUE(Terminal().PumpUntil(received_after_ctrl_c)) << e2e::ReadFile(dir_.File("line.log"));
  e2e::QuitAndExpectRestored(Terminal());
  ASSERT_TRUE(run_->Board().Stop());
}

// Ctrl+\ and Ctrl+Z are the terminal's quit and suspend keys, which wine takes as signals; with
// both turned off in the terminal wine hands them over as keys, and they reach the board as
// 0x1C and 0x1A, as on Windows.
TEST_F(TolvaneExeTest, CtrlBackslashAndCtrlZReachTheBoardWithTheSignalKeysOff) {
  RunOptions options{TOLVANE_BIN, {"/c=1"}, {"--log", dir_.File("line.log")}, dir_.Path()};
  options.signal_keys_off = true;
  run_ = std::make_unique<WineRun>(options);
  ASSERT_TRUE(e2e::PassHelpScreen(Terminal()));
  ExpectMonitorPrompt();
  Terminal().Send("\x1c\x1a");
  Terminal().Send("h");
  Terminal().Send(e2e::kEnter);
  ASSERT_TRUE(Terminal().PumpUntil([&] {
    const std::string screen = Terminal().Screen();
    const size_t first = screen.find(e2e::kMonitorHelp);
    return first != std::string::npos &&
           screen.find(e2e::kMonitorHelp, first + 1) != std::string::npos;
  })) << Terminal().Screen();
  e2e::QuitAndExpectRestored(Terminal());
  ASSERT_TRUE(run_->Board().Stop());
  const std::string log = e2e::ReadFile(dir_.File("line.log"));
  EXPECT_NE(log.find(" in 1C\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" in 1A\n"), std::string::npos) << log;
}

// F3 from reset: bootstrap, the resident monitor downloaded from wardengx.hex and started, and the
// monitor answering afterwards. Memory then holds exactly the monitor's data.
TEST_F(TolvaneExeTest, F3BootsAndDownloadsTheResidentMonitor) {
  StartMainScreen({"--reset"});
  Terminal().Send(e2e::kF3);
  Expect("Press Reset On the Board...  Then Press Any Key to Continue...");
  Terminal().Send(" ");
  Expect("Successful Handshake...");
  Expect("sending monitor program \"Wardenflow\" . . .");
  Expect("Successful Bootstrap");
  Expect("========== Bootstrap and Download Monitor ends ===");
  Terminal().Send("h");
  Terminal().Send(e2e::kEnter);
  Expect(e2e::kMonitorHelp);
  QuitAndReadBoard();
  const std::string expected = e2e::Bytes(support::Image(Hex("wardengx.hex"), kMemorySize));
  EXPECT_EQ(memory_, expected) << e2e::FirstDifference(memory_, expected);
}

// F4 with a name typed at the prompt: memory holds the resident monitor and the sample program;
// Alt+F3 burns the sample with an acknowledgement per byte, and the EEPROM (sixteen address
// lines) holds exactly its data.
TEST_F(TolvaneExeTest, F4DownloadsAndAltF3BurnsTheSample) {
  StartMainScreen();
  ExpectMonitorPrompt();
  Terminal().Send(e2e::kF4);
  e2e::AnswerPrompt(Terminal(), "Type filename[.hex] : ", "sample");
  Expect("load done: ");
  Terminal().Send(e2e::kAltF3);
  e2e::AnswerPrompt(Terminal(), "Type EEPROM filename[.hex] : ", "sample.hex");
  Expect("burn done: ");
  EXPECT_EQ(Terminal().Screen().find("Handshake failed"), std::string::npos) << Terminal().Screen();
  QuitAndReadBoard();

  std::map<uint32_t, uint8_t> loaded = Hex("wardengx.hex");
  const std::map<uint32_t, uint8_t> sample = Hex("sample.hex");
  ASSERT_FALSE(sample.empty());
  loaded.insert(sample.begin(), sample.end());
  const std::string memory = e2e::Bytes(support::Image(loaded, kMemorySize));
  EXPECT_EQ(memory_, memory) << e2e::FirstDifference(memory_, memory);
  const std::string eeprom = e2e::Bytes(support::Image(sample, kEepromSize));
  EXPECT_EQ(eeprom_, eeprom) << e2e::FirstDifference(eeprom_, eeprom);
}

// The board's adapter pulled out and put back: the window says so both times and the board
// answers again behind the same name. The wineserver holds the line's pseudo-terminal as its
// controlling terminal and is hung up with it: what it writes then (its object table) goes to
// its log, never over the screen.
TEST_F(TolvaneExeTest, UnpluggedBoardComesBack) {
  StartMainScreen({"--unplug-ms", "1500"});
  ExpectMonitorPrompt();
  ASSERT_TRUE(run_->Board().Unplug());
  Expect("*** serial device COM1 lost: ");
  Expect("*** serial device COM1 back ***");
  Terminal().Send(e2e::kF5);
  ASSERT_TRUE(Terminal().PumpUntil([&] {
    return Terminal().Screen().find(" back ***") == std::string::npos;
  })) << Terminal().Screen();
  Terminal().Send("h");
  Terminal().Send(e2e::kEnter);
  Expect(e2e::kMonitorHelp);
  e2e::QuitAndExpectRestored(Terminal());
  EXPECT_EQ(Terminal().Output().find("REGISTRY"), std::string::npos)
      << "the wineserver wrote over the screen";
}

// --list-ports names the COM ports the prefix maps, one a line, and ends with status 0; COM1 has
// the board behind it, COM2 a link to nothing.
TEST_F(TolvaneExeTest, ThePortListNamesTheMappedComPorts) {
  run_ = std::make_unique<WineRun>(RunOptions{TOLVANE_BIN, {"--list-ports"}, {}, dir_.Path()});
  ASSERT_TRUE(Terminal().WaitExit(kStartPatienceMs)) << Terminal().Screen();
  EXPECT_TRUE(WIFEXITED(Terminal().ExitStatus()) && WEXITSTATUS(Terminal().ExitStatus()) == 0)
      << Terminal().ExitStatus();
  // Wine's console hides and shows the cursor around every character: the text without the
  // control sequences.
  const auto text = [&] {
    std::string output;
    const std::string& raw = Terminal().Output();
    for (size_t at = 0; at < raw.size(); ++at) {
      if (raw[at] == '\x1b' && at + 1 < raw.size() && raw[at + 1] == '[') {
        at += 2;
        while (at < raw.size() && !(raw[at] >= '@' && raw[at] <= '~')) ++at;
        continue;
      }
      if (raw[at] != '\r') output += raw[at];
    }
    return output;
  };
  // The console's last words may reach the terminal after the program's end: waited for.
  e2e::ExpectScreen(Terminal(), [&] {
    const std::string output = text();
    const size_t com1 = output.find("COM1\n");
    const size_t com2 = output.find("COM2\n");
    EXPECT_NE(com1, std::string::npos) << output;
    EXPECT_NE(com2, std::string::npos) << output;
    EXPECT_LT(com1, com2) << "COM1 first:\n" << output;
    EXPECT_EQ(output.find("No serial ports found."), std::string::npos) << output;
  });
}

// Esc during a download stops it between two characters, as on Linux: the transfer's look for
// keys reads the console whenever its input is signalled, and the window says how far it came.
TEST_F(TolvaneExeTest, EscStopsALongDownload) {
  StartMainScreen();
  ExpectMonitorPrompt();
  // 300 records of 16 bytes: about 13 s of pauses, so that the Esc lands in the middle.
  ASSERT_TRUE(
      support::WriteFile(dir_.File("long.hex"), support::MakeHex(std::vector<size_t>(300, 16), 7)));
  Terminal().Send(e2e::kF4);
  e2e::AnswerPrompt(Terminal(), "Type filename[.hex] : ", "long");
  // The progress line shows once characters have gone out.
  ASSERT_TRUE(Terminal().WaitForText(24, "long.hex")) << Terminal().Screen();
  Terminal().Send("\x1b");
  Expect("*** download stopped: ");
  // The whole line, not only its start: wine's console may draw a row in pieces.
  std::string line;
  ASSERT_TRUE(Terminal().PumpUntil([&] {
    line = e2e::RowWith(Terminal(), "*** download stopped: ");
    return line.ends_with(" ***");
  })) << Terminal().Screen();
  char sent[32] = "", total[32] = "";
  ASSERT_EQ(std::sscanf(line.c_str(), " *** download stopped: %31[0-9,] of %31[0-9,]", sent, total),
            2)
      << line;
  EXPECT_NE(std::string(sent), std::string(total)) << line;
  EXPECT_EQ(Terminal().Screen().find("load done"), std::string::npos) << Terminal().Screen();
  e2e::QuitAndExpectRestored(Terminal());
}

// Alt+Q ends the program with status 0, the terminal's modes as they were before wine started
// and its cursor shown; the board's line is let go, so that the next program can have it.
TEST_F(TolvaneExeTest, AltQLeavesTheConsoleAsItWas) {
  StartMainScreen();
  ExpectMonitorPrompt();
  e2e::QuitAndExpectRestored(Terminal());
  const std::string& output = Terminal().Output();
  const size_t shown = output.rfind("\x1b[?25h");
  const size_t hidden = output.rfind("\x1b[?25l");
  ASSERT_NE(shown, std::string::npos) << "the cursor was never shown";
  EXPECT_TRUE(hidden == std::string::npos || hidden < shown) << "the cursor is left hidden";
  // Wine's console wipes the terminal as the program ends: nothing of the program's screen or
  // its colours is left.
  e2e::ExpectScreen(Terminal(), [&] {
    for (int row = 1; row <= 25; ++row) {
      EXPECT_EQ(Trimmed(Terminal().Row(row)), "") << "row " << row;
    }
    for (int row : {1, 4, 25}) {
      EXPECT_EQ(Terminal().Colors(row, 1).bg, "default") << "row " << row;
    }
  });

  // A second run on the same line finds the board answering.
  WineRun again(RunOptions{TOLVANE_BIN, {"/c=1"}, {}, dir_.Path()});
  ASSERT_TRUE(again.Terminal().WaitForText(0, e2e::kHelpPrompt, kStartPatienceMs))
      << again.Terminal().Screen();
  ASSERT_TRUE(e2e::PassHelpScreen(again.Terminal()));
  EXPECT_TRUE(again.Terminal().WaitForText(0, e2e::kMonitorHelp)) << again.Terminal().Screen();
  e2e::QuitAndExpectRestored(again.Terminal());
}

}  // namespace
}  // namespace wine
