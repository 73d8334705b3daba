// The serial piece of a machine over whichever line a port's name chose, the same on every
// platform: opening by port index, the modem lines left on, sending, the loss found by either
// thread, and letting go of a lost line and getting it back on the schedule. The platform adds
// the receiver (its thread and the events its waits watch) through the calls at the bottom.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/lost.h"
#include "line/port_names.h"
#include "line/reopen.h"
#include "net/net_address.h"
#include "pc/line_settings.h"
#include "pc/serial_device.h"

namespace line {

class SerialPort {
 public:
  enum class PutResult { kSent, kBusy, kDropped };
  // What one attempt to open the device again found.
  enum class Reopen { kBack, kAbsent, kInUse };

  virtual ~SerialPort() = default;

  // What ports 1 and 2 name, from the program's start-up; taken at the next Open.
  void SetPorts(const PortNames& ports) { ports_ = ports; }
  // The name of `port`.
  const std::string& PortPath(pc::PortIndex port) const { return Name(port).path; }

  // Opens the line of `port`, sets it up as `line` and starts the receiver. On failure returns
  // false with the reason alone in `error` (the caller adds its own prefix).
  bool Open(pc::PortIndex port, const pc::LineSettings& line, pc::RxHandler handler, char* error,
            size_t error_size);
  // Stops the receiver, switches off the modem lines SetLine left on, lets the bytes handed over
  // leave (until `drain_deadline_ns` on the platform's monotonic clock; 0 for
  // kCloseDrainSlackNs from now) and closes the line. Nothing happens when it is not open.
  void Close(uint64_t drain_deadline_ns = 0);
  // True between a successful Open and Close, also while the line is away.
  bool IsOpen() const { return wanted_; }
  const std::string& path() const { return path_; }
  // True when a lost line is looked for again under its name.
  bool Watched() const { return watched_; }
  // How long to wait between two attempts to get a lost line back.
  uint64_t ReopenIntervalMs() const;
  // Once, after an open that worked but did not set the line as asked: what went differently.
  std::string TakeNotice();

  // Switches DTR or RTS at once. False with a one-line reason in `error`.
  bool SetLine(pc::ModemLine line, bool on, char* error, size_t error_size);
  // The round trip of the connection in use (measured when it was made); 0 for a local device.
  unsigned RoundTripMs() const { return line_ != nullptr ? line_->RoundTripMs() : 0; }
  // What the server of the connection in use answered to the settings of `line` so far.
  pc::LineAnswers LineAnswers(pc::ModemLine line) const {
    return line_ != nullptr && Held() ? line_->ModemLineAnswers(line) : pc::LineAnswers{};
  }

  // One byte to the line without waiting: kBusy when it cannot take it now, kDropped when the
  // line is closed or lost.
  PutResult TryPut(uint8_t byte);
  // Records that the line went away, found from the program's side; only the first counts.
  void MarkLost(const char* reason);

  // Null while the line works; afterwards what happened to it (see LostState).
  const char* Lost() const { return lost_.Get(); }
  // True while the receiver runs (it stops on Close or when the line goes away).
  bool ReceiverRunning() const { return receiving_.load(std::memory_order_acquire); }
  // After a loss: ends the receiver and lets go of the line, so that its name can come back.
  // Called on the program's thread.
  void ReleaseLost();
  // After a loss: one attempt to open the same name again with the same settings.
  Reopen TryReopen();
  // A network line's attempt to connect again has ended (its result waits for TryReopen).
  bool ReconnectFinished() const { return line_ != nullptr && line_->ReopenFinished(); }
  // While the line is away, at `now_ms`: let go of at once, and tried again when due.
  Reopen LookForLost(uint64_t now_ms);
  // When LookForLost next has something to do while the line is away.
  uint64_t NextReopenMs() const { return reopen_.DueMs(); }

 protected:
  // What the receiver does next after one read.
  enum class AfterRead { kReadOn, kNothingRead, kStop };

  // The line for a port of this name, configured for the next Open.
  virtual Line* ChooseLine(const net::NetAddress& address, const pc::LineSettings& line) = 0;
  // True while the line in use holds its device or connection.
  virtual bool Held() const = 0;
  // The platform's monotonic clock, which drain deadlines are on.
  virtual uint64_t NowNs() const = 0;
  // Makes what the receiver needs before its first start; false with the reason in `error`.
  virtual bool PrepareReceiver(char* error, size_t error_size) = 0;
  // Starts the receiver's thread (on a line whose loss has just been cleared).
  virtual void StartReader() = 0;
  // Ends the receiver's thread and waits for it.
  virtual void StopReader() = 0;
  // Wakes the program's waits after a hand-over; the loss's own signal, set and cleared.
  virtual void SignalWake() = 0;
  virtual void SignalLost() = 0;
  virtual void ClearLostSignal() = 0;

  // Hands the bytes of one read of the line over and records what it found: bytes, an end or a
  // failure (then kStop: the line is lost).
  AfterRead HandOver(const Io& got, const uint8_t* bytes);
  // The line went away, found by `finder`.
  void PublishLost(LostState::Finder finder, const char* what);
  // The receiver is done (on its own thread, as it ends) or stopped.
  void ReceiverEnded() { receiving_.store(false, std::memory_order_release); }
  // The program's wait has taken the wake-up: the next hand-over signals again.
  void WakeTaken() { wake_pending_.store(false); }

  Line* line() const { return line_; }
  int port_number() const { return port_number_; }
  pc::RxHandler rx_handler() const { return handler_; }

 private:
  bool StartReceiver(const std::vector<uint8_t>& early, char* error, size_t error_size);
  const PortName& Name(pc::PortIndex port) const {
    return ports_[static_cast<size_t>(port.index())];
  }

  PortNames ports_;
  std::string path_;
  int port_number_ = 0;
  bool wanted_ = false;
  bool watched_ = false;
  Line* line_ = nullptr;  // the one in use, null before the first Open
  ReopenSchedule reopen_;
  pc::RxHandler handler_ = nullptr;
  // The modem lines SetLine left on (bit 0 DTR, bit 1 RTS): switched off again on Close, so that
  // a run ended in the middle of a pulse does not leave the board held in reset.
  int lines_on_ = 0;
  std::atomic<bool> receiving_{false};
  // The receiver signalled a wake-up since the program's wait last took one.
  std::atomic<bool> wake_pending_{false};
  LostState lost_;
};

}  // namespace line
