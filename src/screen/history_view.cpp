// The history view over the terminal window and the prompt line, and the live window kept aside.
#include "screen/history_view.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "pc/pc.h"
#include "screen/screen.h"
#include "screen/transcript.h"

namespace screen {
namespace {

void PutRow(int row, std::string_view text, uint8_t attr) {
  pc::Console& console = pc::TheConsole();
  for (int col = 0; col < pc::Console::kColumns; ++col) {
    const auto glyph = static_cast<size_t>(col) < text.size()
                           ? static_cast<uint8_t>(text[static_cast<size_t>(col)])
                           : static_cast<uint8_t>(' ');
    console.SetCell(row, col, pc::Cell{glyph, attr});
  }
}

}  // namespace

int HistoryView::WindowRows() const {
  return screen_.TerminalBottom() - screen_.TerminalTop() + 1;
}

// The top line of the newest page: the page the live window holds.
uint64_t HistoryView::NewestPageTop() const {
  const Transcript& t = screen_.Transcript();
  const uint64_t lines = t.Current() + 1;
  const auto rows = static_cast<uint64_t>(WindowRows());
  return lines > rows ? std::max(t.FirstKept(), lines - rows) : t.FirstKept();
}

// Rows from the terminal window's top through the prompt line, as 0-based screen rows.
int HistoryView::FirstCoveredRow() const {
  return screen_.TerminalTop() - 1;
}
int HistoryView::LastCoveredRow() const {
  return screen_.PromptRow() - 1;
}

void HistoryView::SaveLive() {
  const pc::Console& console = pc::TheConsole();
  for (int row = FirstCoveredRow(); row <= LastCoveredRow(); ++row) {
    for (int col = 0; col < pc::Console::kColumns; ++col) {
      live_[static_cast<size_t>(row * pc::Console::kColumns + col)] = console.At(row, col);
    }
  }
}

void HistoryView::RestoreLive() {
  pc::Console& console = pc::TheConsole();
  for (int row = FirstCoveredRow(); row <= LastCoveredRow(); ++row) {
    for (int col = 0; col < pc::Console::kColumns; ++col) {
      console.SetCell(row, col, live_[static_cast<size_t>(row * pc::Console::kColumns + col)]);
    }
  }
}

void HistoryView::Draw() {
  const Transcript& t = screen_.Transcript();
  // Lines that fell out of the kept history take the view with them.
  view_top_ = std::max(view_top_, t.FirstKept());
  const bool color = screen_.Color();
  const uint8_t window_attr = color ? 0x1F : 0x0F;  // white on blue, or on black
  const uint8_t prompt_attr = color ? 0x1E : 0x0F;  // yellow on blue, as the file prompts
  const int rows = WindowRows();
  for (int r = 0; r < rows; ++r) {
    const uint64_t number = view_top_ + static_cast<uint64_t>(r);
    PutRow(FirstCoveredRow() + r, number <= t.Current() ? t.LineAt(number) : "", window_attr);
  }
  const uint64_t last = std::min(view_top_ + static_cast<uint64_t>(rows) - 1, t.Current());
  char prompt[pc::Console::kColumns + 1];
  std::snprintf(prompt, sizeof prompt, kHistoryPrompt,
                static_cast<unsigned>(view_top_ - t.FirstKept() + 1),
                static_cast<unsigned>(last - t.FirstKept() + 1),
                static_cast<unsigned>(t.Current() - t.FirstKept() + 1));
  PutRow(LastCoveredRow(), prompt, prompt_attr);
}

// The view has no cursor: the live window's would blink in the middle of old lines.
void HistoryView::Open(uint64_t top) {
  SaveLive();
  pc::SetCursorVisible(false);
  shown_ = true;
  view_top_ = top;
  Draw();
}

void HistoryView::Close() {
  RestoreLive();
  pc::SetCursorVisible(true);
  shown_ = false;
}

bool HistoryView::Key(uint16_t key) {
  const uint64_t rows = static_cast<uint64_t>(WindowRows());
  const uint64_t oldest = screen_.Transcript().FirstKept();
  const uint64_t page_up_from = shown_ ? view_top_ : NewestPageTop();
  const uint64_t page_up = page_up_from >= oldest + rows ? page_up_from - rows : oldest;
  if (!shown_) {
    if (key == kKeyPgUp) {
      Open(page_up);
      return true;
    }
    if (key == kKeyHome) {
      Open(oldest);
      return true;
    }
    return false;
  }
  switch (key) {
    case kKeyPgUp:
      view_top_ = page_up;
      break;
    case kKeyPgDn:
      view_top_ = std::min(view_top_ + rows, NewestPageTop());
      break;
    case kKeyHome:
      view_top_ = oldest;
      break;
    default:
      Close();
      return true;
  }
  Draw();
  return true;
}

void HistoryView::BeginWindowOutput() {
  if (shown_) RestoreLive();
}

void HistoryView::EndWindowOutput() {
  if (!shown_) return;
  SaveLive();
  Draw();
}

}  // namespace screen
