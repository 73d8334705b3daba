// The serial device on Windows: one of two lines behind the same calls, a COM port (ComLine) or a
// port served over the network (NetworkLine), and the one reader thread that hands every received
// byte to the program's handler. The program's waits watch its events; a line that goes away (a
// USB adapter pulled out, a connection dropped) is let go of at once and opened again, with the
// same settings, when it comes back.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "line/lost.h"
#include "line/port_names.h"
#include "line/reopen.h"
#include "pc/pc.h"
#include "platform/windows/com_line.h"
#include "platform/windows/network_line.h"

namespace pc {

class WindowsSerial {
 public:
  enum class PutResult { kSent, kBusy, kDropped };
  // What one attempt to open the device again found.
  enum class Reopen { kBack, kAbsent, kInUse };

  WindowsSerial();
  ~WindowsSerial();
  WindowsSerial(const WindowsSerial&) = delete;
  WindowsSerial& operator=(const WindowsSerial&) = delete;

  // What port indexes 0 and 1 name, from the program's start-up; taken at the next Open.
  void SetPorts(const line::PortNames& ports) { ports_ = ports; }
  // The name of port index 0 or 1 (empty for another index).
  std::string PortPath(int port_index) const;

  // Opens and sets up the port of `port_index` (`line_param` as the BIOS gives it), DTR and RTS
  // off, and starts the reader that hands every received byte to `handler` in order. On failure
  // returns false with the reason alone in `error` (the caller adds its own prefix).
  bool Open(int port_index, uint8_t line_param, RxHandler handler, char* error, size_t error_size);
  // Stops the reader, lets the bytes handed over leave (waiting at most until
  // `drain_deadline_ns` on MonotonicNs, after which they are thrown away; 0 for
  // line::kCloseDrainSlackNs from now), switches off the modem lines SetLine left on, puts the
  // device's settings back and closes it. Nothing happens when the device is not open.
  void Close(uint64_t drain_deadline_ns = 0);
  // True between a successful Open and Close, also while the device is away.
  bool IsOpen() const { return wanted_; }
  const std::string& path() const { return path_; }
  // True when a lost device is looked for again under its name.
  bool Watched() const { return watched_; }
  // True for a port served over the network.
  bool Network() const { return line_ == &network_; }
  // How long to wait between two attempts to get a lost device back.
  uint64_t ReopenIntervalMs() const;
  // Once, after an open that worked but did not set the line as asked: what went differently.
  std::string TakeNotice();

  // Switches DTR or RTS at once: on a COM port by EscapeCommFunction, on an rfc2217:// port by
  // the SET-CONTROL command. False with a one-line reason in `error`.
  bool SetLine(ModemLine line, bool on, char* error, size_t error_size);
  // The round trip of the connection in use (measured when it was made); 0 for a local device.
  unsigned RoundTripMs() const { return line_ != nullptr ? line_->RoundTripMs() : 0; }

  // One byte to the device without waiting: kBusy when it cannot take it now (wait for
  // put_event() and try again), kDropped when the device is closed or lost.
  PutResult TryPut(uint8_t byte);
  // Signalled after kBusy once TryPut may take a byte again, or when the line is lost.
  HANDLE put_event() const;
  // Records that the device went away, found from the program's side; only the first counts.
  void MarkLost(const char* reason);

  // Null while the device works; afterwards what happened to it ("serial device <path> lost:
  // <reason>", later "... is in use by another program" when it came back held by someone else).
  const char* Lost() const { return lost_.Get(); }
  // True while the reader thread runs (it stops on Close or when the device goes away).
  bool ReceiverRunning() const { return receiving_.load(std::memory_order_acquire); }
  // After a loss: ends the reader and lets go of the device, so that its name can come back.
  void ReleaseLost();
  // After a loss: one attempt to open the same name again with the same settings.
  Reopen TryReopen();
  // While the device is away, at `now_ms`: let go of at once, and tried again when due.
  Reopen LookForLost(uint64_t now_ms);
  // When LookForLost next has something to do while the device is away.
  uint64_t NextReopenMs() const { return reopen_.DueMs(); }

  // A manual-reset event the reader sets after handing bytes over and when it ends (null before
  // the first Open); only the program's waits reset it, each looking at the ring after.
  HANDLE wake_event() const { return wake_; }
  void DrainWake();
  // A manual-reset event signalled while the device is lost.
  HANDLE lost_event() const { return lost_event_; }

 private:
  bool Held() const { return line_ != nullptr && line_->Held(); }
  bool StartReceiver(const std::vector<uint8_t>& early, char* error, size_t error_size);
  void Receive();
  void PublishLost(line::LostState::Finder finder, const char* what);
  void StopReader();

  line::PortNames ports_;
  std::string path_;
  int port_number_ = 0;
  bool wanted_ = false;
  bool watched_ = false;
  HANDLE stop_ = nullptr;  // manual-reset: the reader ends
  HANDLE wake_ = nullptr;
  HANDLE lost_event_ = nullptr;
  ComLine com_;
  NetworkLine network_{wake_};
  WindowsLine* line_ = nullptr;  // the one of the two in use, null before the first Open
  line::ReopenSchedule reopen_;
  RxHandler handler_ = nullptr;
  // The modem lines SetLine left on (bit 0 DTR, bit 1 RTS), switched off again on Close.
  int lines_on_ = 0;
  std::thread reader_;
  uint8_t receive_buffer_[4096] = {};
  std::atomic<bool> receiving_{false};
  // The reader set wake_ since the last DrainWake.
  std::atomic<bool> wake_pending_{false};
  line::LostState lost_;
};

}  // namespace pc
