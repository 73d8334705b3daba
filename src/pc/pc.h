// The PC stand-in: the machine the program runs on, a set of small pieces (clock, serial device,
// keyboard, display, standard streams), reached through free functions that forward to the
// machine installed at start-up, so that a test can swap the whole machine or one piece.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/display.h"
#include "pc/keyboard.h"
#include "pc/serial_device.h"
#include "pc/shell.h"
#include "pc/standard_streams.h"
#include "text/file_name.h"

namespace pc {

// A machine is the pieces it is made of. A machine may be all of them itself (and point at
// itself), or borrow some from elsewhere; a test replaces one piece by pointing elsewhere.
struct Machine {
  Clock* clock = nullptr;
  SerialDevice* serial_device = nullptr;
  Keyboard* keyboard = nullptr;
  Display* display = nullptr;
  StandardStreams* streams = nullptr;
  Shell* shell = nullptr;  // none: a machine that cannot run commands
};

// Called on the program's thread, at the next point where the machine waits, after SIGTERM, SIGHUP
// or SIGINT arrived from outside; it puts everything back and ends the program. The program sets
// a function with its context (the session it ends); the machines call the plain function that
// GetTerminateHook gives, null while none is set.
using TerminateHook = void (*)(int signal);
void SetTerminateHook(std::function<void(int signal)> hook);
TerminateHook GetTerminateHook();

// Called on the program's thread where the machine waits (a key wait, line input, a pause, the
// idle wait) once the shift state has changed there, so that what shows the Alt key can follow it
// while the program waits. It may draw on the console, and must leave its window, cursor and
// colours as it found them.
// `owner` is whoever set it (null for none in particular); DropShiftHook lets go of the hook when
// `owner` set it (the owner goes).
using ShiftHook = std::function<void()>;
void SetShiftHook(ShiftHook hook, const void* owner = nullptr);
void DropShiftHook(const void* owner);

// Looked at where the machine waits for something it started itself before the program takes
// keys (a host name looked up as the port opens): true when the user gives that up. The program's
// hook may end the program there instead (Alt+Q quits). None: nothing asks.
using QuitHook = std::function<bool()>;
void SetQuitHook(QuitHook hook);
bool QuitAsked();
// For the machines: calls the hook, unless it is running already (what it does may look at the
// shift state again).
void ShiftStateChanged();

// The machine in use; `Install` returns the one it replaces. The console is shared by all machines.
Machine* Install(Machine* machine);
Machine& Current();
Console& TheConsole();

// `machine` installed for as long as this lives; the one it replaced is put back at its end.
class MachineInstalled {
 public:
  explicit MachineInstalled(Machine& machine) : machine_(machine), replaced_(Install(&machine)) {}
  ~MachineInstalled() { Install(replaced_); }
  MachineInstalled(const MachineInstalled&) = delete;
  MachineInstalled& operator=(const MachineInstalled&) = delete;

  Machine& Get() const { return machine_; }

 private:
  Machine& machine_;
  Machine* replaced_;
};

// ---- The pieces of the installed machine, as the program calls them.
inline void Delay(unsigned ms) {
  Current().clock->Delay(ms);
}
inline bool DelayUntil(unsigned ms, Condition ready) {
  return Current().clock->DelayUntil(ms, ready);
}
inline void WaitForEvent(const IdleWatch& watch = {}) {
  Current().clock->WaitForEventUntil(watch);
}
inline void WaitForEventWithin(unsigned ms) {
  Current().clock->WaitForEventWithin(ms);
}
inline uint64_t NowMs() {
  return Current().clock->NowMs();
}
inline LocalTime LocalNow() {
  return Current().clock->LocalNow();
}
// The receive path of a port opened by SerialOpenReceiving: a function with its context (a lambda
// and what it captures). The platform calls a plain function, which hands the bytes on to it.
using Receiver = std::function<void(const uint8_t* bytes, size_t count)>;
// `owner` names who receives, for SerialStopReceiving.
bool SerialOpenReceiving(PortIndex port, const LineSettings& line, const void* owner,
                         Receiver receive, char* error, size_t error_size);
// Bytes that arrive from now on go nowhere, when `owner` is the one receiving (an owner that goes
// away, whose port may still deliver).
void SerialStopReceiving(const void* owner);
// A tap on the receive path: `tap` hears the bytes of the port that is open, in their order and
// before its receiver does (a scripted run keeps its own copy of what arrived). One tap at a time;
// an empty one takes it away. It runs where the receiver runs (another thread, on some machines).
void SetReceiveTap(Receiver tap);
inline bool SerialOpen(PortIndex port, const LineSettings& line, RxHandler handler, char* error,
                       size_t error_size) {
  return Current().serial_device->SerialOpen(port, line, handler, error, error_size);
}
inline void SerialPutByte(uint8_t byte) {
  Current().serial_device->SerialPutByte(byte);
}
inline void SerialClose() {
  Current().serial_device->SerialClose();
}
inline const char* SerialLost() {
  return Current().serial_device->SerialLost();
}
inline std::string SerialDeviceName(PortIndex port) {
  return Current().serial_device->SerialDeviceName(port);
}
inline std::string SerialTakeNotice() {
  return Current().serial_device->SerialTakeNotice();
}
inline bool SerialSetLine(ModemLine line, bool on, char* error, size_t error_size) {
  return Current().serial_device->SerialSetLine(line, on, error, error_size);
}
inline unsigned SerialRoundTripMs() {
  return Current().serial_device->SerialRoundTripMs();
}
inline LineAnswers SerialLineAnswers(ModemLine line) {
  return Current().serial_device->SerialLineAnswers(line);
}
// Runs `command` on the machine's shell; false with the reason when it failed or cannot be run.
// `received` is called while the command runs, whenever bytes may have arrived.
bool RunCommand(const char* command, const std::function<void()>& received, char* failure,
                size_t failure_size);
inline bool KeyPressed() {
  return Current().keyboard->KeyPressed();
}
inline uint16_t ReadKey() {
  return Current().keyboard->ReadKey();
}
inline uint8_t ShiftState() {
  return Current().keyboard->ShiftState();
}
inline bool WithdrawKey(uint16_t key) {
  return Current().keyboard->WithdrawKey(key);
}
inline bool DisplayResized() {
  return Current().display->Resized();
}
inline void FlushKeys() {
  Current().keyboard->FlushKeys();
}
inline void SpeakerTone(unsigned hz) {
  Current().display->SpeakerTone(hz);
}
inline void SpeakerOff() {
  Current().display->SpeakerOff();
}
inline void RestoreDisplay() {
  Current().display->RestoreDisplay();
}
[[noreturn]] inline void Exit(int status) {
  Current().streams->Exit(status);
  __builtin_unreachable();
}
void StderrWrite(const char* text);
void StderrWriteOverLine(const char* text);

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
void CWrite(const char* text, size_t n);  // `n` characters, each as PutCh
// Marks which rows the display leaves out first (`row` 1-based screen row; see RowDrop).
void SetRowDrop(int row, RowDrop drop);
void ClearRowDrops();
// Shows or hides the hardware cursor.
void SetCursorVisible(bool visible);
void CPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Standard output (outside the windows, or to the redirection).
void StdoutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Standard input: word and line reads over one pending input line.
enum class InputResult { kOk, kEnd };
// Skips white space (empty lines included), then reads one word into `buffer` (always terminated).
// A longer word than fits is cut to `capacity - 1` bytes and `*truncated` set; the rest of the word
// is consumed. The rest of the line stays pending.
InputResult ReadWord(char* buffer, size_t capacity, bool* truncated);
// Reads a word as ReadWord does, as a file name (cut short when it is longer than a name can be):
// typed on the console, its characters are PC characters; from a redirection, its bytes are the
// file system's spelling already.
InputResult ReadFileName(text::FileName& name);
// Reads the rest of the pending line, or the next line when none is pending; the line end is
// consumed and not stored.
InputResult ReadLine(char* buffer, size_t capacity);
// Drops what is left of the pending input line.
void DropPendingInput();
// Forgets all pending input (a test starting over).
void ResetInput();

// Starts the console and standard input over: a blank 25-row screen, no pending input, no shift
// hook and no terminate hook (a test starting over).
void Reset();

}  // namespace pc
