// Starting TOLVANE under the simulated board, passing its help screen, and the checks of its end.
#include "tolvane_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

namespace e2e {

// UnderSim({}, {"/v"}) yields SIM_BIN, "--", TOLVANE_BIN, "/v": the order matters, since "--"
// divides the simulator's own options from the command it runs.
std::vector<std::string> UnderSim(const std::vector<std::string>& sim_options,
                                  const std::vector<std::string>& tolvane_args) {
  std::vector<std::string> command = {SIM_BIN};
  command.insert(command.end(), sim_options.begin(), sim_options.end());
  command.push_back("--");
  command.push_back(TOLVANE_BIN);
  command.insert(command.end(), tolvane_args.begin(), tolvane_args.end());
  return command;
}

// Sets only command, directory and size; callers add environment or redirections to the result
// before they build the Session.
SessionOptions Terminal(std::vector<std::string> command, const std::string& cwd, int rows,
                        int cols) {
  SessionOptions options;
  options.argv = std::move(command);
  options.cwd = cwd;
  options.rows = rows;
  options.cols = cols;
  return options;
}

void AnswerPrompt(Session& session, const std::string& prompt, const std::string& name) {
  // Row 24 is the prompt line of the 25-line layout only, so this does not suit a 50-line screen.
  // A failed ASSERT leaves just this function, and the caller runs on.
  ASSERT_TRUE(session.WaitForText(24, prompt)) << session.Screen();
  session.Send(name);
  // Enter is held back until the whole name is echoed, so a lost key fails here and not in a later
  // step.
  ASSERT_TRUE(session.WaitForText(24, prompt + name)) << session.Row(24);
  session.Send(kEnter);
}

bool PassHelpScreen(Session& session, const char* key) {
  if (!session.WaitForText(0, kHelpPrompt)) {
    // ADD_FAILURE with a return, because gtest's ASSERT macros need a void function; callers wrap
    // the result in ASSERT_TRUE to stop.
    ADD_FAILURE() << "no help screen; the terminal shows:\n" << session.Screen();
    return false;
  }
  session.Send(key);
  if (!session.WaitForText(1, kTitle)) {
    ADD_FAILURE() << "no main screen after a key; the terminal shows:\n" << session.Screen();
    return false;
  }
  return true;
}

bool WaitForMonitorPrompt(Session& session) {
  const bool answered = session.WaitForText(0, kMonitorHelp) && session.PumpUntil([&] {
    // Rows 3 to 23 are the window of the 25-line layout. The trimmed row must equal ">", so a
    // prompt with an echoed command after it, such as ">x", does not count.
    for (int row = 3; row <= 23; ++row) {
      if (Trimmed(session.Row(row)) == ">") return true;
    }
    return false;
  });
  if (!answered) ADD_FAILURE() << "no monitor prompt; the terminal shows:\n" << session.Screen();
  return answered;
}

void ExpectTerminalRestored(const Session& session) {
  EXPECT_FALSE(session.AltScreen()) << "the alternate screen is still shown";
  const tcflag_t kLineModes = ICANON | ECHO | ISIG;
  // Only the masked bits are compared; a change in another local flag goes unnoticed.
  EXPECT_EQ(session.TermiosNow().c_lflag & kLineModes, session.TermiosBefore().c_lflag & kLineModes)
      << "the terminal's line modes were not put back";
  EXPECT_EQ(session.TermiosNow().c_iflag & ICRNL, session.TermiosBefore().c_iflag & ICRNL);
  EXPECT_EQ(session.TermiosNow().c_oflag & OPOST, session.TermiosBefore().c_oflag & OPOST);
}

void QuitAndExpectRestored(Session& session, const char* quit_keys) {
  session.Send(quit_keys);
  ASSERT_TRUE(session.WaitExit()) << "still running after Alt+Q; the terminal shows:\n"
                                  << session.Screen();
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first and death
  // by a signal fails too.
  EXPECT_TRUE(WIFEXITED(session.ExitStatus()) && WEXITSTATUS(session.ExitStatus()) == 0)
      << "wait status " << session.ExitStatus();
  // The screen's last bytes may come after the end (wine's console): they are waited for.
  ExpectScreen(session, [&] { ExpectTerminalRestored(session); });
}

std::string Trimmed(const std::string& row) {
  // An empty or all-blank row gives npos. Otherwise "ab  " gives end 1 and a length of 2.
  const size_t end = row.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : row.substr(0, end + 1);
}

std::string RowWith(const Session& session, std::string_view text) {
  for (int row = 1; row <= 25; ++row) {
    const std::string line = session.Row(row);
    if (line.find(text) != std::string::npos) return Trimmed(line);
  }
  return "";
}

std::string Stripped(const std::string& row) {
  const std::string trimmed = Trimmed(row);
  const size_t start = trimmed.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : trimmed.substr(start);
}

std::string Bytes(const std::vector<uint8_t>& image) {
  // Built from the iterator range, so zero bytes are kept.
  return std::string(image.begin(), image.end());
}

std::string FirstDifference(const std::string& actual, const std::string& expected) {
  // Stops at the shorter length: when one input is a prefix of the other, the text after the loop
  // is returned. Equal inputs get it too, so call this only after a mismatch.
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    if (actual[i] != expected[i]) {
      char text[64];
      // Five hex digits reach 0xFFFFF, the last address of the 1 << 20 byte memory. Without the
      // casts a signed char of 0xFF would print as 0xFFFFFFFF.
      std::snprintf(text, sizeof text, "first difference at 0x%05zX: 0x%02X, expected 0x%02X", i,
                    static_cast<uint8_t>(actual[i]), static_cast<uint8_t>(expected[i]));
      return text;
    }
  }
  return "sizes differ";
}

}  // namespace e2e
