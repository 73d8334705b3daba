// Start-up options: parsing, the report, the line parameter byte and the help screen.
#include "frame/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/session.h"
#include "program/settings.h"
#include "virtual_machine.h"

namespace {

// What one start-up leaves behind for the checks: the text between the banner and the help screen,
// and a copy of the settings, taken so that it outlives the session and machine local to Parse.
struct Parsed {
  std::string out;
  program::Settings s;
};

// Runs a whole start-up on a fresh machine, with args as the words after the program name. The
// banner is checked here once for all callers, then cut off.
Parsed Parse(const std::vector<std::string>& args) {
  vpc::VirtualMachine vm;
  // Redirected output collects in stdout_text instead of on the screen, so the report can be
  // compared as one string.
  vm.stdout_is_terminal = false;
  // The help screen ends by waiting for a key; with none queued the wait would throw Stalled.
  vm.Key(vpc::CharKey('x'));
  // Parse runs many times in one process, so each run must start from reset program state.
  vpc::ResetProgramState();
  std::vector<const char*> argv{"tolvane"};
  // Only pointers are stored: the strings belong to args, which outlives this call.
  for (const std::string& a : args) argv.push_back(a.c_str());
  frame::Session session(frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data()), vm);
  frame::ParseOptions(session);
  const std::string banner = std::string("TOLVANE V2.2 ") + program::kMakerNotice +
                             "\nFor Hardware-Specific Applications\n";
  EXPECT_EQ(vm.stdout_text.substr(0, banner.size()), banner);
  std::string rest = vm.stdout_text.substr(banner.size());
  // Cut the help screen off: the report ends with its blank lines.
  const size_t help = rest.find("To configure TOLVANE");
  // If the help is missing, help is npos and the substr below keeps the whole text, so a failing
  // check can still show it.
  EXPECT_NE(help, std::string::npos);
  return {rest.substr(0, help), session.Settings()};
}

constexpr char kDefaultReport[] =
    "Currently Selected Options: \n Serial Port 2  Color display,  EGA43/VGA50 line mode\n"
    " 8 Data Bits,  1 Stop Bit,  No Parity,  9600 Baud\n\n\n";

TEST(Options, DefaultsGiveTheDefaultReport) {
  const Parsed p = Parse({});
  EXPECT_EQ(p.out, kDefaultReport);
  // The byte packs the rate in bits 7-5, parity in 4-3, stop bits in 2 and length in 1-0. 9600 is
  // 111, no parity 00, one stop bit 0, eight data bits 11: 1110 0011, or 0xE3.
  EXPECT_EQ(p.s.LineParamByte, 0xE3);
  EXPECT_EQ(p.s.port, 2);
  EXPECT_TRUE(p.s.color);
  EXPECT_TRUE(p.s.tall);
}

TEST(Options, LineParamByteAndPort) {
  struct Case {
    std::vector<std::string> args;
    uint8_t line_param;
    uint8_t port;
  };
  // The second row traces every field: 1200 is 100, even parity 11, two stop bits 1, seven data
  // bits 10, giving 1001 1110, or 0x9E. The large ports match a value cut to eight bits: 257
  // becomes 1 and 258 becomes 2, while 256 becomes 0, which is out of range and falls back to 1,
  // as 12 does. That fallback differs from the start-up port, 2, which a bare /c leaves alone.
  const Case cases[] = {
      {{"/b=4800", "/c=1"}, 0xC3, 1},
      {{"/d=7", "/s=2", "/p=2", "/b=1200"}, 0x9E, 2},
      {{"/p=1"}, 0xEB, 2},
      {{"/p=1", "/p=0"}, 0xEB, 2},  // a value of 0 never changes a setting
      {{"/c"}, 0xE3, 2},
      {{"/c=12x"}, 0xE3, 1},
      {{"/c=257"}, 0xE3, 1},
      {{"/c=258"}, 0xE3, 2},
      {{"/c=256"}, 0xE3, 1},
      {{"/c=1", "/c=2"}, 0xE3, 2},
      {{"/color"}, 0xE3, 2},
      {{"-B9600"}, 0xE3, 2},
      {{"b=110"}, 0x03, 2},
      {{"/baud=300"}, 0x43, 2},
      {{"/b=38400"}, 0xE3, 2},  // reads as negative: unchanged
      {{"/b=500"}, 0xE3, 2},
      {{" -/-/d=7"}, 0xE2, 2},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_EQ(p.s.LineParamByte, c.line_param) << c.args[0];
    EXPECT_EQ(p.s.port, c.port) << c.args[0];
  }
}

TEST(Options, ReportTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string expected_part;
  };
  // Only the first letter picks an option, so /lx acts as /l, and /v ignores its value. The 300
  // baud row pins a blank line holding one space, which the default report does not have.
  const Case cases[] = {
      {{"/c=12x"}, "Error: Serial Port Must be 1 or 2 - default 1 will be used\n"},
      {{"/l"}, " Monocrome display, "},
      {{"/lx"}, " Monocrome display, "},
      {{"/v=43"}, " 25 lines by 80 characters\n"},
      {{"/d=9"}, "Error: Data length must be 7 or 8 - default 8 will be used\n"},
      {{"/s=3"}, "Error: Stop bits must be 1 or 2 - default 1 will be used\n"},
      {{"/p=3"},
       "Error: Parity must be 0 (no parity), 1 (odd parity) or 2 (even parity)\n"
       "       default 0 (no parity) will be used\n"},
      {{"/b=500"},
       "Error: Baud Rate must be 110, 150, 300, 600, 1200, 2400, 4800, or 9600\n"
       "       default 9600 will be used\n"},
      {{"/b=300"}, " 300 Baud\n \n\n"},
      {{"/"}, "Unrecognized Parameter: /\n"},
      {{"-x=5"}, "Unrecognized Parameter: -x=5\n"},
      {{" "}, "Unrecognized Parameter:  \n"},
  };
  for (const Case& c : cases) {
    const Parsed p = Parse(c.args);
    EXPECT_NE(p.out.find(c.expected_part), std::string::npos) << c.args[0] << "\n" << p.out;
  }
  // An argument is echoed whole, however long.
  const std::string long_arg = "/x" + std::string(3000, 'y');
  // 3000 characters would show up any fixed-size buffer that cuts the echo short.
  EXPECT_NE(Parse({long_arg}).out.find("Unrecognized Parameter: " + long_arg + "\n"),
            std::string::npos);
  // Out-of-range values stay stored; only the report and the byte act on them.
  EXPECT_EQ(Parse({"/b=500"}).s.baud, 500);
  // An option without a value is no error: it adds no message and changes nothing.
  EXPECT_EQ(Parse({"/c"}).out, kDefaultReport);
}

// A word is a long option only as "--" and a long name, then its end or '='; every other word,
// "--" words included, is read the DOS way.
TEST(Options, LongOptionsAndDosWordsThatLookAlike) {
  struct Case {
    std::vector<std::string> args;
    const char* log_path;  // null: no log
    bool color;
    int16_t baud;
  };
  // The color column shows how a word was read: taken as a long option, --log leaves color on, but
  // read the DOS way its first letter l turns color off. --b is no long name, so its dashes are
  // skipped and it sets the rate. When --log is repeated, the last path wins.
  const Case cases[] = {
      {{"--log=s.log"}, "s.log", true, 9600},
      {{"--log=s.log", "/l"}, "s.log", false, 9600},
      {{"--logx"}, nullptr, false, 9600},       // the letter L: monochrome
      {{"--LOG=s.log"}, nullptr, false, 9600},  // long names are lower case
      {{"--b=4800"}, nullptr, true, 4800},
      {{"-log=s.log"}, nullptr, false, 9600},  // one dash: the letter L
      {{"--log=a.log", "--log=s.log"}, "s.log", true, 9600},
  };
  vpc::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Parsed p = Parse(c.args);
    // A long option prints nothing of its own.
    if (c.log_path != nullptr && c.color) {
      // The row that adds /l is left out, since its report names the monochrome display.
      EXPECT_EQ(p.out, kDefaultReport);
    }
    if (c.log_path == nullptr) {
      EXPECT_EQ(p.s.log_path, nullptr);
    } else {
      ASSERT_NE(p.s.log_path, nullptr);
      EXPECT_STREQ(p.s.log_path, c.log_path);
    }
    EXPECT_EQ(p.s.color, c.color);
    EXPECT_EQ(p.s.baud, c.baud);
  }
}

TEST(Options, HelpScreenAndKeyWait) {
  // Builds its own machine because Parse cuts off the help and queues just one key.
  vpc::VirtualMachine vm;
  vm.stdout_is_terminal = false;
  vm.Key(vpc::CharKey('a'), 0);  // typed before the help: discarded
  vm.Key(vpc::CharKey('b'));
  vpc::ResetProgramState();
  const char* argv[] = {"tolvane"};
  frame::Session session(frame::ReadCommandLine(1, argv), vm);
  frame::ParseOptions(session);
  const std::string help =
      "To configure TOLVANE, use the following command line options\n\n"
      "Parameter  Description                 Choices                Default\n"
      "---------  -------------------         -----------------      -------\n"
      "/c=n       Com Port                    n=1 or n=2                 2\n"
      "/b=nnnn    Baud Rate                                           9600\n"
      "/d=n       Number of Data Bits         n=7 or n=8;                8\n"
      "/s=n       Number of Stop Bits         n=1 or n=2;                1\n"
      "/p=n       Parity                      n=0 (  No Parity)           \n"
      "                                       n=1 ( Odd Parity)           \n"
      "                                       n=2 (Even Parity)          0\n"
      "/l         Monochrome Display Mode                             Color\n"
      "/v         CGA 25 lines                                        43/50 Lines\n\n"
      "For example, to select color display at 4800 BAUD on COM1, type\n"
      "   TOLVANE  /b=4800 /c=1\n\n"
      "Press any key to continue...";
  // Must stop the test here: with shorter output the unsigned subtraction below would wrap.
  ASSERT_GE(vm.stdout_text.size(), help.size());
  // Comparing the tail also proves that nothing is printed after the key prompt.
  EXPECT_EQ(vm.stdout_text.substr(vm.stdout_text.size() - help.size()), help);
  // Both keys were taken: the early one by the flush, the second by the wait.
  EXPECT_THROW(vm.ReadKey(), vpc::Stalled);
  // With standard output redirected the screen stays blank.
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(vpc::ScreenRow(r), std::string(80, ' '));
}

// Here stdout_is_terminal keeps its initial value, so the text is read back from screen rows. Two
// banner rows, five report rows and eighteen help rows make exactly 25, so the top rows have not
// scrolled away when the checks run.
TEST(Options, ReportOnTheScreenWhenStandardOutputIsTheTerminal) {
  vpc::VirtualMachine vm;
  vm.Key(vpc::CharKey('b'));
  vpc::ResetProgramState();
  const char* argv[] = {"tolvane", "/c=1"};
  frame::Session session(frame::ReadCommandLine(2, argv), vm);
  frame::ParseOptions(session);
  // The maker's notice follows on this row, so the comparison stops after the 13 characters before
  // it.
  EXPECT_EQ(vpc::ScreenRow(1).substr(0, 13), "TOLVANE V2.2 ");
  EXPECT_EQ(vpc::ScreenRow(2).substr(0, 34), "For Hardware-Specific Applications");
  EXPECT_EQ(vpc::ScreenRow(3).substr(0, 28), "Currently Selected Options: ");
  // Port 1 instead of the default 2 shows that /c=1 was applied before the report was printed.
  EXPECT_EQ(vpc::ScreenRow(4).substr(0, 15), " Serial Port 1 ");
}

}  // namespace
