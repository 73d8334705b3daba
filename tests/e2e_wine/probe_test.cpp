// The harness itself, with a small Windows console program: wine's console in the terminal, COM1
// reaching the simulated board through the prefix's link, and the key records wine makes of the
// keys an xterm sends.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../e2e/tolvane_run.h"
#include "wine_run.h"

namespace wine {
namespace {

constexpr int kProbeStatus = 7;  // the probe's exit status after Esc

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef PROBE_EXE
    GTEST_SKIP() << "no mingw-w64 cross compiler: the probe is not built";
#endif
  }

  void Start(std::vector<std::string> args = {}) {
#ifdef PROBE_EXE
    run_ = std::make_unique<WineRun>(RunOptions{PROBE_EXE, std::move(args), {}, dir_.Path()});
#endif
  }
  e2e::Session& Terminal() {
    return run_->Terminal();
  }

  // Esc ends the probe: its status, and the terminal's modes as they were before wine.
  void EndWithEsc() {
    Terminal().Send("\x1b");
    ASSERT_TRUE(Terminal().WaitExit()) << Terminal().Screen();
    EXPECT_TRUE(WIFEXITED(Terminal().ExitStatus()) &&
                WEXITSTATUS(Terminal().ExitStatus()) == kProbeStatus)
        << "wait status " << Terminal().ExitStatus();
    e2e::ExpectScreen(Terminal(), [&] { e2e::ExpectTerminalRestored(Terminal()); });
  }

  e2e::TempDir dir_;
  std::unique_ptr<WineRun> run_;
};

// A row of cells written through the console's cell API shows in the terminal, in its colours.
TEST_F(ProbeTest, CellsReachTheTerminal) {
  Start();
  ASSERT_TRUE(Terminal().WaitForText(1, "wine probe ready", kStartPatienceMs))
      << Terminal().Screen();
  e2e::ExpectScreen(Terminal(), [&] {
    EXPECT_EQ(e2e::Trimmed(Terminal().Row(1)), "wine probe ready");
    EXPECT_EQ(Terminal().Colors(1, 1).bg, "idx:4") << "blue background";
    EXPECT_EQ(Terminal().Colors(1, 80).bg, "idx:4") << "the row's last cell";
  });
  ASSERT_TRUE(Terminal().WaitForText(2, "keys:"));
  EndWithEsc();
}

// COM1 is the board: the monitor's answer to "h" comes back through the link the registry names.
TEST_F(ProbeTest, Com1IsTheSimulatedBoard) {
  Start({"h"});
  ASSERT_TRUE(Terminal().WaitForText(0, std::string("com: ") + e2e::kMonitorHelp, kStartPatienceMs))
      << Terminal().Screen();
  ASSERT_TRUE(Terminal().WaitForText(0, "keys:")) << Terminal().Screen();
  EXPECT_NE(Terminal().Screen().find("com: >"), std::string::npos) << "the monitor's prompt";
  EndWithEsc();
}

// What wine's console makes of the keys as an xterm sends them: the records, in order, with the
// virtual key, scan code, character and modifier state (0x0002 left Alt).
TEST_F(ProbeTest, XtermKeysBecomeKeyRecords) {
  struct Case {
    const char* name;
    const char* keys;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"letter",
       "a",
       {"down vk=41 scan=1E ch=0061 state=0000", "up vk=41 scan=1E ch=0061 state=0000"}},
      {"F3",
       e2e::kF3,
       {"down vk=72 scan=3D ch=0000 state=0000", "up vk=72 scan=3D ch=0000 state=0000"}},
      {"F4",
       e2e::kF4,
       {"down vk=73 scan=3E ch=0000 state=0000", "up vk=73 scan=3E ch=0000 state=0000"}},
      {"Alt+F3",
       e2e::kAltF3,
       {"down vk=12 scan=38 ch=0000 state=0002", "down vk=72 scan=3D ch=0000 state=0002",
        "up vk=72 scan=3D ch=0000 state=0002", "up vk=12 scan=38 ch=0000 state=0000"}},
      {"Alt+Q",
       e2e::kAltQ,
       {"down vk=12 scan=38 ch=0000 state=0002", "down vk=51 scan=10 ch=0071 state=0002",
        "up vk=51 scan=10 ch=0071 state=0002", "up vk=12 scan=38 ch=0000 state=0000"}},
      {"Enter",
       e2e::kEnter,
       {"down vk=0D scan=1C ch=000D state=0000", "up vk=0D scan=1C ch=000D state=0000"}},
  };
  Start();
  ASSERT_TRUE(Terminal().WaitForText(2, "keys:", kStartPatienceMs)) << Terminal().Screen();
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal().Send(c.keys);
    for (const std::string& record : c.records) {
      const std::string line = "#" + std::to_string(++number) + " " + record;
      EXPECT_TRUE(Terminal().WaitForText(0, line)) << "no \"" << line << "\":\n"
                                                   << Terminal().Screen();
    }
  }
  EndWithEsc();
}

}  // namespace
}  // namespace wine
