// The PC stand-in on Linux: the controlling terminal as screen and keyboard, a tty device as the
// UART, CLOCK_MONOTONIC as the clock, and the terminal bell as the speaker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "line/lookup.h"
#include "machine/machine_core.h"
#include "pc/pc.h"
#include "platform/linux/clock.h"
#include "platform/linux/serial.h"
#include "platform/linux/tty.h"
#include "platform/linux/watch_set.h"
#include "terminal/term_render.h"

namespace platform {

// Every piece of this machine is the machine itself: the pieces share the terminal (keys, screen,
// bell), the signals and the frame pacing.
class LinuxMachine : public pc::Machine,
                     public machine::MachineCore,
                     public pc::StandardStreams,
                     public pc::Shell,
                     public line::LookupWait {
 public:
  // How often the Linux console's Alt state is looked at while idle (it sends no input for it).
  static constexpr int kConsoleAltPollMs = 50;

  // `tty_path` is the terminal used for the screen and the keys; tests pass a pseudo-terminal.
  explicit LinuxMachine(const char* tty_path = "/dev/tty");
  ~LinuxMachine() override;
  LinuxMachine(const LinuxMachine&) = delete;
  LinuxMachine& operator=(const LinuxMachine&) = delete;

  // Installs the signal handlers and takes over the terminal (raw mode, alternate screen, keyboard
  // protocol). False with a one-line reason in `error` (e.g. "no controlling terminal (...)"), for
  // the caller to show under the program's name; nothing is left changed then. Without
  // `with_terminal` only the signal handlers are installed: a scripted run needs no terminal.
  bool Start(char* error, size_t error_size, bool with_terminal = true);
  // What the serial ports 1 and 2 name, from the program's start-up (before the first SerialOpen).
  void SetSerialPorts(const line::PortNames& ports) { serial_.SetPorts(ports); }

  pc::LocalTime LocalNow() override { return LocalTimeNow(); }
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
  const char* StdoutFailure() override { return stdout_failure_; }
  void RestoreDisplay() override;
  [[noreturn]] void Exit(int status) override;
  // A signal to end that comes while the command runs is passed on to it, and heard by the
  // program once the command has ended.
  bool RunCommand(const char* command, void (*received)(), char* failure,
                  size_t failure_size) override;
  // While the port's host name is looked up beside the program: signals and keys are heard, and
  // the lookup's thread wakes the wait through an eventfd of its own.
  bool Wait(unsigned ms) override;
  void Wake() override;
  // The lookup's clock is the machine's.
  uint64_t NowMs() override { return MachineCore::NowMs(); }

  // What the terminal turned out to be (after Start).
  bool KittyKeyboard() const { return tty_.kitty(); }
  // NO_COLOR asks for a display without colours.
  bool NoColour() const { return tty_.colours().monochrome; }
  const LinuxSerial& serial() const { return serial_; }

 private:
  // Input from the terminal into the decoder, and the decoder's timeouts settled. True when that
  // may have changed what the program sees (input came, or a timeout was due): the keys, or an
  // Alt state it has not looked at yet.
  bool PumpKeys() override;
  // One sleep of a pause on CLOCK_MONOTONIC: in the watch set while the device is watched, else
  // one poll.
  PauseWoke SleepInPause(uint64_t deadline_ns, bool hear_received, PauseWatch& watch) override;
  // The machine's system pieces for the shared policy.
  uint64_t ClockNs() override { return MonotonicNs(); }
  bool SleepOnClockUntilNs(uint64_t ns) override { return SleepUntil(TimespecOfNs(ns)); }
  void WaitForLineRoom() override;
  void LineClosed() override { CloseLookupWake(); }
  bool HasKey() override { return tty_.HasKey(); }
  bool TakeKey(uint16_t key) override { return tty_.WithdrawKey(key); }
  uint16_t PopKey() override { return tty_.PopKey(); }
  void SleepForKeys() override;
  bool AltHeldNow() override;
  bool ScreenActive() override { return tty_.active() && !tty_.gone(); }
  void CloseLookupWake();
  // The idle wait's sleep: one poll on the terminal, the signals, the serial device's wake-up and
  // a backlog's file.
  IdleWoke SleepIdle(const IdleSleep& sleep) override;
  bool LineWakes() const override { return serial_.wake_fd() >= 0; }
  // While the terminal has not taken the last frame, the next waits for it to read (the idle
  // wait listens).
  bool ScreenTakesFrame() override { return ScreenActive() && !tty_.OutputPending(); }
  // At every point where the machine waits: a request to end from outside (or a terminal that
  // hung up) calls the terminate hook, or ends the program; a continue after a stop takes the
  // terminal back.
  void CheckSignals() override;
  // What a wait asks of the terminal: input, and room for output that it has not taken yet.
  short InputEvents() const;
  // How long a wait for keys may sleep: until the decoder's next deadline, and on the Linux
  // console until its Alt state is looked at again.
  int KeyTimeoutMs(uint64_t now_ms);
  // A resize (or a continue) since the last look: the next frame draws everything, and the
  // layout waits for the size to settle.
  void HearResize() override;
  // A write loop for the standard streams; a closed or failing stream drops the rest (for
  // standard output, with the reason kept). Requests to end are heard however a write ends.
  void WriteFd(int fd, const char* text, size_t n);

  // Written by a lookup's thread when its answer is in (made with the first port opened).
  int lookup_wake_fd_ = -1;
  LinuxTty tty_;
  // The sources of the pauses that watch the device for an answer (before serial_, which holds
  // it until its end).
  WatchSet watch_;
  LinuxSerial serial_;
  terminal::TermRenderer renderer_;
  std::string frame_;
  bool started_ = false;
  bool handlers_installed_ = false;
  bool terminating_ = false;
  int ending_signal_ = 0;  // the signal the program ends for, once it does
  const char* stdout_failure_ = nullptr;
};

}  // namespace platform
