// The screen of a session: its regions (title, terminal window, prompt line, legend), their
// colours, the legend that follows the Alt key, the redraw and the refit, the transcript of the
// terminal window and the history view over it; the small keyboard and speaker operations beside
// it.
#pragma once

#include <cstdint>
#include <memory>

#include "screen/history_view.h"
#include "screen/transcript.h"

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

// Rows of the regions (1-based screen rows) on a screen of `lines` lines.
inline constexpr int kTitleGapRow = 2;  // the blank row between the title and the terminal window
inline constexpr int kTerminalTop = 3;
constexpr int TerminalBottomOf(int lines) {
  return lines - 2;
}
constexpr int PromptRowOf(int lines) {
  return lines - 1;
}
constexpr int LegendRowOf(int lines) {
  return lines;
}

// The screen one session draws: made with the session, told its colours and text mode when the
// session settles its settings (fixed from then on), laid out for the display each time it is
// drawn. It keeps the transcript of its terminal window and the history view over it.
class Screen {
 public:
  Screen();
  // The console's tap and the machine's shift hook let go of a screen that goes.
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The colours (false: the monochrome display) and the 43/50-line mode the screen draws with.
  void Settle(bool color, bool tall);
  bool Color() const { return color_; }

  // The screen's line count: 25 until it is drawn, then what the console gave.
  int Lines() const { return lines_; }
  int TerminalTop() const { return kTerminalTop; }
  int TerminalBottom() const { return TerminalBottomOf(lines_); }
  int PromptRow() const { return PromptRowOf(lines_); }
  int LegendRow() const { return LegendRowOf(lines_); }

  void Draw();
  // Lays the screen out again for the display's size, as Draw does, but with the terminal window
  // showing the transcript's latest lines and the cursor where the output goes on.
  void Refit();
  // Tells the display which rows to leave out first when it has fewer rows than the screen.
  void MarkRowsToLeaveOut() const;
  void DrawLegend(LegendMode mode) const;
  // The legend the main loop last put up for the Alt key (a dialogue may cover it with the plain
  // one for a while without changing it).
  LegendMode ShownLegend() const { return shown_legend_; }
  void NoteLegendShown(LegendMode mode) { shown_legend_ = mode; }
  void PollAltLegend();
  // PollAltLegend wherever the program waits: the window, the cursor and the colours of what the
  // program is doing stay as they are.
  void FollowAltKey();
  // Makes the machine call FollowAltKey whenever the shift state changes.
  void HookShiftState();
  // True when the legend shown matches the Alt key: the main loop has nothing to redraw.
  bool LegendMatchesAlt() const;

  // Every character written into the terminal window goes to the transcript.
  screen::Transcript& Transcript() { return *transcript_; }
  const screen::Transcript& Transcript() const { return *transcript_; }
  // The history view over the terminal window (PgUp, Home).
  HistoryView& History() { return history_; }

 private:
  void SetBarColours() const;
  void SetTerminalColours() const;
  void SetTextMode() const;
  void TapTerminalWindow();

  bool color_ = true;
  bool tall_ = true;
  // The legend the main loop put up for the Alt key.
  LegendMode shown_legend_ = LegendMode::kPlain;
  // The screen's line count, from the console once the screen is drawn.
  int lines_ = 25;
  // Kept off the stack: about 800 KB of lines.
  std::unique_ptr<screen::Transcript> transcript_;
  HistoryView history_{*this};
};

// The screen put back as the user's terminal had it.
void RestoreScreen();
void Beep();
void FlushKeys();
void WaitKey();
bool AltHeld();

}  // namespace screen
