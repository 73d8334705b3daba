// The session log as a reader that follows it (tail -f) sees it while the program runs.
#include <gtest/gtest.h>

#include <string>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

constexpr char kLastHelpLine[] = "  v ADDR       show EEPROM (hex address)\n";

// The board's answer comes as one burst, whose lines after the first are gathered for one write:
// they reach the file while the program waits for nothing else, with no key and no end to push
// them, in the order the window shows them.
TEST(SessionLogTest, FollowsTheWindowWhileTheProgramIdles) {
  TempDir dir;
  Session session(Terminal(UnderSim({}, {"--log=session.log"}), dir.Path()));
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();
  const std::string path = dir.File("session.log");
  ASSERT_TRUE(session.PumpUntil([&] {
    return ReadFile(path).find(kLastHelpLine) != std::string::npos;
  })) << "the log holds:\n"
      << ReadFile(path);
  // Asked again: the second answer follows the first.
  session.Send("h");
  session.Send(kEnter);
  const auto second = [&] {
    const std::string log = ReadFile(path);
    return log.find(kLastHelpLine, log.find(kLastHelpLine) + 1) != std::string::npos;
  };
  ASSERT_TRUE(session.PumpUntil(second)) << "the log holds:\n" << ReadFile(path);
  const std::string log = ReadFile(path);
  EXPECT_LT(log.find(kMonitorHelp), log.find(kLastHelpLine));
  EXPECT_LT(log.find(kLastHelpLine), log.rfind(kMonitorHelp));
  QuitAndExpectRestored(session);
}

}  // namespace
}  // namespace e2e
