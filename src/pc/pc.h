// The PC stand-in: the machine services the program relies on (clock, UART, keyboard, speaker,
// text console, standard streams, idle wait), reached through free functions that forward to the
// machine installed at start-up, so a test can swap the whole machine at once.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/console.h"

namespace pc {

// Called by the receive path for every byte that arrives, in arrival order. It may run on another
// thread than the program's.
using RxHandler = void (*)(uint8_t byte);

// Keyboard shift-state bits as the BIOS reports them.
inline constexpr uint8_t kShiftAlt = 0x08;

class Machine {
 public:
  virtual ~Machine() = default;

  // Clock: a pause of at least `ms` milliseconds, begun once bytes already handed to the serial
  // device have left the program. The screen is brought up to date before the pause.
  virtual void Delay(unsigned ms) = 0;

  // Serial device: `port_index` 0 or 1, the rate from bits 7-5 of `line_param`; 8N1, no flow
  // control, DTR and RTS off. On failure returns false with a one-line reason in `error`.
  virtual bool SerialOpen(int port_index, uint8_t line_param, RxHandler handler, char* error,
                          size_t error_size) = 0;
  // Hands one byte to the transmitter; waits only while the transmitter cannot take it.
  virtual void SerialPutByte(uint8_t byte) = 0;
  virtual void SerialClose() = 0;
  // Null while the device works; once it has gone away, a short description of what happened.
  virtual const char* SerialLost() = 0;

  // Keyboard, as BIOS interrupt 16h functions 01h, 00h and 02h.
  virtual bool KeyPressed() = 0;
  virtual uint16_t ReadKey() = 0;
  virtual uint8_t ShiftState() = 0;

  // Speaker: a tone on, and off again.
  virtual void SpeakerTone(unsigned hz) = 0;
  virtual void SpeakerOff() = 0;

  // Blocks until something may have changed: terminal input, a received byte, a resize, a signal,
  // or the end of a short wait the keyboard needs (a lone Esc, a shift state that must be polled).
  virtual void WaitForEvent() = 0;

  // Rows the display can give for the tall text mode (25, 43 or 50 are used).
  virtual int TallRows() = 0;
  // Shows the console on the display now if it changed (`force`), or at most every ~16 ms.
  virtual void Present(bool force) = 0;

  // Standard input: true when it is the terminal (line input is then edited and echoed on the
  // console from the keyboard); otherwise `ReadStdin` gives the redirected bytes (0 at the end).
  virtual bool StdinIsTerminal() = 0;
  virtual size_t ReadStdin(char* buffer, size_t size) = 0;
  // Standard output: true when it is the terminal (written on the console at the hardware cursor);
  // otherwise `WriteStdout` gets the redirected bytes, "\n" as the line end.
  virtual bool StdoutIsTerminal() = 0;
  virtual void WriteStdout(const char* text, size_t n) = 0;
  virtual void WriteStderr(const char* text, size_t n) = 0;

  // Puts the display back as it was before the program (alternate screen left, keyboard modes
  // popped, cursor shown, terminal modes restored). Safe to call more than once.
  virtual void RestoreDisplay() = 0;
  // Ends the program with `status`; the caller has put the serial line and the display back.
  [[noreturn]] virtual void Exit(int status) = 0;
};

// Called on the program's thread, at the next point where the machine waits, after SIGTERM, SIGHUP
// or SIGINT arrived from outside; it puts everything back and ends the program.
using TerminateHook = void (*)(int signal);
void SetTerminateHook(TerminateHook hook);
TerminateHook GetTerminateHook();

// The machine in use; `Install` returns the one it replaces. The console is shared by all machines.
Machine* Install(Machine* machine);
Machine& Current();
Console& TheConsole();

// ---- Clock, serial, keyboard, speaker, idle: forwarders to the installed machine.
inline void Delay(unsigned ms) { Current().Delay(ms); }
inline bool SerialOpen(int port_index, uint8_t line_param, RxHandler handler, char* error,
                       size_t error_size) {
  return Current().SerialOpen(port_index, line_param, handler, error, error_size);
}
inline void SerialPutByte(uint8_t byte) { Current().SerialPutByte(byte); }
inline void SerialClose() { Current().SerialClose(); }
inline const char* SerialLost() { return Current().SerialLost(); }
inline bool KeyPressed() { return Current().KeyPressed(); }
inline uint16_t ReadKey() { return Current().ReadKey(); }
inline uint8_t ShiftState() { return Current().ShiftState(); }
inline void SpeakerTone(unsigned hz) { Current().SpeakerTone(hz); }
inline void SpeakerOff() { Current().SpeakerOff(); }
inline void WaitForEvent() { Current().WaitForEvent(); }
inline void RestoreDisplay() { Current().RestoreDisplay(); }
[[noreturn]] inline void Exit(int status) {
  Current().Exit(status);
  __builtin_unreachable();
}
void StderrWrite(const char* text);

// ---- Text console (conio-style names; coordinates 1-based and window-relative).
void TextMode(TextModeId mode);
int ScreenHeight();
void Window(int left, int top, int right, int bottom);
void GotoXY(int x, int y);
int WhereX();
int WhereY();
void TextColor(int c);
void TextBackground(int c);
void ClrScr();
void ClrEol();
void PutCh(uint8_t c);
void CPuts(const char* text);
// Marks which rows the display leaves out first (`row` 1-based screen row; see RowDrop).
void SetRowDrop(int row, RowDrop drop);
void ClearRowDrops();
void CPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The text of a format and its arguments, zero bytes included, whatever its length.
std::string Format(const char* format, va_list args);

// ---- Standard output (outside the windows, or to the redirection).
void StdoutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Standard input: word and line reads over one pending input line.
enum class InputResult { kOk, kEnd };
// Skips white space (empty lines included), then reads one word into `buffer` (always terminated).
// A longer word than fits is cut to `capacity - 1` bytes and `*truncated` set; the rest of the word
// is consumed. The rest of the line stays pending.
InputResult ReadWord(char* buffer, size_t capacity, bool* truncated);
// Reads the rest of the pending line, or the next line when none is pending; the line end is
// consumed and not stored.
InputResult ReadLine(char* buffer, size_t capacity);
// Drops what is left of the pending input line.
void DropPendingInput();
// Forgets all pending input (a test starting over).
void ResetInput();

// Starts the console and standard input over: a blank 25-row screen, no pending input (a test
// starting over).
void Reset();

}  // namespace pc
