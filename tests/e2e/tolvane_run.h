// Starting TOLVANE under the simulated board, passing its help screen, checking its end.
#pragma once

#include <string>
#include <vector>

#include "session.h"

namespace e2e {

// What the user sees on the main screen.
inline constexpr char kTitle[] = "TOLVANE V2.0 - GANTRYBOX Bootstrap and EEPROM Utility";
inline constexpr char kPlainLegend[] =
    "F2-BootOnly F3-Boot&Mon   F4-Download    F5-ClearWindow   (press ALT for more)";
inline constexpr char kAltLegend[] = "ALT+ Q-Quit F3-BurnEEPROM F4-EraseEEPROM F5-SendByte";
inline constexpr char kHelpPrompt[] = "Press any key to continue...";
// The first line of the resident monitor's answer to "h".
inline constexpr char kMonitorHelp[] = "Wardenflow V2.0 commands";

// The command that runs `gantrybox-sim [sim_options] -- tolvane [tolvane_args]`.
std::vector<std::string> UnderSim(const std::vector<std::string>& sim_options,
                                  const std::vector<std::string>& tolvane_args = {});

// Options for a session of `command` in a `rows` x `cols` terminal with `cwd` as its directory.
SessionOptions Terminal(std::vector<std::string> command, const std::string& cwd, int rows = 25,
                        int cols = 80);

// Waits for the help screen, presses a key (`key` as the terminal sends it) and waits for the main
// screen's title. Returns false (with a test failure) when either does not come.
bool PassHelpScreen(Session& session, const char* key = " ");

// Waits for `prompt` on the prompt line, types `name`, sees it echoed there, and presses Enter.
void AnswerPrompt(Session& session, const std::string& prompt, const std::string& name);

// Presses Alt+Q (or sends `quit_keys`) and checks the orderly end: exit status 0, the alternate
// screen left, the terminal's line modes as they were before the program.
void QuitAndExpectRestored(Session& session, const char* quit_keys = kAltQ);

// Checks after the program ended: the alternate screen left and the terminal's line modes back.
void ExpectTerminalRestored(const Session& session);

// A row as it would read with trailing blanks removed; with blanks at both ends removed.
std::string Trimmed(const std::string& row);
std::string Stripped(const std::string& row);

}  // namespace e2e
