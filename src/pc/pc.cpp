// The machine in use, the console operations on the shared console, and standard input and output.
#include "pc/pc.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "pc/owned_hook.h"

namespace pc {
namespace {

Machine* installed = nullptr;
Console console;

// Standard input as the program sees it: one pending line at a time. From the terminal a line is
// edited and echoed as it is typed; from a redirection the bytes are taken as they come.
class StdinReader {
 public:
  // The next byte of input, or -1 at the end of input.
  int Next() {
    return Current().streams->StdinIsTerminal() ? NextFromTerminal() : NextFromStream();
  }
  // Puts back the white-space byte that ended a word, so that it stays pending. The byte before
  // it was part of the word, so the line is not at its end (even when that byte came with the
  // previous read from the redirection).
  void Unget() {
    if (Current().streams->StdinIsTerminal()) {
      if (line_pos_ > 0) --line_pos_;
    } else if (chunk_pos_ > 0) {
      --chunk_pos_;
      mid_line_ = true;
    }
  }
  void DropPending() {
    if (Current().streams->StdinIsTerminal()) {
      line_pos_ = line_len_;
      return;
    }
    while (mid_line_) {
      if (NextFromStream() < 0) break;
    }
  }
  // True when the last byte came from the line editor, which takes keys: PC characters. Bytes from
  // a redirection are not the PC's but the file system's and the other programs'.
  bool FromConsole() const { return from_console_; }
  void Reset() {
    line_len_ = line_pos_ = 0;
    chunk_len_ = chunk_pos_ = 0;
    mid_line_ = false;
  }

 private:
  static constexpr size_t kLineMax = 255;

  int NextFromStream() {
    from_console_ = false;
    if (chunk_pos_ == chunk_len_) {
      chunk_len_ = Current().streams->ReadStdin(chunk_.data(), chunk_.size());
      chunk_pos_ = 0;
      if (chunk_len_ == 0) {
        mid_line_ = false;
        return -1;
      }
    }
    const auto c = static_cast<uint8_t>(chunk_[chunk_pos_++]);
    mid_line_ = c != '\n';
    return c;
  }

  int NextFromTerminal() {
    from_console_ = true;
    if (line_pos_ == line_len_ && !EditLine()) return -1;
    return static_cast<uint8_t>(line_[line_pos_++]);
  }

  // Reads one line from the keyboard, echoing it at the cursor: Backspace takes back a character,
  // Esc the whole line, Enter ends it (the cursor moves down one row), Ctrl+D on an empty line is
  // the end of input. A full line takes no more characters and rings the bell.
  bool EditLine() {
    line_len_ = line_pos_ = 0;
    Console& con = TheConsole();
    for (;;) {
      const uint16_t key = ReadKey();
      const auto ch = static_cast<uint8_t>(key & 0xFF);
      if (ch == 0x0D) {
        con.PutCh('\n');
        line_[line_len_++] = '\n';
        return true;
      }
      if (ch == 0x04 && line_len_ == 0) return false;
      if (ch == 0x08 || ch == 0x7F) {
        if (line_len_ > 0) {
          --line_len_;
          con.Write("\b \b", 3);
        }
        continue;
      }
      if (ch == 0x1B) {
        while (line_len_ > 0) {
          --line_len_;
          con.Write("\b \b", 3);
        }
        continue;
      }
      if (ch == 0 || (ch < 0x20 && ch != '\t')) continue;
      if (line_len_ == kLineMax) {
        con.PutCh(0x07);
        continue;
      }
      line_[line_len_++] = static_cast<char>(ch);
      con.PutCh(ch);
    }
  }

  std::array<char, kLineMax + 1> line_{};
  size_t line_len_ = 0, line_pos_ = 0;
  std::array<char, 4096> chunk_{};
  size_t chunk_len_ = 0, chunk_pos_ = 0;
  bool mid_line_ = false;
  bool from_console_ = false;
};

StdinReader stdin_reader;

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The receive path of the port that is open. The machine's reader calls it on its own thread; the
// lock keeps a port opened again from changing it under a delivery (each holds it only briefly).
std::mutex receiver_mutex;
OwnedHook<void(const uint8_t*, size_t)> receiver;
Receiver receive_tap;
void CallReceiver(const uint8_t* bytes, size_t count) {
  const std::lock_guard<std::mutex> lock(receiver_mutex);
  if (receive_tap) receive_tap(bytes, count);
  if (receiver) receiver(bytes, count);
}

std::function<void(int)> terminate_hook;
void CallTerminateHook(int signal) {
  // A copy: the hook may set another while it runs.
  const std::function<void(int)> hook = terminate_hook;
  if (hook) hook(signal);
}
OwnedHook<void()> shift_hook;
QuitHook quit_hook;
bool in_shift_hook = false;

}  // namespace

bool SerialOpenReceiving(PortIndex port, const LineSettings& line, const void* owner,
                         Receiver receive, char* error, size_t error_size) {
  {
    const std::lock_guard<std::mutex> lock(receiver_mutex);
    receiver.Set(std::move(receive), owner);
  }
  return SerialOpen(port, line, CallReceiver, error, error_size);
}

void SerialStopReceiving(const void* owner) {
  const std::lock_guard<std::mutex> lock(receiver_mutex);
  receiver.Drop(owner);
}

void SetReceiveTap(Receiver tap) {
  const std::lock_guard<std::mutex> lock(receiver_mutex);
  receive_tap = std::move(tap);
}

void SetTerminateHook(std::function<void(int signal)> hook) {
  terminate_hook = std::move(hook);
}
TerminateHook GetTerminateHook() {
  return terminate_hook ? CallTerminateHook : nullptr;
}
void SetShiftHook(ShiftHook hook, const void* owner) {
  shift_hook.Set(std::move(hook), owner);
}
void DropShiftHook(const void* owner) {
  shift_hook.Drop(owner);
}
void SetQuitHook(QuitHook hook) {
  quit_hook = std::move(hook);
}
bool QuitAsked() {
  return quit_hook && quit_hook();
}
void ShiftStateChanged() {
  if (!shift_hook || in_shift_hook) return;
  in_shift_hook = true;
  // A copy: the hook may set another while it runs.
  const ShiftHook hook = shift_hook.function();
  hook();
  in_shift_hook = false;
}

void StderrWrite(const char* text) {
  Current().streams->WriteStderr(text, std::strlen(text));
}
void StderrWriteOverLine(const char* text) {
  Current().streams->WriteStderrOverLine(text, std::strlen(text));
}

bool RunCommand(const char* command, const std::function<void()>& received, char* failure,
                size_t failure_size) {
  if (Current().shell == nullptr) {
    std::snprintf(failure, failure_size, "this machine cannot run commands");
    return false;
  }
  // The shell calls a plain function, which hands on to `received` while the command runs.
  static const std::function<void()>* while_running = nullptr;
  while_running = &received;
  const bool ran = Current().shell->RunCommand(
      command, [] { (*while_running)(); }, failure, failure_size);
  while_running = nullptr;
  return ran;
}

Machine* Install(Machine* machine) {
  Machine* old = installed;
  installed = machine;
  return old;
}
Machine& Current() {
  return *installed;
}
Console& TheConsole() {
  return console;
}

void TextMode(TextModeId mode) {
  console.TextMode(mode, Current().display->TallRows());
}
int ScreenHeight() {
  return console.ScreenHeight();
}
void Window(int left, int top, int right, int bottom) {
  console.Window(left, top, right, bottom);
}
void GotoXY(int x, int y) {
  console.GotoXY(x, y);
}
int WhereX() {
  return console.WhereX();
}
int WhereY() {
  return console.WhereY();
}
void TextColor(int c) {
  console.TextColor(c);
}
void TextBackground(int c) {
  console.TextBackground(c);
}
void ClrScr() {
  console.ClrScr();
}
void ClrEol() {
  console.ClrEol();
}
void PutCh(uint8_t c) {
  console.PutCh(c);
}
void CPuts(const char* text) {
  console.Puts(text);
}
void CWrite(const char* text, size_t n) {
  console.Write(text, n);
}
void SetRowDrop(int row, RowDrop drop) {
  console.SetRowDrop(row - 1, drop);
}
void SetCursorVisible(bool visible) {
  console.SetCursorVisible(visible);
}
void ClearRowDrops() {
  console.ClearRowDrops();
}

void CPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  console.VPrintf(format, args);
  va_end(args);
}

void StdoutPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  if (Current().streams->StdoutIsTerminal()) {
    console.StdoutWrite(text.data(), text.size());
  } else {
    Current().streams->WriteStdout(text.data(), text.size());
  }
}

InputResult ReadWord(char* buffer, size_t capacity, bool* truncated) {
  *truncated = false;
  buffer[0] = '\0';
  int c = stdin_reader.Next();
  while (c >= 0 && IsSpace(c)) c = stdin_reader.Next();
  if (c < 0) return InputResult::kEnd;
  size_t n = 0;
  while (c >= 0 && !IsSpace(c)) {
    if (n + 1 < capacity) {
      buffer[n++] = static_cast<char>(c);
    } else {
      *truncated = true;
    }
    c = stdin_reader.Next();
  }
  if (c >= 0) stdin_reader.Unget();
  buffer[n] = '\0';
  return InputResult::kOk;
}

InputResult ReadFileName(text::FileName& name) {
  // One byte more than a name can hold, so that a longer word is a name cut short.
  char word[text::FileName::kShownSize + 1];
  bool truncated = false;
  const InputResult result = ReadWord(word, sizeof word, &truncated);
  if (stdin_reader.FromConsole()) {
    name.SetTyped(word);
  } else {
    name.SetRead(word);
  }
  return result;
}

InputResult ReadLine(char* buffer, size_t capacity) {
  size_t n = 0;
  buffer[0] = '\0';
  int c = stdin_reader.Next();
  if (c < 0) return InputResult::kEnd;
  while (c >= 0 && c != '\n') {
    if (n + 1 < capacity) buffer[n++] = static_cast<char>(c);
    c = stdin_reader.Next();
  }
  buffer[n] = '\0';
  return InputResult::kOk;
}

void DropPendingInput() {
  stdin_reader.DropPending();
}
void ResetInput() {
  stdin_reader.Reset();
}

void Reset() {
  console.Reset(0x07);
  stdin_reader.Reset();
  shift_hook.Clear();
  terminate_hook = nullptr;
}

}  // namespace pc
