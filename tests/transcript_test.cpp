// The transcript of the terminal window: the line rules, the kept lines and the sink, and what
// the commands leave in it when the cursor goes back where they began.
#include "screen/transcript.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "pc/pc.h"
#include "serial/serial.h"
#include "target/target.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

using Lines = std::vector<std::string>;

Lines AllLines(const screen::Transcript& t) {
  Lines lines;
  for (uint64_t n = t.FirstKept(); n <= t.Current(); ++n) lines.emplace_back(t.LineAt(n));
  return lines;
}

class Collect : public screen::LineSink {
 public:
  void Line(std::string_view text) override { lines.emplace_back(text); }
  Lines lines;
};

TEST(TranscriptLines, FollowTheWindowsOutputRules) {
  struct Case {
    const char* name;
    std::string written;
    Lines lines;  // the last one is the line being written
  };
  const std::string eighty(80, 'x');
  const Case cases[] = {
      {"CrLfAndLfCrEndOneLineEach", "a\r\nb\n\rc", {"a", "b", "c"}},
      {"LineFeedKeepsTheColumn", "abc\ndef", {"abc", "   def"}},
      {"CarriageReturnOverwritesFromTheStart", "12345\rab", {"ab345"}},
      {"BackspaceMovesLeft", "abc\b\bX", {"aXc"}},
      {"BackspaceInTheFirstColumnStays", "\bz", {"z"}},
      {"EraseByBackspaceSpaceBackspace", "ab\b \b", {"a "}},
      {"BellWritesNothing", "a\ab", {"ab"}},
      {"WrapPastTheLastColumnEndsTheLine", eighty + "\r\ny", {eighty, "", "y"}},
      {"GlyphsOfControlBytesAndZeroAreKept",
       std::string("\0\x09\x1B\x0C", 4),
       {std::string("\0\x09\x1B\x0C", 4)}},
      {"NothingWritten", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<screen::Transcript>();
    t->Write(c.written);
    EXPECT_EQ(AllLines(*t), c.lines);
  }
}

// Text written in one piece gives the lines, the column and the sink's calls that the same text
// gives one character at a time.
TEST(TranscriptLines, WrittenInOnePieceAsOneCharacterAtATime) {
  class Count : public Collect {
   public:
    void LineBegun() override { ++begun; }
    int begun = 0;
  };
  const std::string long_run(200, 'r');
  const std::string cases[] = {
      long_run,
      std::string(79, 'a') + "bc" + std::string(78, 'd') + "\r\n",
      "abc\n" + long_run,
      "0123456789\rxy\b\bZ" + long_run.substr(0, 75) + "\a!" + "\r\n\r\n",
      std::string(77, 'k') + "\b\b\b" + long_run,
      std::string(80, 'w') + "\n" + std::string(5, 'v') + "\n\r" + long_run,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    auto whole = std::make_unique<screen::Transcript>();
    auto single = std::make_unique<screen::Transcript>();
    Count whole_sink, single_sink;
    whole->SetSink(&whole_sink);
    single->SetSink(&single_sink);
    whole->Write(text);
    for (char c : text) single->Put(static_cast<uint8_t>(c));
    EXPECT_EQ(AllLines(*whole), AllLines(*single));
    EXPECT_EQ(whole->Column(), single->Column());
    EXPECT_EQ(whole_sink.lines, single_sink.lines);
    EXPECT_EQ(whole_sink.begun, single_sink.begun);
  }
}

TEST(TranscriptLines, SinkGetsEndedLinesAndTheLastOneAtTheEnd) {
  auto t = std::make_unique<screen::Transcript>();
  Collect sink;
  t->SetSink(&sink);
  t->Write("one\r\ntwo\r12");
  EXPECT_EQ(sink.lines, Lines{"one"});
  t->Finish();
  EXPECT_EQ(sink.lines, (Lines{"one", "12o"}));
  t->Finish();  // an empty line being written is not a line
  EXPECT_EQ(sink.lines.size(), 2u);
}

TEST(TranscriptLines, KeepsTheNewestTenThousandLines) {
  auto t = std::make_unique<screen::Transcript>();
  for (int i = 0; i < 10005; ++i) {
    std::string line = "L";
    line += std::to_string(i);
    line += "\r\n";
    t->Write(line);
  }
  EXPECT_EQ(t->Current(), 10005u);
  EXPECT_EQ(t->FirstKept(), 5u);
  EXPECT_EQ(t->LineAt(4), "");
  EXPECT_EQ(t->LineAt(5), "L5");
  EXPECT_EQ(t->LineAt(10004), "L10004");
}

// ---- What the commands leave in the program's transcript.

class CommandTranscriptTest : public vpc::CommandTest {
 protected:
  Lines Transcript() { return AllLines(session.Screen().Transcript()); }
  // What the board says arrives and is echoed into the window as the main loop would.
  void BoardSays(const std::string& text) {
    vm.Arrive(text, vm.now + 1);
    pc::Delay(1);
    link.EchoReceived();
  }
};

TEST_F(CommandTranscriptTest, Bootstrap) {
  vpc::WriteFile("tinyld.bin", "\x11\x22");
  vpc::WriteFile("pebblegx.bin", "\x33");
  vm.Reply(std::string(1, '\0'), "\xC5", 5);
  vm.Reply("\x33\x0A", "Pebblerun V1\r\n", 100);
  vm.Key(vpc::CharKey(' '));
  ASSERT_TRUE(target::BootOnly(link).booted);
  EXPECT_EQ(Transcript(),
            (Lines{
                "",
                "========== Bootstrap ==================================================",
                "",
                "Please Verify Jumper Settings",
                "",
                "    Task       Label   Setting (+ : present    - : absent)     ",
                "------------- -------- --------------------------------------  ",
                "RAM Decode     RAMMAP   CS0#                                   ",
                "ROM Decode     ROMMAP   CS1#                                   ",
                "Reset Options  RSTOPT   15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0  ",
                "                         -  -  -  -  +  + + + - + - + - - - -  ",
                "",
                "Press Reset On the Board...  Then Press Any Key to Continue...",
                "",
                "Initiating Handshake... [0xC5]",
                "Successful Handshake...",
                "",
                "Sending the minimum monitor \"Pebblerun\" . . .",
                "",
                "Pebblerun V1",
                "",
                "",
                "========== Bootstrap ends =========================================",
                "",
            }));
}

// The cursor goes back to the monitor's prompt after the download, and the monitor's next words
// overwrite the download's on the screen: the transcript keeps both.
TEST_F(CommandTranscriptTest, DownloadWithItsCursorReturn) {
  BoardSays(">");
  vpc::WriteFile("prog.hex", ":00\n:01\n");
  vm.stdin_text = "prog\n";
  vm.Reply("d\r\n", "d\r\n", 1);
  vm.Reply(std::string("=\x01", 2), "load done: 2 records\r\n>", 1);
  transfer::Download(transfers, nullptr, '=');
  pc::Delay(10);
  BoardSays("h\r\nWardenflow help\r\n>");
  EXPECT_EQ(vpc::TerminalText(), (Lines{">h", "Wardenflow helpcords", ">"}));
  EXPECT_EQ(Transcript(), (Lines{">d", "load done: 2 records", ">h", "Wardenflow help", ">"}));
}

TEST_F(CommandTranscriptTest, BurnWithItsCursorReturn) {
  BoardSays(">");
  vpc::WriteFile("burn.hex", ":0A\n:0B\n");
  vm.stdin_text = "burn\n";
  // '+' after each ':' and after every second character that follows it.
  vm.on_send = [this, count = -1](uint8_t byte) mutable {
    if (byte == ':') count = 0;
    if (count < 0) return;
    if (byte != ':' && ++count % 2 != 0) return;
    vm.Arrive("+", vm.now + 1);
  };
  transfer::BurnEEPROM(transfers);
  BoardSays("h\r\n>");
  EXPECT_EQ(vpc::TerminalText(), (Lines{">h", ">:)", "(:)"}));
  EXPECT_EQ(Transcript(), (Lines{">", "(:)", "(:)h", ">"}));
}

// A refused entry is asked again on the same row of the window; in the transcript every entry
// stays, each after the line end that Enter echoed (which keeps the column).
TEST_F(CommandTranscriptTest, ByteEntry) {
  BoardSays(">");
  vm.stdin_is_terminal = true;
  vm.Type("zz\n41\n");
  transfer::SendByte(link);
  BoardSays("\r\n>");
  EXPECT_EQ(vpc::TerminalText(), (Lines{">", "Byte in HEX : 41", "", ">"}));
  EXPECT_EQ(Transcript(),
            (Lines{">", "Byte in HEX : zz", "                Byte in HEX : 41", "", ">"}));
}

TEST_F(CommandTranscriptTest, OnlyTheTerminalWindowIsTranscribed) {
  pc::Window(1, screen.PromptRow(), 80, screen.PromptRow());
  pc::CPuts("on the prompt line");
  pc::Window(1, screen.TerminalTop(), 80, screen.TerminalBottom());
  pc::CPuts("in the window");
  EXPECT_EQ(Transcript(), Lines{"in the window"});
}

// The console's tap and the machine's shift hook reach the screen that set them and let go of it
// when it goes, and only then: a screen that goes leaves another's hooks in place. Each case
// writes a line and holds Alt through a pause once the passing screen is gone, then looks at what
// the screen still standing saw.
TEST(ScreenHooks, ReachTheScreenThatSetThemUntilItGoes) {
  enum class Passing { kSetsNothing, kSetsThemFirst, kSetsThemLast };
  struct Case {
    const char* name;
    Passing passing;
    Lines kept_lines;  // what the kept screen's transcript holds
    bool alt_legend;   // the Alt legend came up during the pause
  };
  const Case cases[] = {
      {"PassingScreenSetsNothing", Passing::kSetsNothing, {"written"}, true},
      {"PassingScreenSetsThemFirst", Passing::kSetsThemFirst, {"written"}, true},
      // The hooks were the passing screen's: nothing reaches the kept one, nothing reaches the
      // one that went.
      {"PassingScreenSetsThemLast", Passing::kSetsThemLast, {""}, false},
  };
  const auto draw_and_hook = [](screen::Screen& screen) {
    screen.Draw();
    screen.HookShiftState();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    vpc::VirtualMachine vm;
    screen::Screen kept;
    {
      screen::Screen passing;
      if (c.passing == Passing::kSetsThemFirst) draw_and_hook(passing);
      draw_and_hook(kept);
      if (c.passing == Passing::kSetsThemLast) draw_and_hook(passing);
    }
    pc::CPuts("written");
    vm.AltAt(vm.now + 5, true);
    pc::Delay(10);
    EXPECT_EQ(AllLines(kept.Transcript()), c.kept_lines);
    EXPECT_EQ(vpc::Trimmed(vpc::ScreenRow(kept.LegendRow())),
              vpc::Trimmed(c.alt_legend ? screen::kLegendAlt : screen::kLegendPlain));
  }
}

}  // namespace
