// The session's screen: regions, legend, redraw, refit and the transcript's tap; Beep, FlushKeys,
// WaitKey and AltHeld.
#include "screen/screen.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "pc/pc.h"
#include "screen/transcript.h"

namespace screen {

Screen::Screen() : transcript_(std::make_unique<screen::Transcript>()) {}

Screen::~Screen() {
  pc::TheConsole().DropPutTap(this);
  pc::DropShiftHook(this);
}

void Screen::Settle(bool color, bool tall) {
  color_ = color;
  tall_ = tall;
}

void Screen::SetBarColours() const {
  if (color_) {
    pc::TextBackground(kLightGrey);
    pc::TextColor(kYellow);
  } else {
    pc::TextBackground(kWhite);  // only the low three bits count: light grey
    pc::TextColor(kBlack);
  }
}

void Screen::SetTerminalColours() const {
  pc::TextBackground(color_ ? kBlue : kBlack);
  pc::TextColor(kWhite);
}

// The text mode, with the line count taken afresh from the display: the tall request goes back to
// 25-line colour text first, so that the 8x8 font is loaded anew for what the display can show
// now (a terminal made taller or shorter since the last redraw). Mode 2 always has 25 lines.
void Screen::SetTextMode() const {
  if (tall_) {
    pc::TextMode(pc::TextModeId::kCo80);
    pc::TextMode(pc::TextModeId::kTall);
  } else {
    pc::TextMode(pc::TextModeId::kBw80);
  }
}

// The console tells the transcript of every character written while the terminal window is the
// current window.
void Screen::TapTerminalWindow() {
  pc::TheConsole().SetPutTap(
      [this](const char* text, size_t n, int window_top, int window_bottom) {
        if (window_top == TerminalTop() && window_bottom == TerminalBottom()) {
          transcript_->Write({text, n});
        }
      },
      this);
}

void Screen::MarkRowsToLeaveOut() const {
  // On a display with fewer rows the blank gap under the title goes first, then the terminal
  // window from its top; the prompt line and the legend stay in view longest.
  pc::ClearRowDrops();
  pc::SetRowDrop(kTitleGapRow, pc::RowDrop::kFirstWhenBlank);
  pc::SetRowDrop(PromptRow(), pc::RowDrop::kLast);
  pc::SetRowDrop(LegendRow(), pc::RowDrop::kLast);
}

void Screen::Draw() {
  TapTerminalWindow();
  SetTextMode();
  lines_ = pc::ScreenHeight();
  MarkRowsToLeaveOut();
  pc::TextBackground(color_ ? kBlue : kBlack);
  pc::ClrScr();
  pc::Window(1, 1, 80, 1);
  SetBarColours();
  pc::ClrScr();
  pc::GotoXY(17, 1);
  pc::CPuts(kTitle);
  DrawLegend(LegendMode::kPlain);
  pc::GotoXY(1, 1);
}

void Screen::Refit() {
  Draw();
  if (shown_legend_ == LegendMode::kAlt) DrawLegend(LegendMode::kAlt);
  // The window's rows as the transcript has them: the lines up to the one being written, the
  // latest at the bottom once there are more than the window holds. They keep the window's
  // colours (the transcript keeps text only) and are not written again into the transcript.
  const screen::Transcript& transcript = *transcript_;
  const auto rows = static_cast<uint64_t>(TerminalBottom() - TerminalTop() + 1);
  const uint64_t last = transcript.Current();
  const uint64_t first = std::max(transcript.FirstKept(), last + 1 > rows ? last + 1 - rows : 0);
  pc::Console& console = pc::TheConsole();
  const uint8_t attr = console.Attribute();
  for (uint64_t number = first; number <= last; ++number) {
    const std::string_view text = transcript.LineAt(number);
    const int row = TerminalTop() - 1 + static_cast<int>(number - first);
    for (size_t col = 0; col < text.size(); ++col) {
      console.SetCell(row, static_cast<int>(col), pc::Cell{static_cast<uint8_t>(text[col]), attr});
    }
  }
  pc::GotoXY(transcript.Column() + 1, static_cast<int>(last - first) + 1);
}

void Screen::DrawLegend(LegendMode mode) const {
  // The cursor, relative to the window current when the legend is drawn, put back at the end.
  const int saved_x = pc::WhereX();
  const int saved_y = pc::WhereY();
  pc::Window(1, LegendRow(), 80, LegendRow());
  SetBarColours();
  pc::ClrScr();
  pc::GotoXY(1, 1);
  pc::CPuts(mode == LegendMode::kAlt ? kLegendAlt : kLegendPlain);
  pc::Window(1, TerminalTop(), 80, TerminalBottom());
  pc::GotoXY(1, 1);
  SetTerminalColours();
  pc::GotoXY(saved_x, saved_y);
}

void Screen::PollAltLegend() {
  if (AltHeld() && shown_legend_ != LegendMode::kAlt) {
    DrawLegend(LegendMode::kAlt);
    shown_legend_ = LegendMode::kAlt;
  }
  if (!AltHeld() && shown_legend_ == LegendMode::kAlt) {
    DrawLegend(LegendMode::kPlain);
    shown_legend_ = LegendMode::kPlain;
  }
}

void Screen::FollowAltKey() {
  if (LegendMatchesAlt()) return;
  pc::Console& console = pc::TheConsole();
  const pc::Console::Pen pen = console.SavePen();
  PollAltLegend();
  console.RestorePen(pen);
}

void Screen::HookShiftState() {
  pc::SetShiftHook([this] { FollowAltKey(); }, this);
}

bool Screen::LegendMatchesAlt() const {
  return AltHeld() == (shown_legend_ == LegendMode::kAlt);
}

void RestoreScreen() {
  pc::TextBackground(kBlack);
  pc::TextColor(kWhite);
  pc::TextMode(pc::TextModeId::kCo80);
  pc::RestoreDisplay();
}

void Beep() {
  pc::SpeakerTone(880);
  pc::Delay(200);
  pc::SpeakerOff();
}

void FlushKeys() {
  pc::FlushKeys();
}

void WaitKey() {
  FlushKeys();
  pc::ReadKey();
}

bool AltHeld() {
  return (pc::ShiftState() & pc::kShiftAlt) != 0;
}

}  // namespace screen
