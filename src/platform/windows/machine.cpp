// The PC stand-in on Windows: ties the console, the serial device, the clock and the control
// events into the machine the program runs on.
#include "platform/windows/machine.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "machine/ending.h"
#include "platform/windows/clock.h"
#include "platform/windows/control.h"

namespace platform {
namespace {

WinConsole* the_console = nullptr;

// Ctrl+C as the BIOS gives it: scan code of the C key, character 0x03.
constexpr uint16_t kCtrlCKey = 0x2E03;

// What the control handler and the crash filter put back when the program's thread cannot.
void RestoreConsoleNow() {
  if (the_console != nullptr) the_console->Restore();
}

}  // namespace

std::vector<std::string> Utf8Arguments() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return words;
  for (int i = 0; i < count; ++i) words.push_back(Utf8Of(wide[i]));
  LocalFree(wide);
  return words;
}

int WindowsMachine::Sources::Add(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || count >= std::size(handles)) return -1;
  handles[count] = handle;
  return static_cast<int>(count++);
}

WindowsMachine::WindowsMachine() : MachineCore(serial_) {
  clock = this;
  serial_device = this;
  keyboard = this;
  display = this;
  streams = this;
  shell = this;
  stdout_.Attach(STD_OUTPUT_HANDLE);
  stderr_.Attach(STD_ERROR_HANDLE);
}

WindowsMachine::~WindowsMachine() {
  CloseSerial();
  RestoreDisplay();
  if (handler_installed_) RemoveControlHandler();
}

bool WindowsMachine::Start(char* error, size_t error_size, bool with_terminal) {
  if (started_) return true;
  if (!InstallControlHandler(error, error_size)) return false;
  handler_installed_ = true;
  if (with_terminal) {
    if (!console_.Open(error, error_size)) {
      RemoveControlHandler();
      handler_installed_ = false;
      return false;
    }
    the_console = &console_;
    SetEmergencyRestore(RestoreConsoleNow);
    SetCtrlCIsKey(true);
    int rows, cols;
    console_.Size(&rows, &cols);
    resize_settle_.Start(rows);
  }
  const char* no_color = std::getenv("NO_COLOR");
  no_colour_ = no_color != nullptr && no_color[0] != '\0';
  gate_.Invalidate();
  started_ = true;
  return true;
}

// ---- Clock.

bool WindowsMachine::SleepOnClockUntilNs(uint64_t ns) {
  // A short pause between characters waits for the clock, a request to end and a lost device
  // alone (under wine for the clock alone, the others heard right after it).
  Sources wait;
  wait.Add(RequestEvent());
  wait.Add(serial_.lost_event());
  return ShortWaitUntilNs(ns, wait.handles, wait.count);
}

pc::LocalTime WindowsMachine::LocalNow() {
  return LocalTimeNow();
}

machine::MachineCore::PauseWoke WindowsMachine::SleepInPause(uint64_t deadline_ns,
                                                             bool hear_received,
                                                             PauseWatch& watch) {
  // While a received byte can end the pause, the COM port's own read is waited on too, and what
  // it brought is taken here through the receive path: an answer then ends the pause as soon as
  // it is read, not after the reader's hand-over and its wake-up of this thread, each of which is
  // a call into the system (under wine a trip to its server). The reader, woken by the same read,
  // may take the bytes first: they are in the ring when TakeReceived returns, and its wake-up is
  // taken by a later sleep. Watching stops for the rest of the pause when the device cannot be
  // read here.
  // The console's input is read during the pause too, so that the Alt legend follows the key,
  // unless the keys typed ahead are full (the input then waits where it is).
  Sources wait;
  wait.Add(RequestEvent());
  wait.Add(serial_.lost_event());
  if (hear_received) wait.received = wait.Add(serial_.wake_event());
  const int device = watch.device ? wait.Add(serial_.device_event()) : Sources::kNone;
  if (console_.active() && !console_.held_back()) wait.keys = wait.Add(console_.input());
  const int fired = WaitUntilNs(deadline_ns, wait.handles, wait.count);
  PauseWoke woke;
  if (fired < 0) {
    woke.again = true;
  } else if (fired == device) {
    if (serial_.TakeReceived() == WindowsSerial::Take::kEnd) watch.device = false;
    woke.again = true;
  } else {
    woke.received = fired == wait.received;
    // The console is read when its input ended the wait: a look at it is a call into the system.
    woke.keys = fired == wait.keys;
  }
  return woke;
}

// ---- Serial device.

bool WindowsMachine::SerialOpen(pc::PortIndex port, const pc::LineSettings& line,
                                pc::RxHandler handler, char* error, size_t error_size) {
  if (lookup_wake_ == nullptr) lookup_wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  serial_.SetLookupWait(lookup_wake_ != nullptr ? this : nullptr);
  return OpenSerial(port, line, handler, error, error_size);
}

void WindowsMachine::WaitForLineRoom() {
  CheckSignals();
  Sources wait;
  wait.Add(RequestEvent());
  wait.Add(serial_.lost_event());
  wait.Add(serial_.put_event());
  WaitUntilNs(0, wait.handles, wait.count);
  CheckSignals();
}

bool WindowsMachine::Wait(unsigned ms) {
  CheckSignals();
  Sources wait;
  wait.Add(RequestEvent());
  wait.Add(lookup_wake_);
  if (console_.active() && !console_.held_back()) wait.keys = wait.Add(console_.input());
  const int fired = WaitUntilNs(MonotonicNs() + uint64_t{ms} * 1000000u, wait.handles, wait.count);
  if (wait.keys >= 0 && fired == wait.keys) PumpKeys();
  CheckSignals();
  return !pc::QuitAsked();
}

void WindowsMachine::Wake() {
  SetEvent(lookup_wake_);
}

void WindowsMachine::CloseLookupWake() {
  serial_.SetLookupWait(nullptr);
  if (lookup_wake_ != nullptr) CloseHandle(lookup_wake_);
  lookup_wake_ = nullptr;
}

// ---- Keyboard.

bool WindowsMachine::PumpKeys() {
  if (!console_.active()) return false;
  const bool input = console_.Pump();
  // A character the PC cannot type does not vanish without a sign.
  if (console_.TakeNoPcForm() > 0) console_.Beep();
  NoteShiftState();
  return input;
}

void WindowsMachine::SleepForKeys() {
  // Without a console to read keys from, only a request to end can come.
  Sources wait;
  wait.Add(RequestEvent());
  if (console_.active()) wait.Add(console_.input());
  WaitUntilNs(0, wait.handles, wait.count);
}

void WindowsMachine::PumpKeysBetweenCharacters() {
  // The console is read only when its input is signalled: under wine a look at its handle is one
  // trip to its server, a read of the console several more (about 0.3 ms in all here).
  if (console_.active() && WaitForSingleObject(console_.input(), 0) == WAIT_OBJECT_0) PumpKeys();
}

void WindowsMachine::FlushKeys() {
  PumpKeys();
  console_.ClearKeys();
  CheckSignals();
}

uint8_t WindowsMachine::ShiftState() {
  PumpKeys();
  return console_.AltHeld() ? pc::kShiftAlt : 0;
}

// ---- Speaker.

void WindowsMachine::SpeakerTone(unsigned) {
  if (console_.active()) console_.Beep();
}

// ---- Idle wait.

machine::MachineCore::IdleWoke WindowsMachine::SleepIdle(const IdleSleep& sleep) {
  // Each source stays signalled until it is taken: console input until it is read, the receive
  // wake-up until it is reset, a request to end for good. A session log on a disk takes all it is
  // given at once here, so no backlog's file is ever handed in to listen to.
  Sources wait;
  wait.Add(RequestEvent());
  if (console_.active() && !console_.held_back()) wait.keys = wait.Add(console_.input());
  if (sleep.hear_received) wait.received = wait.Add(serial_.wake_event());
  // A due time of now is still a deadline (0 would mean none): the wait then only looks.
  const uint64_t deadline_ns =
      sleep.end_ms == 0 ? 0 : std::max<uint64_t>(sleep.end_ms * 1000000u, 1);
  const int fired = WaitUntilNs(deadline_ns, wait.handles, wait.count);
  PumpKeys();
  IdleWoke woke;
  // A timeout is no wake-up of the line's, which may not even have been listened to.
  woke.received = fired >= 0 && fired == wait.received;
  woke.show_frame = fired < 0;
  return woke;
}

// ---- Display.

int WindowsMachine::TallRows() {
  int rows = 25, cols = 80;
  if (console_.active()) console_.Size(&rows, &cols);
  return rows;
}

void WindowsMachine::HearResize() {
  // The window's size is asked of the console (wine sends no resize record), which costs a call
  // into the system: at most every kSizeLookMs, not at every frame and pause.
  const uint64_t now_ms = MonotonicMs();
  if (size_looked_ && now_ms - size_look_ms_ < kSizeLookMs) return;
  size_looked_ = true;
  size_look_ms_ = now_ms;
  if (!console_.TakeResize()) return;
  int rows, cols;
  console_.Size(&rows, &cols);
  HeardResize(rows);
}

void WindowsMachine::Present(bool force) {
  if (!console_.active()) return;
  HearResize();
  const uint64_t now = MonotonicMs();
  pc::Console& console = pc::TheConsole();
  const std::optional<machine::FrameGate::Frame> frame = gate_.Take(now, force, console);
  if (!frame) return;
  if (frame->changed) console_.Draw(console, frame->everything);
  if (frame->bells > 0) console_.Beep();
  gate_.Shown(now, console);
}

void WindowsMachine::RestoreDisplay() {
  SetCtrlCIsKey(false);
  SetEmergencyRestore(nullptr);
  console_.Restore();
}

// ---- Requests to end, and the end.

void WindowsMachine::CheckSignals() {
  if (terminating_) return;
  // Ctrl+C on the program's screen is the key, as on the PC.
  for (int n = TakeCtrlCKeys(); n > 0; --n) console_.TypeKey(kCtrlCKey);
  const int request = PendingRequest();
  if (request == 0) return;
  terminating_ = true;
  if (pc::TerminateHook hook = pc::GetTerminateHook()) hook(request);
  Exit(128 + request);
}

void WindowsMachine::Exit(int status) {
  terminating_ = true;
  CloseSerial();
  RestoreDisplay();
  std::fflush(nullptr);
  // Once the program ends, a stream that takes nothing may hold the last words so long.
  stdout_.Finish(machine::kEndingWriteMs);
  stderr_.Finish(machine::kEndingWriteMs);
  NoteEnded();
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
