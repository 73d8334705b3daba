// The program's own console screen buffer, drawn through the console's cell calls (wine's console
// in a terminal passes virtual-terminal output through as text), and keys from its input records.
#include "platform/windows/console_window.h"

#include <algorithm>
#include <cstdio>

#include "terminal/term_colours.h"
#include "terminal/term_render.h"
#include "text/cp437.h"

namespace platform {
namespace {

// The input modes the program turns off: line input and echo, processed input (Ctrl+C is a key),
// virtual-terminal input (keys come as records), mouse records, and quick-edit selection, which
// would hold every write while the user selects.
constexpr DWORD kInputModesOff = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                                 ENABLE_MOUSE_INPUT | ENABLE_QUICK_EDIT_MODE |
                                 ENABLE_VIRTUAL_TERMINAL_INPUT;
constexpr DWORD kInputModesOn = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

// Most cells one WriteConsoleOutputW is given: older consoles refuse regions much over 64 KB.
constexpr int kCellsPerWrite = 8000;
// A window larger than this is drawn as if it were this large.
constexpr int kMaxWindowSide = 1000;

bool IsConsole(HANDLE handle, DWORD* mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, mode) != 0;
}

bool SameCell(const CHAR_INFO& a, const CHAR_INFO& b) {
  return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

bool SameRect(const SMALL_RECT& a, const SMALL_RECT& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

terminal::KeyRecord KeyRecordOf(const KEY_EVENT_RECORD& key) {
  terminal::KeyRecord record;
  record.key_down = key.bKeyDown != 0;
  record.repeat = key.wRepeatCount;
  record.virtual_key = key.wVirtualKeyCode;
  record.scan = key.wVirtualScanCode;
  record.unicode = static_cast<char16_t>(key.uChar.UnicodeChar);
  record.state = key.dwControlKeyState;
  return record;
}

}  // namespace

WinConsole::~WinConsole() {
  Restore();
  if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
  if (original_ != INVALID_HANDLE_VALUE) CloseHandle(original_);
}

bool WinConsole::Open(char* error, size_t error_size) {
  if (active()) return true;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD in_mode = 0;
  DWORD out_mode = 0;
  if (!IsConsole(in, &in_mode)) {
    std::snprintf(error, error_size, "no console (standard input is not a console)");
    return false;
  }
  if (!IsConsole(out, &out_mode)) {
    std::snprintf(error, error_size, "no console (standard output is not a console)");
    return false;
  }
  // The screen buffer shown now, by a handle of its own: wine's standard output handle follows
  // whichever buffer is shown, so it could not bring this one back.
  const HANDLE shown =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (shown == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(shown, &info)) {
    const DWORD code = GetLastError();
    if (shown != INVALID_HANDLE_VALUE) CloseHandle(shown);
    std::snprintf(error, error_size, "no console (its screen buffer cannot be read, error %lu)",
                  code);
    return false;
  }
  CONSOLE_CURSOR_INFO cursor;
  if (GetConsoleCursorInfo(shown, &cursor)) cursor_size_ = cursor.dwSize;
  const HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (buffer == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    CloseHandle(shown);
    std::snprintf(error, error_size, "no console (no screen buffer of its own, error %lu)", code);
    return false;
  }
  // As large as the window, so that it has nothing to scroll.
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  const int cols = info.srWindow.Right - info.srWindow.Left + 1;
  if (rows > 0 && cols > 0) {
    SetConsoleScreenBufferSize(buffer, COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)});
    const SMALL_RECT window{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
    SetConsoleWindowInfo(buffer, TRUE, &window);
  }
  if (!SetConsoleMode(in, (in_mode & ~kInputModesOff) | kInputModesOn)) {
    const DWORD code = GetLastError();
    CloseHandle(buffer);
    CloseHandle(shown);
    std::snprintf(error, error_size, "no console (its input mode cannot be set, error %lu)", code);
    return false;
  }
  if (!SetConsoleActiveScreenBuffer(buffer)) {
    const DWORD code = GetLastError();
    SetConsoleMode(in, in_mode);
    CloseHandle(buffer);
    CloseHandle(shown);
    std::snprintf(error, error_size, "no console (its screen buffer cannot be shown, error %lu)",
                  code);
    return false;
  }
  if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
  if (original_ != INVALID_HANDLE_VALUE) CloseHandle(original_);
  input_ = in;
  original_ = shown;
  buffer_ = buffer;
  saved_input_mode_ = in_mode;
  blank_attr_ = static_cast<WORD>(info.wAttributes & 0xFF);
  held_back_ = false;
  resized_ = false;
  shown_valid_ = false;
  cursor_shown_ = -1;
  Size(&rows_, &cols_);
  active_.store(true);
  return true;
}

void WinConsole::Restore() {
  if (!active_.exchange(false)) return;
  SetConsoleActiveScreenBuffer(original_);
  SetConsoleMode(input_, saved_input_mode_);
}

SMALL_RECT WinConsole::Window() const {
  CONSOLE_SCREEN_BUFFER_INFO info;
  const HANDLE screen = buffer_ != INVALID_HANDLE_VALUE ? buffer_ : GetStdHandle(STD_OUTPUT_HANDLE);
  if (GetConsoleScreenBufferInfo(screen, &info) && info.srWindow.Right >= info.srWindow.Left &&
      info.srWindow.Bottom >= info.srWindow.Top) {
    SMALL_RECT window = info.srWindow;
    window.Right =
        static_cast<SHORT>(std::min<int>(window.Right, window.Left + kMaxWindowSide - 1));
    window.Bottom =
        static_cast<SHORT>(std::min<int>(window.Bottom, window.Top + kMaxWindowSide - 1));
    return window;
  }
  return SMALL_RECT{0, 0, pc::Console::kColumns - 1, 24};
}

void WinConsole::Size(int* rows, int* cols) const {
  const SMALL_RECT window = Window();
  *rows = window.Bottom - window.Top + 1;
  *cols = window.Right - window.Left + 1;
}

bool WinConsole::TakeResize() {
  int rows = 0;
  int cols = 0;
  Size(&rows, &cols);
  const bool changed = resized_ || rows != rows_ || cols != cols_;
  resized_ = false;
  if (rows != rows_ || cols != cols_) {
    rows_ = rows;
    cols_ = cols;
    // The buffer follows the window, so that nothing is left to scroll to.
    if (active()) {
      SetConsoleScreenBufferSize(buffer_,
                                 COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)});
    }
    shown_valid_ = false;
  }
  return changed;
}

bool WinConsole::Take(const INPUT_RECORD& record) {
  switch (record.EventType) {
    case KEY_EVENT:
      return keys_.Take(KeyRecordOf(record.Event.KeyEvent));
    case FOCUS_EVENT:
      if (!record.Event.FocusEvent.bSetFocus) keys_.LostFocus();
      return true;
    case WINDOW_BUFFER_SIZE_EVENT:
      resized_ = true;
      return true;
    default:
      return true;  // mouse and menu records: read and dropped
  }
}

bool WinConsole::Pump() {
  held_back_ = false;
  if (!active()) return false;
  bool any = false;
  INPUT_RECORD records[128];
  for (;;) {
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(input_, &waiting) || waiting == 0) break;
    // Looked at first and read only as far as the keys fit, so that nothing is lost when the
    // type-ahead is full: the rest waits in the console.
    DWORD peeked = 0;
    const DWORD wanted = std::min<DWORD>(waiting, sizeof records / sizeof records[0]);
    if (!PeekConsoleInputW(input_, records, wanted, &peeked) || peeked == 0) break;
    DWORD taken = 0;
    while (taken < peeked && Take(records[taken])) ++taken;
    if (taken > 0) {
      DWORD read = 0;
      ReadConsoleInputW(input_, records, taken, &read);
      any = true;
    }
    if (taken < peeked) {
      held_back_ = true;
      break;
    }
  }
  return any;
}

void WinConsole::WriteRows(int first, int count, int cols) {
  const SMALL_RECT window = shown_window_;
  const int rows = window.Bottom - window.Top + 1;
  const int band = std::max(1, kCellsPerWrite / cols);
  for (int row = first; row < first + count; row += band) {
    const int n = std::min(band, first + count - row);
    SMALL_RECT region{window.Left, static_cast<SHORT>(window.Top + row),
                      static_cast<SHORT>(window.Left + cols - 1),
                      static_cast<SHORT>(window.Top + row + n - 1)};
    if (!WriteConsoleOutputW(buffer_, frame_.data(),
                             COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)},
                             COORD{0, static_cast<SHORT>(row)}, &region)) {
      shown_valid_ = false;
    }
  }
}

void WinConsole::WriteSpan(int row, int first_col, int last_col) {
  const SMALL_RECT window = shown_window_;
  const int rows = window.Bottom - window.Top + 1;
  const int cols = window.Right - window.Left + 1;
  SMALL_RECT region{
      static_cast<SHORT>(window.Left + first_col), static_cast<SHORT>(window.Top + row),
      static_cast<SHORT>(window.Left + last_col), static_cast<SHORT>(window.Top + row)};
  if (!WriteConsoleOutputW(
          buffer_, frame_.data(), COORD{static_cast<SHORT>(cols), static_cast<SHORT>(rows)},
          COORD{static_cast<SHORT>(first_col), static_cast<SHORT>(row)}, &region)) {
    shown_valid_ = false;
  }
}

void WinConsole::Draw(const pc::Console& console, bool everything) {
  if (!active()) return;
  const SMALL_RECT window = Window();
  const int rows = window.Bottom - window.Top + 1;
  const int cols = window.Right - window.Left + 1;
  const bool full = everything || !shown_valid_ || !SameRect(window, shown_window_);

  // The frame as the window is to show it.
  CHAR_INFO blank;
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = blank_attr_;
  frame_.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), blank);
  const terminal::TermRenderer::RowMap map = terminal::TermRenderer::MapRows(console, rows);
  const bool grey = console.Mode() == pc::TextModeId::kBw80;
  const int draw_cols = std::min(cols, static_cast<int>(pc::Console::kColumns));
  for (int r = 0; r < console.ScreenHeight(); ++r) {
    const int t = map[static_cast<size_t>(r)];
    if (t < 0) continue;
    CHAR_INFO* line = frame_.data() + static_cast<size_t>(t) * static_cast<size_t>(cols);
    for (int c = 0; c < draw_cols; ++c) {
      const pc::Cell cell = console.At(r, c);
      line[c].Char.UnicodeChar = static_cast<WCHAR>(text::kCp437[cell.glyph]);
      line[c].Attributes = terminal::CellConsoleAttribute(cell.attr, grey);
    }
  }

  const bool was_valid = shown_valid_;
  shown_window_ = window;
  shown_valid_ = true;
  if (full || !was_valid || shown_.size() != frame_.size()) {
    WriteRows(0, rows, cols);
  } else {
    for (int t = 0; t < rows; ++t) {
      const CHAR_INFO* now = frame_.data() + static_cast<size_t>(t) * static_cast<size_t>(cols);
      const CHAR_INFO* before = shown_.data() + static_cast<size_t>(t) * static_cast<size_t>(cols);
      int first = 0;
      while (first < cols && SameCell(now[first], before[first])) ++first;
      if (first == cols) continue;
      int last = cols - 1;
      while (last > first && SameCell(now[last], before[last])) --last;
      WriteSpan(t, first, last);
    }
  }
  shown_.swap(frame_);

  // The cursor, where the console has it and only when that cell is shown.
  const int cursor_row = console.CursorRow();
  const int cursor_col = console.CursorCol();
  const int cursor_line = cursor_row >= 0 && cursor_row < console.ScreenHeight()
                              ? map[static_cast<size_t>(cursor_row)]
                              : -1;
  const bool cursor_shown =
      console.CursorVisible() && cursor_line >= 0 && cursor_col >= 0 && cursor_col < draw_cols;
  if (cursor_shown && (full || cursor_line != cursor_row_ || cursor_col != cursor_col_)) {
    SetConsoleCursorPosition(buffer_, COORD{static_cast<SHORT>(window.Left + cursor_col),
                                            static_cast<SHORT>(window.Top + cursor_line)});
    cursor_row_ = cursor_line;
    cursor_col_ = cursor_col;
  }
  if (full || cursor_shown_ != (cursor_shown ? 1 : 0)) {
    const CONSOLE_CURSOR_INFO info{cursor_size_, cursor_shown ? TRUE : FALSE};
    SetConsoleCursorInfo(buffer_, &info);
    cursor_shown_ = cursor_shown ? 1 : 0;
  }
}

void WinConsole::Beep() {
  if (!active()) return;
  // The Windows console sounds its bell for a BEL, without holding the writer. wine's console in
  // a terminal passes no BEL on, but rings the terminal's bell for Beep, whatever its tone and
  // length. Windows' Beep takes tones from 37 Hz and sounds for as long as asked, holding the
  // program: a tone of 0 for 0 ms adds nothing there.
  DWORD written = 0;
  WriteConsoleW(buffer_, L"\a", 1, &written, nullptr);
  ::Beep(0, 0);
}

}  // namespace platform
