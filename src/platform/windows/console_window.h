// The Windows console: a screen buffer of the program's own drawn as a grid of cells from the
// console model, and keys read from the console's input records, put back as it was on the way out.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/console.h"
#include "terminal/key_records.h"

namespace platform {

class WinConsole {
 public:
  WinConsole() = default;
  ~WinConsole();
  WinConsole(const WinConsole&) = delete;
  WinConsole& operator=(const WinConsole&) = delete;

  // Makes and shows a screen buffer of its own, as large as the window, and sets the input mode
  // (no line input, no echo, no processed input so that Ctrl+C is a key, no virtual-terminal
  // input, no quick-edit selection, which would hold every write; window input on). False with a
  // one-line reason ("no console (...)") when standard input or output is not a console; nothing
  // is changed then.
  bool Open(char* error, size_t error_size);
  // Shows the original screen buffer and puts the input mode back; the first call only, also
  // when another thread (the console control handler) calls it at the same time. Drawing after it
  // goes to the program's buffer, which is no longer shown.
  void Restore();

  bool active() const { return active_.load(); }
  // The console input handle: signalled while input records wait.
  HANDLE input() const { return input_; }
  // The window's size (25 x 80 when the console cannot say).
  void Size(int* rows, int* cols) const;
  // The window's size changed since the last call (or a window-buffer-size record came); looked at
  // on each call, since wine sends no such record.
  bool TakeResize();

  // Reads every input record waiting, without waiting, into the keys typed ahead; true when there
  // was any. Records whose keys do not fit in the type-ahead are left unread (held_back), in
  // order; the input handle stays signalled for them, so a wait on it returns at once until keys
  // have been taken and Pump has read them.
  bool Pump();
  bool held_back() const { return held_back_; }
  // A key that came by another way than the input records (Ctrl+C as a control event).
  void TypeKey(uint16_t key) { keys_.Push(key); }
  bool HasKey() const { return keys_.HasKey(); }
  uint16_t PopKey() { return keys_.PopKey(); }
  bool WithdrawKey(uint16_t key) { return keys_.WithdrawKey(key); }
  void ClearKeys() { keys_.ClearKeys(); }
  // Alt is down now, as the records' modifier state and the Alt key's own records show.
  bool AltHeld() const { return keys_.AltHeld(); }
  // Characters typed that the PC cannot type since the last call.
  int TakeNoPcForm() { return keys_.TakeNoPcForm(); }

  // Brings the window up to date with `console`: with `everything` every cell, otherwise the cells
  // that changed since the last draw. The console's 80 columns and its rows go to the top left of
  // the window (a window with fewer rows leaves rows out as the terminal renderer does); the rest
  // of the window is blank. The cursor is placed, shown or hidden as the console says.
  void Draw(const pc::Console& console, bool everything);
  // The console bell, without waiting for it to sound.
  void Beep();

 private:
  // The window's rectangle in the program's buffer.
  SMALL_RECT Window() const;
  // One input record: false when its keys do not fit in the type-ahead.
  bool Take(const INPUT_RECORD& record);
  // Writes rows of the frame, or part of one row, to the window.
  void WriteRows(int first, int count, int cols);
  void WriteSpan(int row, int first_col, int last_col);

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE original_ = INVALID_HANDLE_VALUE;  // the screen buffer shown before
  HANDLE buffer_ = INVALID_HANDLE_VALUE;    // the program's own
  DWORD saved_input_mode_ = 0;
  DWORD cursor_size_ = 25;  // the cursor's height in percent of a cell, as the console had it
  WORD blank_attr_ = 0x07;  // the console's own colours, for the window beyond the 80 x 25/43/50
  std::atomic<bool> active_{false};
  bool held_back_ = false;
  bool resized_ = false;
  int rows_ = 25, cols_ = 80;  // the window's size as last looked at
  terminal::RecordKeys keys_;

  // The cells last written to the window, row after row, and what the window and cursor were.
  std::vector<CHAR_INFO> shown_;
  std::vector<CHAR_INFO> frame_;
  SMALL_RECT shown_window_{};
  bool shown_valid_ = false;
  int cursor_row_ = -1, cursor_col_ = -1;
  int cursor_shown_ = -1;  // -1: not known
};

}  // namespace platform
