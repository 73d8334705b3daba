// The screen regions (title, terminal window, prompt line, legend), their colours, the legend that
// follows the Alt key, the redraw and the restore; the small keyboard and speaker operations.
#pragma once

#include <cstdint>

namespace screen {

// Which legend the bottom row shows.
enum class LegendMode : uint8_t { kPlain, kAlt };

// Texts drawn on the screen.
inline constexpr char kTitle[] = "TOLVANE V2.0 - GANTRYBOX Bootstrap and EEPROM Utility";
inline constexpr char kLegendPlain[] =
    "F2-BootOnly F3-Boot&Mon   F4-Download    F5-ClearWindow   (press ALT for more)";
inline constexpr char kLegendAlt[] =
    "ALT+ Q-Quit F3-BurnEEPROM F4-EraseEEPROM F5-SendByte                          ";

// PC colour numbers used by the program.
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kLightGrey = 7;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;

// Rows of the regions for the current line count (1-based screen rows).
inline constexpr int kTitleGapRow = 2;  // the blank row between the title and the terminal window
int TerminalTop();
int TerminalBottom();
int PromptRow();
int LegendRow();
// The screen's line count: 25 until it is drawn, then what the console gave.
int Lines();

void DrawScreen();
// Lays the screen out again for the display's size, as DrawScreen does, but with the terminal
// window showing the transcript's latest lines and the cursor where the output goes on.
void RefitScreen();
// Tells the display which rows to leave out first when it has fewer rows than the screen.
void MarkRowsToLeaveOut();
void DrawLegend(LegendMode mode);
// The legend the main loop last put up for the Alt key (a dialogue may cover it with the plain
// one for a while without changing it).
LegendMode ShownLegend();
void NoteLegendShown(LegendMode mode);
void PollAltLegend();
// PollAltLegend wherever the program waits (the machine's shift hook): the window, the cursor and
// the colours of what the program is doing stay as they are.
void FollowAltKey();
void RestoreScreen();
void Beep();
void FlushKeys();
void WaitKey();
bool AltHeld();

// True when the legend shown matches the Alt key: the main loop has nothing to redraw.
bool LegendMatchesAlt();

// Forgets the legend shown, the transcript and its sink, and closes the history view (a test
// starting over).
void Reset();

}  // namespace screen
