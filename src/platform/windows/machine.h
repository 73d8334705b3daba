// The PC stand-in on Windows: the console as screen and keyboard, a COM port (or a port served over
// the network) as the UART, the performance counter as the clock, and the console's beep as the
// speaker.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line/lookup.h"
#include "line/port_names.h"
#include "machine/machine_core.h"
#include "pc/pc.h"
#include "platform/windows/clock.h"
#include "platform/windows/console_window.h"
#include "platform/windows/control.h"
#include "platform/windows/serial.h"
#include "platform/windows/stream_writer.h"

namespace platform {

// The command line as UTF-8 words (Windows hands a program its arguments in UTF-16).
std::vector<std::string> Utf8Arguments();

class WindowsMachine : public pc::Machine,
                       public machine::MachineCore,
                       public pc::StandardStreams,
                       public pc::Shell,
                       public line::LookupWait {
 public:
  // How often the console's window size is looked at (a resize then settles for 100 ms).
  static constexpr uint64_t kSizeLookMs = 50;

  WindowsMachine();
  ~WindowsMachine() override;
  WindowsMachine(const WindowsMachine&) = delete;
  WindowsMachine& operator=(const WindowsMachine&) = delete;

  // Installs the control handler and takes over the console (a screen buffer of its own, raw key
  // input). False with a one-line reason in `error`; nothing is left changed then. Without
  // `with_terminal` only the control handler is installed: a scripted run needs no console.
  bool Start(char* error, size_t error_size, bool with_terminal = true);
  void SetSerialPorts(const line::PortNames& ports) { serial_.SetPorts(ports); }

  pc::LocalTime LocalNow() override;
  bool SerialOpen(pc::PortIndex port, const pc::LineSettings& line, pc::RxHandler handler,
                  char* error, size_t error_size) override;
  uint8_t ShiftState() override;
  void FlushKeys() override;
  void SpeakerTone(unsigned hz) override;
  void SpeakerOff() override {}
  int TallRows() override;
  void Present(bool force) override;
  bool StdinIsTerminal() override;
  size_t ReadStdin(char* buffer, size_t size) override;
  bool StdoutIsTerminal() override;
  void WriteStdout(const char* text, size_t n) override;
  void WriteStderr(const char* text, size_t n) override;
  bool StderrIsTerminal() override;
  void WriteStderrOverLine(const char* text, size_t n) override;
  const char* StdoutFailure() override { return stdout_.Failure(); }
  void RestoreDisplay() override;
  [[noreturn]] void Exit(int status) override;
  bool RunCommand(const char* command, void (*received)(), char* failure,
                  size_t failure_size) override;
  // While the port's host name is looked up beside the program: requests to end and keys are
  // heard, and the lookup's thread wakes the wait through an event of its own.
  bool Wait(unsigned ms) override;
  void Wake() override;
  // The lookup's clock is the machine's.
  uint64_t NowMs() override { return MachineCore::NowMs(); }

  // NO_COLOR asks for a display without colours.
  bool NoColour() const { return no_colour_; }

 private:
  // The sources a wait of the program's thread listens to: the control event always, then
  // those asked for. `received`: the serial line's wake-up; `keys`: console input.
  struct Sources {
    HANDLE handles[6] = {};
    DWORD count = 0;
    static constexpr int kNone = -1;
    int received = kNone;
    int keys = kNone;
    int Add(HANDLE handle);
  };
  // One sleep of a pause: one wait on the events of a request to end, the line and the console.
  PauseWoke SleepInPause(uint64_t deadline_ns, bool hear_received, PauseWatch& watch) override;
  // The machine's system pieces for the shared policy.
  uint64_t ClockNs() override { return MonotonicNs(); }
  bool SleepOnClockUntilNs(uint64_t ns) override;
  void WaitForLineRoom() override;
  void LineClosed() override { CloseLookupWake(); }
  void PumpKeysBetweenCharacters() override;
  bool HasKey() override { return console_.HasKey(); }
  bool TakeKey(uint16_t key) override { return console_.WithdrawKey(key); }
  uint16_t PopKey() override { return console_.PopKey(); }
  void SleepForKeys() override;
  bool AltHeldNow() override { return console_.AltHeld(); }
  bool ScreenActive() override { return console_.active(); }
  // Console input into the keys typed ahead; true when there was any.
  bool PumpKeys() override;
  void CloseLookupWake();
  // The idle wait's sleep: one wait on the console's input, a request to end and the serial
  // device's wake-up.
  IdleWoke SleepIdle(const IdleSleep& sleep) override;
  bool LineWakes() const override { return serial_.wake_event() != nullptr; }
  // At every point where the machine waits: a request to end calls the terminate hook, or ends
  // the program.
  void CheckSignals() override;
  // What a wait listens to for a request to end: the control event, until the program is
  // ending (the event then stays signalled, and the last pauses and writes keep their length).
  HANDLE RequestEvent() const { return terminating_ ? nullptr : ControlEvent(); }
  void HearResize() override;

  WinConsole console_;
  // Set by a lookup's thread when its answer is in (made with the first port opened).
  HANDLE lookup_wake_ = nullptr;
  WindowsSerial serial_;
  StreamWriter stdout_;
  StreamWriter stderr_;
  bool size_looked_ = false;
  uint64_t size_look_ms_ = 0;
  bool started_ = false;
  bool handler_installed_ = false;
  bool terminating_ = false;
  bool no_colour_ = false;
};

}  // namespace platform
