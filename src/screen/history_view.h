// The history view: PgUp, PgDn and Home page through the transcript in the terminal window's
// place while the board's output goes on into the live window behind it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/console.h"

namespace screen {

class Screen;

// BIOS key codes of the keys the view pages with.
inline constexpr uint16_t kKeyPgUp = 0x4900;
inline constexpr uint16_t kKeyPgDn = 0x5100;
inline constexpr uint16_t kKeyHome = 0x4700;
inline constexpr uint16_t kKeyEnd = 0x4F00;

// The prompt line while the view is shown: the first, the last and the number of lines, counted
// from 1 at the oldest line kept. At most 79 characters with five-digit numbers.
inline constexpr char kHistoryPrompt[] =
    "History %u-%u of %u  PgUp PgDn Home: page  End or any other key: back";

// The view of one session over the screen's terminal window and prompt line.
class HistoryView {
 public:
  // The view over `screen`'s transcript, drawn in its rows and colours.
  explicit HistoryView(const Screen& screen) : screen_(screen) {}
  HistoryView(const HistoryView&) = delete;
  HistoryView& operator=(const HistoryView&) = delete;

  bool Shown() const { return shown_; }
  // A key read by the main loop. With the view closed, PgUp opens it a page above the live window
  // and Home at the oldest line; with it open, PgUp, PgDn and Home page and every other key closes
  // it. True when the view took the key, which then goes nowhere else.
  bool Key(uint16_t key);

  // Around what the main loop writes into the terminal window while the view is shown: the live
  // window's cells go back in place for the output, then the view is drawn over them again.
  // Nothing happens while the view is closed.
  void BeginWindowOutput();
  void EndWindowOutput();

 private:
  void Open(uint64_t top);
  void Close();
  void Draw();
  void SaveLive();
  void RestoreLive();
  int WindowRows() const;
  uint64_t NewestPageTop() const;
  int FirstCoveredRow() const;
  int LastCoveredRow() const;

  const Screen& screen_;
  bool shown_ = false;
  uint64_t view_top_ = 0;  // transcript number of the line on the window's top row
  // The live window's rows and the prompt line while the view covers them.
  std::array<pc::Cell, static_cast<size_t>(pc::Console::kColumns* pc::Console::kMaxRows)> live_{};
};

}  // namespace screen
