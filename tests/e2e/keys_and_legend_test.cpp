// Keys and legends end to end: typed keys to the board and back, F5, Alt+F5, the Alt legend.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

// The program under the simulated board in its default state (the resident monitor runs), past
// the help screen, with the monitor's answer to the start-up "h" on the screen.
class TerminalTest : public ::testing::Test {
 protected:
  void Start(SessionOptions options, const char* help_key = " ") {
    session_ = std::make_unique<Session>(std::move(options));
    ASSERT_TRUE(PassHelpScreen(*session_, help_key));
    ASSERT_TRUE(session_->WaitForText(0, kMonitorHelp)) << session_->Screen();
    // The monitor's prompt after its help.
    ASSERT_TRUE(session_->PumpUntil([&] { return RowOf(">") != 0; })) << session_->Screen();
  }
  void Start() { Start(Terminal(UnderSim({}), dir_.Path())); }

  // The first window row whose text, trailing blanks off, is `text`; 0 when none is.
  int RowOf(const std::string& text) const {
    for (int row = 3; row <= 23; ++row) {
      if (Trimmed(session_->Row(row)) == text) return row;
    }
    return 0;
  }
  bool WindowEmpty() const {
    for (int row = 3; row <= 24; ++row) {
      if (!Trimmed(session_->Row(row)).empty()) return false;
    }
    return true;
  }

  TempDir dir_;
  std::unique_ptr<Session> session_;
};

// Typed characters go to the board; what the board echoes shows in the window, and its answer to
// a command line after it.
TEST_F(TerminalTest, TypedKeysReachTheBoardAndComeBack) {
  Start();
  const int prompt_row = RowOf(">");
  session_->Send("x");
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(prompt_row)) == ">x"; }))
      << session_->Screen();
  // Backspace: the board takes the character back with backspace, blank, backspace.
  session_->Send("\x7f");
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(prompt_row)) == ">"; }))
      << session_->Screen();
  session_->Send("v 0");
  session_->Send(kEnter);
  // The EEPROM's first bytes, erased.
  ASSERT_TRUE(session_->WaitForText(prompt_row + 1, "0000: FF FF FF FF")) << session_->Screen();
  EXPECT_EQ(Trimmed(session_->Row(prompt_row)), ">v 0");
  QuitAndExpectRestored(*session_);
}

// F5 draws the screen anew: an empty window with the cursor at its top left, title and legend.
TEST_F(TerminalTest, F5ClearsTheWindow) {
  Start();
  session_->Send(kF5);
  ExpectScreen(*session_, [&] {
    EXPECT_TRUE(WindowEmpty());
    EXPECT_EQ(session_->Column(1, kTitle), 17);
    EXPECT_EQ(Trimmed(session_->Row(25)), kPlainLegend);
  });
  session_->Send("z");
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(3)) == "z"; }))
      << session_->Screen();
  QuitAndExpectRestored(*session_);
}

// Alt+F5 asks for a byte in hexadecimal; a refused entry asks again in the same place; an accepted
// one goes to the board as that one byte.
TEST_F(TerminalTest, AltF5SendsOneByte) {
  Start();
  session_->Send(kF5);
  ASSERT_TRUE(session_->PumpUntil([&] { return WindowEmpty(); })) << session_->Screen();
  session_->Send(kAltF5);
  ASSERT_TRUE(session_->WaitForText(3, "Byte in HEX : ")) << session_->Screen();
  session_->Send("1FF");
  session_->Send(kEnter);
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(3)) == "Byte in HEX :"; }))
      << session_->Screen();
  session_->Send("68");  // 'h'
  session_->Send(kEnter);
  // The monitor echoes the 'h' on the row below the entry; Enter then runs it as a command line.
  ASSERT_TRUE(session_->PumpUntil([&] { return Stripped(session_->Row(4)) == "h"; }))
      << session_->Screen();
  session_->Send(kEnter);
  ASSERT_TRUE(session_->WaitForText(0, kMonitorHelp)) << session_->Screen();
  QuitAndExpectRestored(*session_);
}

// A terminal without a way to report Alt alone: an Alt chord that is no command shows the Alt
// legend for a moment, then the plain legend comes back, and nothing reaches the board.
TEST_F(TerminalTest, AltChordShowsTheAltLegendForAMoment) {
  Start();
  const int prompt_row = RowOf(">");
  std::vector<std::string> rows_before;
  for (int row = 1; row <= 25; ++row) rows_before.push_back(session_->Row(row));
  session_->Send(
      "\x1b"
      "1");  // Alt+1
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(25)) == kAltLegend; }))
      << session_->Row(25);
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(25)) == kPlainLegend; }))
      << session_->Row(25);
  // The board echoes whatever it gets, in order: the echo of a key typed next stands alone after
  // its prompt, and the rest of the window is as it was.
  session_->Send("x");
  ASSERT_TRUE(session_->PumpUntil([&] {
    return session_->Row(prompt_row).find('x') != std::string::npos;
  })) << session_->Screen();
  EXPECT_EQ(Trimmed(session_->Row(prompt_row)), ">x");
  for (int row = 1; row <= 25; ++row) {
    if (row == prompt_row) continue;
    EXPECT_EQ(session_->Row(row), rows_before[row - 1]) << "row " << row;
  }
  QuitAndExpectRestored(*session_);
}

// A terminal with the kitty keyboard protocol reports Alt press and release: the legend follows
// the key, however long it is held. Keys come as the protocol's events. Quitting pops the
// keyboard flags before leaving the alternate screen.
TEST_F(TerminalTest, KittyAltLegendFollowsAlt) {
  SessionOptions options = Terminal(UnderSim({}), dir_.Path());
  options.kitty = true;
  // Space pressed and released, with its text.
  Start(std::move(options), "\x1b[32;1;32u\x1b[32;1:3u");
  EXPECT_NE(session_->Output().find("\x1b[>"), std::string::npos) << "no keyboard flags pushed";

  const int prompt_row = RowOf(">");
  session_->Send("\x1b[120;1;120u\x1b[120;1:3u");  // x
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(prompt_row)) == ">x"; }))
      << session_->Screen();

  session_->Send(kKittyAltPress);
  ExpectScreen(*session_, [&] {
    EXPECT_EQ(Trimmed(session_->Row(25)), kAltLegend);
    EXPECT_EQ(session_->Colors(25, 1).fg, "idx:227");
    EXPECT_EQ(session_->Colors(25, 80).bg, "idx:248");
  });
  // Held for longer than the moment an Alt chord shows it: the Alt legend stays.
  session_->Pump(2000);
  EXPECT_EQ(Trimmed(session_->Row(25)), kAltLegend);
  session_->Send(kKittyAltRelease);
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(25)) == kPlainLegend; }))
      << session_->Row(25);

  // Alt down, q down and up, Alt up.
  const std::string quit =
      std::string(kKittyAltPress) + "\x1b[113;3u" + "\x1b[113;3:3u" + kKittyAltRelease;
  QuitAndExpectRestored(*session_, quit.c_str());
  const std::string& out = session_->Output();
  const size_t pop = out.rfind("\x1b[<u");
  const size_t leave = out.rfind("\x1b[?1049l");
  ASSERT_NE(pop, std::string::npos) << "keyboard flags not popped";
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(pop, leave) << "flags popped after leaving the alternate screen";
}

// An Esc typed right behind a name that is not there belongs to the typing before the message:
// the message waits for an Esc typed after it.
TEST_F(TerminalTest, EscTypedAheadDoesNotEndTheNotFoundMessage) {
  Start();
  session_->Send(kAltF3);
  ASSERT_TRUE(session_->WaitForText(24, "Type EEPROM filename[.hex] : ")) << session_->Screen();
  session_->Send(std::string("nofile") + kEnter + "\x1b");
  ASSERT_TRUE(session_->WaitForText(24, "nofile.hex not found - press ESC to continue"))
      << session_->Row(24);
  // Well past the lone-Esc timeout (500 ms), which is longer than the beep before the message.
  session_->Pump(700);
  EXPECT_NE(session_->Row(24).find("not found"), std::string::npos) << session_->Row(24);
  session_->Send("\x1b");
  ASSERT_TRUE(session_->PumpUntil([&] { return Trimmed(session_->Row(24)).empty(); }))
      << session_->Row(24);
  QuitAndExpectRestored(*session_);
}

// With the kitty protocol the legend follows Alt wherever the program waits: released at the
// file-name prompt after Alt+F3, pressed and released again while the burn runs.
TEST_F(TerminalTest, KittyAltLegendFollowsAltAtThePromptAndDuringABurn) {
  dir_.CopyDemo("sample.hex");
  SessionOptions options = Terminal(UnderSim({}), dir_.Path());
  options.kitty = true;
  Start(std::move(options), "\x1b[32;1;32u\x1b[32;1:3u");
  const auto legend_is = [&](const char* legend) {
    return session_->PumpUntil([&] { return Trimmed(session_->Row(25)) == legend; });
  };
  const auto burn_done = [&] {
    return session_->Screen().find("burn done: ") != std::string::npos;
  };

  session_->Send(kKittyAltPress);
  ASSERT_TRUE(legend_is(kAltLegend)) << session_->Row(25);
  session_->Send("\x1b[1;3R\x1b[1;3:3R");  // F3 down and up, with Alt
  ASSERT_TRUE(session_->WaitForText(24, "Type EEPROM filename[.hex] : ")) << session_->Screen();
  session_->Send(kKittyAltRelease);
  ASSERT_TRUE(legend_is(kPlainLegend)) << session_->Row(25);
  session_->Send("sample");
  ASSERT_TRUE(session_->WaitForText(24, "Type EEPROM filename[.hex] : sample"))
      << session_->Row(24);
  session_->Send(kEnter);

  ASSERT_TRUE(session_->WaitForText(0, "(:)")) << session_->Screen();
  session_->Send(kKittyAltPress);
  ASSERT_TRUE(legend_is(kAltLegend)) << session_->Row(25);
  EXPECT_FALSE(burn_done()) << "the burn ended before the legend changed";
  session_->Send(kKittyAltRelease);
  ASSERT_TRUE(legend_is(kPlainLegend)) << session_->Row(25);
  EXPECT_FALSE(burn_done()) << "the burn ended before the legend changed";
  ASSERT_TRUE(session_->PumpUntil(burn_done)) << session_->Screen();
  EXPECT_EQ(session_->Screen().find("Handshake failed"), std::string::npos) << session_->Screen();
  QuitAndExpectRestored(*session_);
}

// With the kitty protocol the terminal reports an Alt released right after Alt+Q until it has
// taken the popped flags; the program reads and drops that report, so none is left for the shell.
TEST_F(TerminalTest, KittyQuitLeavesNothingForTheShell) {
  SessionOptions options = Terminal(UnderSim({}), dir_.Path());
  options.kitty = true;
  Start(std::move(options), "\x1b[32;1;32u\x1b[32;1:3u");
  // The release comes as the terminal reads the pop, before it answers what follows it.
  bool released = false;
  session_->OnOutput([&](std::string_view) {
    if (released || session_->Output().find("\x1b[<u") == std::string::npos) return;
    released = true;
    session_->Send(kKittyAltRelease);
  });
  // Alt down, q down and up; Alt is still held when the program ends.
  const std::string quit = std::string(kKittyAltPress) + "\x1b[113;3u" + "\x1b[113;3:3u";
  QuitAndExpectRestored(*session_, quit.c_str());
  EXPECT_TRUE(released);
  EXPECT_EQ(session_->InputLeft(), "");
}

}  // namespace
}  // namespace e2e
