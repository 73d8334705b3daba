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
#include "machine/frame_pacer.h"
#include "machine/resize_settle.h"
#include "machine/transmitter.h"
#include "machine/wake_advance.h"
#include "pc/pc.h"
#include "platform/windows/console_window.h"
#include "platform/windows/control.h"
#include "platform/windows/serial.h"
#include "platform/windows/stream_writer.h"

namespace pc {

// The command line as UTF-8 words (Windows hands a program its arguments in UTF-16).
std::vector<std::string> Utf8Arguments();

class WindowsMachine : public Machine,
                       public Clock,
                       public SerialDevice,
                       public Keyboard,
                       public Display,
                       public StandardStreams,
                       public Shell,
                       public line::LookupWait {
 public:
  // How often a transfer's look for Esc reads the console.
  static constexpr uint64_t kWithdrawPumpMs = 10;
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

  void Delay(unsigned ms) override;
  bool DelayUntil(unsigned ms, Condition ready) override;
  uint64_t NowMs() override;
  LocalTime LocalNow() override;
  bool SerialOpen(PortIndex port, const LineSettings& line, RxHandler handler, char* error,
                  size_t error_size) override;
  void SerialPutByte(uint8_t byte) override;
  void SerialClose() override;
  const char* SerialLost() override { return serial_.Lost(); }
  std::string SerialDeviceName(PortIndex port) override { return serial_.PortPath(port); }
  std::string SerialTakeNotice() override { return serial_.TakeNotice(); }
  bool SerialSetLine(ModemLine line, bool on, char* error, size_t error_size) override {
    return serial_.SetLine(line, on, error, error_size);
  }
  unsigned SerialRoundTripMs() override { return serial_.RoundTripMs(); }
  LineAnswers SerialLineAnswers(ModemLine line) override { return serial_.LineAnswers(line); }
  bool KeyPressed() override;
  uint16_t ReadKey() override;
  uint8_t ShiftState() override;
  bool WithdrawKey(uint16_t key) override;
  void FlushKeys() override;
  void SpeakerTone(unsigned hz) override;
  void SpeakerOff() override {}
  void WaitForEvent() override { IdleWait(-1); }
  void WaitForEventWithin(unsigned ms) override { IdleWait(static_cast<int>(ms)); }
  int TallRows() override;
  bool Resized() override;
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
  // Waits until `deadline_ns`, or until `ready()` (when given) is true, or until the serial
  // device is lost; requests to end are heard meanwhile. True when `ready()` ended it.
  bool PauseUntilNs(uint64_t deadline_ns, const Condition* ready);
  // Console input into the keys typed ahead; true when there was any.
  bool PumpKeys();
  void NoteShiftState();
  void CloseSerial();
  void CloseLookupWake();
  void LookForLostDevice();
  // The idle wait of WaitForEvent, also ended after `at_most_ms` (-1: no such bound).
  void IdleWait(int at_most_ms);
  // At every point where the machine waits: a request to end calls the terminate hook, or ends
  // the program.
  void CheckSignals();
  // What a wait listens to for a request to end: the control event, until the program is
  // ending (the event then stays signalled, and the last pauses and writes keep their length).
  HANDLE RequestEvent() const { return terminating_ ? nullptr : ControlEvent(); }
  bool FramePending() const;
  void HearResize();
  // Writes to a stream that is the console itself (standard error on the screen).

  WinConsole console_;
  // Set by a lookup's thread when its answer is in (made with the first port opened).
  HANDLE lookup_wake_ = nullptr;
  WindowsSerial serial_;
  TransmitterModel transmitter_;
  WakeAdvance wake_advance_;  // how early the short pauses aim, learnt from their wake-ups
  StreamWriter stdout_;
  StreamWriter stderr_;
  uint64_t last_withdraw_pump_ms_ = 0;
  bool size_looked_ = false;
  uint64_t size_look_ms_ = 0;
  bool told_alt_ = false;
  ResizeSettle resize_settle_;
  bool started_ = false;
  bool handler_installed_ = false;
  bool terminating_ = false;
  bool no_colour_ = false;
  FrameGate gate_;
};

}  // namespace pc
