// Starting TOLVANE under the simulated board, passing its help screen, checking its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// The help screen below the report, from its first line to the key prompt (trailing blanks off).
inline const std::vector<std::string> kHelpRows = {
    "To configure TOLVANE, use the following command line options",
    "",
    "Parameter  Description                 Choices                Default",
    "---------  -------------------         -----------------      -------",
    "/c=n       Com Port                    n=1 or n=2                 2",
    "/b=nnnn    Baud Rate                                           9600",
    "/d=n       Number of Data Bits         n=7 or n=8;                8",
    "/s=n       Number of Stop Bits         n=1 or n=2;                1",
    "/p=n       Parity                      n=0 (  No Parity)",
    "                                       n=1 ( Odd Parity)",
    "                                       n=2 (Even Parity)          0",
    "/l         Monochrome Display Mode                             Color",
    "/v         CGA 25 lines                                        43/50 Lines",
    "",
    "For example, to select color display at 4800 BAUD on COM1, type",
    "   TOLVANE  /b=4800 /c=1",
    "",
    "Press any key to continue...",
};

// The command that runs `gantrybox-sim [sim_options] -- tolvane [tolvane_args]`.
std::vector<std::string> UnderSim(const std::vector<std::string>& sim_options,
                                  const std::vector<std::string>& tolvane_args = {});

// Options for a session of `command` in a `rows` x `cols` terminal with `cwd` as its directory.
SessionOptions Terminal(std::vector<std::string> command, const std::string& cwd, int rows = 25,
                        int cols = 80);

// Waits for the help screen, presses a key (`key` as the terminal sends it) and waits for the main
// screen's title. Returns false (with a test failure) when either does not come.
bool PassHelpScreen(Session& session, const char* key = " ");

// Waits until the monitor has answered its help command in full, ending with its prompt alone on
// a row of the terminal window: what the board sends after that belongs to the next command.
// Returns false (with a test failure showing the screen) when it does not come.
bool WaitForMonitorPrompt(Session& session);

// Waits for `prompt` on the prompt line, types `name`, sees it echoed there, and presses Enter.
void AnswerPrompt(Session& session, const std::string& prompt, const std::string& name);

// Presses Alt+Q (or sends `quit_keys`) and checks the orderly end: exit status 0, the alternate
// screen left, the terminal's line modes as they were before the program.
void QuitAndExpectRestored(Session& session, const char* quit_keys = kAltQ);

// Checks after the program ended: the alternate screen left and the terminal's line modes back.
void ExpectTerminalRestored(const Session& session);

// The first of the 25 rows of an 80x25 screen that holds `text`, trailing blanks removed; empty
// when none does.
std::string RowWith(const Session& session, std::string_view text);

// A row as it would read with trailing blanks removed; with blanks at both ends removed.
std::string Trimmed(const std::string& row);
std::string Stripped(const std::string& row);

// The sizes of the simulated board's memory and EEPROM, as its dumps hold them.
inline constexpr size_t kMemorySize = 1 << 20;
inline constexpr size_t kEepromSize = 1 << 16;

// A memory image as bytes, for comparing with a dump of the board's memory or EEPROM.
std::string Bytes(const std::vector<uint8_t>& image);
// The first address where `actual` differs from `expected`, for a readable failure.
std::string FirstDifference(const std::string& actual, const std::string& expected);

}  // namespace e2e
