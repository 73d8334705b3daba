// What the machines of every platform do alike: the pauses, a byte put through the transmitter,
// the serial line closed and looked for while lost, the keys looked at between characters and
// the shift state followed. A platform's machine derives from the core and supplies the few
// system pieces it stands on: its clock and sleep, its wait for the line and the keys, its
// console and its serial line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "line/serial_port.h"
#include "machine/frame_pacer.h"
#include "machine/resize_settle.h"
#include "machine/transmitter.h"
#include "machine/wake_advance.h"
#include "pc/clock.h"
#include "pc/display.h"
#include "pc/keyboard.h"
#include "pc/serial_device.h"

namespace machine {

class MachineCore : public pc::Clock,
                    public pc::SerialDevice,
                    public pc::Keyboard,
                    public pc::Display {
 public:
  // How often a transfer's look for Esc reads the console.
  static constexpr uint64_t kWithdrawPumpMs = 10;
  // How often the idle wait wakes while a file's backlog waits for its reader (a FIFO session
  // log), so that the program notices in time that the reader stopped.
  static constexpr int kBacklogRetryMs = 250;

  // `port` is the platform's serial line, a member of the machine (used only once it is made).
  explicit MachineCore(line::SerialPort& port) : port_(port) {}

  void Delay(unsigned ms) override;
  bool DelayUntil(unsigned ms, pc::Condition ready) override;
  uint64_t NowMs() override { return ClockNs() / 1000000u; }
  void SerialPutByte(uint8_t byte) override;
  void SerialClose() override { CloseSerial(); }
  const char* SerialLost() override { return port_.Lost(); }
  std::string SerialDeviceName(pc::PortIndex port) override { return port_.PortPath(port); }
  std::string SerialTakeNotice() override { return port_.TakeNotice(); }
  bool SerialSetLine(pc::ModemLine line, bool on, char* error, size_t error_size) override {
    return port_.SetLine(line, on, error, error_size);
  }
  unsigned SerialRoundTripMs() override { return port_.RoundTripMs(); }
  pc::LineAnswers SerialLineAnswers(pc::ModemLine line) override { return port_.LineAnswers(line); }
  void WaitForEventUntil(const pc::IdleWatch& watch) override { IdleWait(-1, watch); }
  void WaitForEventWithin(unsigned ms) override { IdleWait(static_cast<int>(ms), {}); }
  bool KeyPressed() override;
  uint16_t ReadKey() override;
  bool WithdrawKey(uint16_t key) override;
  bool Resized() override;

 protected:
  // ---- The system pieces a platform supplies.
  // The clock: nanoseconds on a clock that only goes forward (the serial line's clock).
  virtual uint64_t ClockNs() = 0;
  // Sleeps on the clock alone until `ns` (a short pause between characters), heard early only by
  // a request to end or a lost line; false when it woke before.
  virtual bool SleepOnClockUntilNs(uint64_t ns) = 0;
  // What a pause watches on the line from one sleep to the next: the device itself, for its
  // bytes to be taken on the program's thread (while a received byte can end the pause, until the
  // device cannot be read here), and whether the receiver was found handing bytes over (the next
  // sleep then waits for its wake-up alone).
  struct PauseWatch {
    bool device = false;
    bool receiver_busy = false;
  };
  // What ended one sleep of a pause: nothing more to take (it timed out, or it took the device's
  // bytes itself), the line's wake-up, or the console's input.
  struct PauseWoke {
    bool again = false;
    bool received = false;
    bool keys = false;
  };
  // One sleep of a pause, until `deadline_ns`: on a request to end, a lost line, the console's
  // input where it is read during a pause, the line's wake-up (`hear_received`) and, as `watch`
  // says, the device, whose bytes it takes on this thread before it returns (updating `watch`).
  virtual PauseWoke SleepInPause(uint64_t deadline_ns, bool hear_received, PauseWatch& watch) = 0;
  // At every point where the machine waits: a request to end is heard.
  virtual void CheckSignals() = 0;
  // After the line said kBusy: waits until it may take a byte again or is lost.
  virtual void WaitForLineRoom() = 0;
  // After the line is closed: what the platform made for it is let go of.
  virtual void LineClosed() {}
  // The console: its input read into the keys (true when there was any, or a timeout of the key
  // decoder passed), the look a transfer takes between characters (by default the same read), a
  // key waiting, one given key taken out of those waiting, and the Alt key held now.
  virtual bool PumpKeys() = 0;
  virtual void PumpKeysBetweenCharacters() { PumpKeys(); }
  virtual bool HasKey() = 0;
  virtual bool TakeKey(uint16_t key) = 0;
  // The first key waiting, taken (only while HasKey), and a sleep until the console may have
  // more input for PumpKeys, a deadline of the key decoder passed or a request to end came.
  virtual uint16_t PopKey() = 0;
  virtual void SleepForKeys() = 0;
  virtual bool AltHeldNow() = 0;
  // The screen: there to draw on, and a resize taken from the system (which calls HeardResize
  // with the rows it has).
  virtual bool ScreenActive() = 0;
  virtual void HearResize() = 0;
  // The screen can take a frame now (by default: whenever it is there to draw on).
  virtual bool ScreenTakesFrame() { return ScreenActive(); }
  // The line has a wake-up for the idle wait to listen to (made with its first open).
  virtual bool LineWakes() const = 0;
  // What the idle wait's one sleep on the system is to hear: everything but the line's wake-up
  // always (the console's input, a request to end, the keyboard decoder's own deadlines), and
  // room in `backlog_file` (-1: none); until `end_ms` on the clock of NowMs (0: no bound).
  struct IdleSleep {
    uint64_t now_ms = 0;
    uint64_t end_ms = 0;
    bool hear_received = false;  // the line's wake-up too
    int backlog_file = -1;
  };
  // What ended it: the line's wake-up, and whether a frame held back may be drawn now (it timed
  // out, or the screen took what it had not taken yet).
  struct IdleWoke {
    bool received = false;
    bool show_frame = false;
  };
  // The sleep itself; the console's input that came (or its decoder's deadline that passed) is
  // taken into the keys before it returns.
  virtual IdleWoke SleepIdle(const IdleSleep& sleep) = 0;

  // ---- The shared policy the platform's waits call.
  // Waits until `deadline_ns`, or until `ready()` (when given) is true, or until the serial line is
  // lost; requests to end are heard meanwhile. True when `ready()` ended it. With `ready` given,
  // bytes that arrive are taken on this thread as soon as they land, where the platform can.
  bool PauseUntilNs(uint64_t deadline_ns, const pc::Condition* ready);
  // What SerialOpen does once the platform has made what its line needs: opens the serial line
  // and gives the transmitter its settings. False with the reason in `error`.
  bool OpenSerial(pc::PortIndex port, const pc::LineSettings& line, pc::RxHandler handler,
                  char* error, size_t error_size);
  // Closes the serial line, giving the bytes still in the transmitter the time they need.
  void CloseSerial();
  // While the line is away: let go of, and looked for again when due; back, the transmitter
  // starts idle.
  void LookForLostDevice();
  // Calls the shift hook when the Alt state differs from what it was last told.
  void NoteShiftState();
  // A resize heard now with `rows`: the next frame draws everything, and the layout waits for the
  // size to settle.
  void HeardResize(int rows);
  // The idle wait of WaitForEvent, also ended after `at_most_ms` (-1: no such bound) and by what
  // `watch` names.
  void IdleWait(int at_most_ms, const pc::IdleWatch& watch);
  // The console changed since the last frame drawn, and the screen can take a frame.
  bool FramePending();
  // When the idle wait is due to end, on the clock of NowMs, or 0 for no bound: the first of a
  // bound of `at_most_ms` (-1: none), the next look for a lost line, a resize settling, the frame
  // pacer's limit (`frame_pending`, `hear_received`: as IdleLimitMs takes them), what the program
  // waits for (`watch`: its due time, and kBacklogRetryMs on while a backlog waits), and now for
  // bytes a pause took unannounced (`took`).
  uint64_t IdleDueMs(uint64_t now_ms, int at_most_ms, bool hear_received, bool frame_pending,
                     bool took, const pc::IdleWatch& watch);

  line::SerialPort& port_;
  FrameGate gate_;
  ResizeSettle resize_settle_;
  TransmitterModel transmitter_;
  WakeAdvance wake_advance_;  // how early the short pauses aim, learnt from their wake-ups

 private:
  uint64_t last_withdraw_pump_ms_ = 0;
  bool told_alt_ = false;  // the Alt state the shift hook was last called for
};

}  // namespace machine
