// Ways out other than Alt+Q: a vanished device, a closed terminal, SIGTERM, SIGHUP and a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// The device vanishes under the running program: one line in the window says so, the program
// stays responsive and idle, and Alt+Q leaves as usual.
TEST(ExitTest, LostDeviceIsReportedOnceAndTheProgramGoesOn) {
  TempDir dir;
  Session session(Terminal(UnderSim({"--vanish-after", "1500"}), dir.Path()));
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();
  ASSERT_TRUE(session.WaitForText(0, " lost")) << session.Screen();
  const pid_t program = session.ProgramPid("tolvane");
  ASSERT_GT(program, 0);

  // Keys for a board that is no longer there go nowhere, and add no further report.
  session.Send("abc");
  session.Pump(300);
  const double before = support::ProcessCpuMs(program);
  session.Pump(1000);
  const double used = support::ProcessCpuMs(program) - before;
  // An idle program uses next to no processor time; a loop spinning on the dead line would use
  // all of the second.
  EXPECT_LT(used, 200) << "milliseconds of CPU in one idle second";
  EXPECT_EQ(Count(session.Screen(), " lost"), 1u) << session.Screen();
  int lost_row = 0;
  for (int row = 3; row <= 23; ++row) {
    if (session.Row(row).find(" lost") != std::string::npos) lost_row = row;
  }
  EXPECT_NE(lost_row, 0) << "the report is not in the window";

  // Everything else keeps working.
  session.Send(kF5);
  ExpectScreen(session, [&] {
    EXPECT_EQ(Count(session.Screen(), " lost"), 0u);
    EXPECT_EQ(Trimmed(session.Row(25)), kPlainLegend);
  });
  QuitAndExpectRestored(session);
}

// The terminal window closed under the running program: it ends by itself.
TEST(ExitTest, ClosedTerminalEndsTheProgram) {
  TempDir dir;
  Session session(Terminal(UnderSim({}), dir.Path()));
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();
  session.CloseTerminal();
  EXPECT_TRUE(session.WaitExit()) << "still running after its terminal went away";
}

enum class Moment { kHelpScreen, kMainLoop, kBootstrapKeyWait, kBurning };

struct SignalCase {
  const char* name;
  int signal;
  Moment moment;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

// A request to end from outside, wherever the program waits, puts the terminal back before the
// program ends, and the session log holds what the window showed, also the lines gathered for
// their write.
TEST_P(SignalTest, RestoresTheTerminal) {
  const SignalCase& c = GetParam();
  TempDir dir;
  dir.CopyDemo("sample.hex");
  Session session(Terminal(UnderSim({}, {"--log=session.log"}), dir.Path()));
  if (c.moment == Moment::kHelpScreen) {
    ASSERT_TRUE(session.WaitForText(0, kHelpPrompt)) << session.Screen();
  } else {
    ASSERT_TRUE(PassHelpScreen(session));
    ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();
  }
  if (c.moment == Moment::kBootstrapKeyWait) {
    session.Send(kF2);
    ASSERT_TRUE(session.WaitForText(0, "Then Press Any Key to Continue...")) << session.Screen();
  } else if (c.moment == Moment::kBurning) {
    session.Send(kAltF3);
    ASSERT_TRUE(session.WaitForText(24, "Type EEPROM filename[.hex] : ")) << session.Screen();
    session.Send("sample");
    session.Send(kEnter);
    ASSERT_TRUE(session.WaitForText(0, "(:)")) << session.Screen();
  }
  const pid_t program = session.ProgramPid("tolvane");
  ASSERT_GT(program, 0);
  std::vector<std::string> shown;
  if (c.moment != Moment::kHelpScreen) {
    for (int row = 3; row <= 23; ++row) {
      const std::string text = Trimmed(session.Row(row));
      if (!text.empty()) shown.push_back(text);
    }
  }
  ASSERT_EQ(kill(program, c.signal), 0);
  ASSERT_TRUE(session.WaitExit()) << "still running after signal " << c.signal;
  // The simulator ends with the program's status: 128 + the signal, by exit or by the signal.
  EXPECT_TRUE(WIFEXITED(session.ExitStatus()) &&
              WEXITSTATUS(session.ExitStatus()) == 128 + c.signal)
      << "wait status " << session.ExitStatus();
  ExpectTerminalRestored(session);
  const std::string log = ReadFile(dir.File("session.log"));
  EXPECT_EQ(log.rfind("TOLVANE session log, ", 0), 0u) << log;
  // A crash leaves the ended lines; the line being written ends with the orderly end alone.
  if (c.signal == SIGSEGV && !shown.empty()) shown.pop_back();
  // A row may show the start of a line that went on before the signal.
  for (const std::string& text : shown) EXPECT_NE(log.find(text), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalTest,
    ::testing::Values(SignalCase{"SigtermAtTheHelpScreen", SIGTERM, Moment::kHelpScreen},
                      SignalCase{"SigtermInTheMainLoop", SIGTERM, Moment::kMainLoop},
                      SignalCase{"SighupInTheMainLoop", SIGHUP, Moment::kMainLoop},
                      // The orderly end, then the core dump SIGQUIT asks for.
                      SignalCase{"SigquitWhileBurning", SIGQUIT, Moment::kBurning},
                      // A crash: the way out that cannot end the program the orderly way.
                      SignalCase{"SigsegvInTheMainLoop", SIGSEGV, Moment::kMainLoop},
                      SignalCase{"SigtermAtTheBootstrapKeyWait", SIGTERM,
                                 Moment::kBootstrapKeyWait},
                      SignalCase{"SighupWhileBurning", SIGHUP, Moment::kBurning}),
    [](const ::testing::TestParamInfo<SignalCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace e2e
