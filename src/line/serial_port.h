// The serial piece of a machine over whichever line a port's name chose, the same on every
// platform: opening by port index, the modem lines left on, sending, the loss found by either
// thread, and letting go of a lost line and getting it back on the schedule. The platform adds
// the receiver (its thread and the events its waits watch) through the calls at the bottom.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
  // What a read on the program's own thread (a pause that a received byte may end) came to:
  // bytes handed over; nothing (the receiver took them first); the receiver busy handing bytes
  // over, when it is not waited for (its wake-up follows); or the end: the line cannot be read
  // here (closed, lost, or left to the receiver), or the read found its end or a failure (the
  // line is lost then, found by the program).
  enum class Take { kTook, kNothing, kBusy, kEnd };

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

  // After a wait of the program took the receiver's wake-up: clears it (first the signal, then
  // the note that one is out, so that a hand-over in between finds it still set and signals none,
  // and the ring the wait looks at next holds its bytes) and forgets the bytes the program's
  // thread took itself.
  void DrainWake();
  // True when the program's thread handed bytes over (a Take) since its waits last drained the
  // wake-up: no wake-up is signalled for those, since the thread that took them is the one that
  // looks next; a wait that listens for received bytes counts this as its wake-up.
  bool TookUnannounced() const { return took_since_drain_; }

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
  // Wakes the program's waits after a hand-over, and clears that wake-up; the loss's own signal,
  // set and cleared.
  virtual void SignalWake() = 0;
  virtual void ClearWakeSignal() = 0;
  virtual void SignalLost() = 0;
  virtual void ClearLostSignal() = 0;

  // The receiver's one read of the line, its bytes handed over and what it found recorded:
  // bytes, nothing, an end or a failure (then kStop: the line is lost).
  AfterRead ReadAndHandOver();
  // One read of the line on the program's thread, its bytes handed over through the same receive
  // handler (see Take). Each read and its hand-over hold one lock, whichever thread reads, so
  // that the bytes keep their order and none is taken twice. `wait_for_receiver`: a receiver
  // handing bytes over now is waited for, and the line read after it; otherwise that gives
  // kBusy. The platform says first whether its line may be read here at all.
  Take TakeOnProgramThread(bool wait_for_receiver);
  // The line went away, found by `finder`.
  void PublishLost(LostState::Finder finder, const char* what);
  // The receiver is done (on its own thread, as it ends) or stopped.
  void ReceiverEnded() { receiving_.store(false, std::memory_order_release); }

  Line* line() const { return line_; }
  int port_number() const { return port_number_; }
  pc::RxHandler rx_handler() const { return handler_; }

 private:
  bool StartReceiver(const std::vector<uint8_t>& early, char* error, size_t error_size);
  // Hands the bytes of one read over and records what it found (see ReadAndHandOver).
  AfterRead HandOver(const Io& got, const uint8_t* bytes);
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
  // The program's thread handed bytes over since its waits last drained the wake-up (that
  // thread's only).
  bool took_since_drain_ = false;
  LostState lost_;
  // Held from each read of the line until what it gave has been handed over, by whichever thread
  // reads; guards the buffer below.
  std::mutex receive_mutex_;
  uint8_t receive_buffer_[4096] = {};
};

}  // namespace line
