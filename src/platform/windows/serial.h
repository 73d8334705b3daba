// The serial device on Windows: one of two lines behind the same calls, a COM port (ComLine) or a
// port served over the network (NetworkLine), and the one reader thread that hands every received
// byte to the program's handler. The program's waits watch its events; a line that goes away (a
// USB adapter pulled out, a connection dropped) is let go of at once and opened again, with the
// same settings, when it comes back.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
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

  // What a pause that a received byte may end got from TakeReceived.
  enum class Take { kTook, kNothing, kEnd };

  // True for a port served over the network.
  bool Network() const { return chosen_ == &network_; }
  // What the program's thread waits with while a network port's Open looks up its host name.
  void SetLookupWait(line::LookupWait* wait) { network_.SetLookupWait(wait); }
  // Signalled when the device has something for Read (only while a COM port is in use; null
  // otherwise): a pause waits on it to take an answer itself, without the reader's hand-over.
  HANDLE device_event() const;
  // Takes what the device holds on the program's thread, through the same receive handler as the
  // reader (after the reader, when it is handing bytes over now): kTook with bytes, kNothing when
  // there were none (or the reader took them), kEnd when the device cannot be read here (lost,
  // or not a COM port). Bytes taken here set no wake-up: TookUnannounced says so until DrainWake.
  Take TakeReceived();
  bool TookUnannounced() const { return took_since_drain_; }
  // Signalled after kBusy once TryPut may take a byte again, or when the line is lost.
  HANDLE put_event() const;

  // A manual-reset event the reader sets after handing bytes over and when it ends (made with
  // the serial piece); only the program's waits reset it, each looking at the ring after.
  HANDLE wake_event() const { return wake_; }
  void DrainWake();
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
  // Held by whoever reads the device and hands the bytes over: the reader, or the program's
  // thread in TakeReceived.
  std::mutex receive_mutex_;
  uint8_t receive_buffer_[4096] = {};
  bool took_since_drain_ = false;  // the program's thread only
  bool wake_due_ = false;          // the reader's only
};

}  // namespace platform
