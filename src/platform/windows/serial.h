// The serial device on Windows: one of two lines behind the same calls, a COM port (ComLine) or a
// port served over the network (NetworkLine), and the one reader thread that hands every received
// byte to the program's handler. The program's waits watch its events; a line that goes away (a
// USB adapter pulled out, a connection dropped) is let go of at once and opened again, with the
// same settings, when it comes back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "line/serial_port.h"
#include "pc/pc.h"
#include "platform/windows/clock.h"
#include "platform/windows/com_line.h"
#include "platform/windows/network_line.h"

namespace platform {

class WindowsSerial : public line::SerialPort {
 public:
  WindowsSerial();
  ~WindowsSerial() override;
  WindowsSerial(const WindowsSerial&) = delete;
  WindowsSerial& operator=(const WindowsSerial&) = delete;

  // The calls of line::SerialPort, on Windows: Open sets the line up as its settings say and
  // switches DTR and RTS off; Close's deadline is on MonotonicNs and puts the COM port's
  // settings back; SetLine switches a COM port's lines by EscapeCommFunction and an rfc2217://
  // port's by the SET-CONTROL command; a TryPut that gives kBusy is tried again once put_event()
  // is signalled.

  // True for a port served over the network.
  bool Network() const { return chosen_ == &network_; }
  // What the program's thread waits with while a network port's Open looks up its host name.
  void SetLookupWait(line::LookupWait* wait) { network_.SetLookupWait(wait); }
  // Signalled when the device has something for Read (only while a COM port is in use; null
  // otherwise): a pause waits on it to take an answer itself, without the reader's hand-over.
  HANDLE device_event() const;
  // Takes what the device holds on the program's thread, through the same receive handler as the
  // reader (after the reader, when it is handing bytes over now; see TakeOnProgramThread): never
  // kBusy, and kEnd also for a port that is not a COM port.
  Take TakeReceived();
  // Signalled after kBusy once TryPut may take a byte again, or when the line is lost.
  HANDLE put_event() const;

  // A manual-reset event the reader sets after handing bytes over and when it ends (made with
  // the serial piece); only the program's waits reset it (DrainWake), each looking at the ring
  // after.
  HANDLE wake_event() const { return wake_; }
  // A manual-reset event signalled while the device is lost.
  HANDLE lost_event() const { return lost_event_; }

 protected:
  line::Line* ChooseLine(const net::NetAddress& address, const pc::LineSettings& line) override;
  bool Held() const override { return chosen_ != nullptr && chosen_->Held(); }
  uint64_t NowNs() const override { return MonotonicNs(); }
  bool PrepareReceiver(char* error, size_t error_size) override;
  void StartReader() override;
  void StopReader() override;
  // Called by the hand-over, under the receive lock: the event is set once the lock is let go
  // of, so that a pause waiting for the lock has the bytes one call into the system sooner.
  void SignalWake() override { wake_due_ = true; }
  void ClearWakeSignal() override {
    if (wake_ != nullptr) ResetEvent(wake_);
  }
  void SignalLost() override;
  void ClearLostSignal() override { ResetEvent(lost_event_); }

 private:
  void Receive();

  HANDLE stop_ = nullptr;  // manual-reset: the reader ends
  HANDLE wake_ = nullptr;
  HANDLE lost_event_ = nullptr;
  ComLine com_;
  NetworkLine network_{wake_};
  WindowsLine* chosen_ = nullptr;  // the one of the two in use, null before the first Open
  std::thread reader_;
  bool wake_due_ = false;  // the reader's only
};

}  // namespace platform
