// The serial device on Linux: one of two lines behind the same calls, a local tty (TtyLine) or a
// port served over the network (NetworkLine), and the one reader thread that hands every received
// byte to the program's handler (a wait for a received byte takes what arrives during it on the
// program's own thread). A line that goes away (a USB adapter pulled out, a connection dropped)
// is let go of at once and opened again, with the same settings, when it comes back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "line/drain.h"
#include "line/lost.h"
#include "line/port_names.h"
#include "line/reopen.h"
#include "pc/pc.h"
#include "platform/linux/network_line.h"
#include "platform/linux/tty_line.h"

namespace pc {

class LinuxSerial {
 public:
  enum class PutResult { kSent, kBusy, kDropped };
  // What one attempt to open the device again found.
  enum class Reopen { kBack, kAbsent, kInUse };

  LinuxSerial() = default;
  ~LinuxSerial();
  LinuxSerial(const LinuxSerial&) = delete;
  LinuxSerial& operator=(const LinuxSerial&) = delete;

  // What port indexes 0 and 1 name, from the program's start-up; taken at the next Open.
  void SetPorts(const line::PortNames& ports) { ports_ = ports; }
  // The name of port index 0 or 1 (empty for another index).
  std::string PortPath(int port_index) const;

  // Opens, locks and sets up the device of `port_index` and starts the receive path. On failure
  // returns false with the reason alone in `error` (the caller adds its own prefix).
  bool Open(int port_index, uint8_t line_param, RxHandler handler, char* error, size_t error_size);
  // Stops the receive path, lets the bytes handed over leave (waiting at most until
  // `drain_deadline_ns` on CLOCK_MONOTONIC, after which they are thrown away; 0 for
  // line::kCloseDrainSlackNs from now), puts the device's modes back and closes it (which drops
  // the lock). Nothing happens when the device is not open.
  void Close(uint64_t drain_deadline_ns = 0);
  // True between a successful Open and Close, also while the device is away.
  bool IsOpen() const { return wanted_; }
  // The open descriptor, or -1 (closed, or released after a loss).
  int fd() const { return line_ != nullptr ? line_->fd() : -1; }
  const std::string& path() const { return path_; }
  // True when a lost device is looked for again under its name (see TtyLine::Watched).
  bool Watched() const { return watched_; }
  // True for a port served over the network.
  bool Network() const { return line_ == &network_; }
  // How long to wait between two attempts to get a lost device back.
  uint64_t ReopenIntervalMs() const;
  // Once, after an open that worked but did not set the line as asked (a server that refuses the
  // line settings or answers another rate): what went differently; empty otherwise.
  std::string TakeNotice();

  // Switches DTR or RTS at once: on a tty by ioctl, on an rfc2217:// port by the COM-PORT-OPTION
  // SET-CONTROL command. False with a one-line reason in `error` (a raw tcp:// port or a device
  // without modem lines, a lost device).
  bool SetLine(ModemLine line, bool on, char* error, size_t error_size);
  // The round trip of the connection in use (measured when it was made); 0 for a local device.
  unsigned RoundTripMs() const { return line_ != nullptr ? line_->RoundTripMs() : 0; }

  // One byte to the device without waiting: kBusy when the transmitter is full (wait for POLLOUT
  // on fd() and try again), kDropped when the device is closed or lost.
  PutResult TryPut(uint8_t byte);
  // Records that the device went away, found from the program's side (`reason` says how); only
  // the first report counts.
  void MarkLost(const char* reason);

  // Null while the device works; afterwards what happened to it ("serial device <path> lost:
  // <reason>", later "... is in use by another program" when it came back held by someone else).
  const char* Lost() const { return lost_.Get(); }
  // True while the reader thread runs (it stops on Close or when the device goes away).
  bool ReceiverRunning() const { return receiving_.load(std::memory_order_acquire); }
  // After a loss: ends the reader and closes the descriptor, so that the kernel can give the
  // device's name to the device when it comes back. Called on the program's thread.
  void ReleaseLost();
  // After a loss: one attempt to open the same path again with the same settings, lock and
  // exclusive mode (releasing the old descriptor first). kBack clears the loss.
  Reopen TryReopen();
  // Network only: an attempt to connect again has ended (its result waits for TryReopen).
  bool ReconnectFinished() const { return line_ != nullptr && line_->ReopenFinished(); }
  // While the device is away, at `now_ms`: its descriptor released at once, and its path tried
  // again when due (kBack when it came back).
  Reopen LookForLost(uint64_t now_ms);
  // When LookForLost next has something to do while the device is away.
  uint64_t NextReopenMs() const { return reopen_.DueMs(); }

  // What TakeReceived found.
  enum class Take { kTook, kNothing, kBusy, kEnd };
  // Reads what the device holds now and hands it over on the calling (the program's) thread,
  // through the same path as the reader: a wait that watches fd() itself is woken by the byte
  // and takes it at once, rather than waiting for the reader to be woken and hand it over. One
  // thread reads at a time and hands over all it read before the other can read, so the bytes keep
  // their order and none is taken twice. Never waits: kBusy while the reader is handing bytes
  // over (its wake-up follows; the caller waits for that rather than for fd()). kNothing when
  // there was nothing to read (the reader took it first). kEnd when the device is not there to
  // read, read gave an end or an error (which the reader finds and reports), or the port answers
  // Telnet commands from its read path (an rfc2217:// port, left to the reader): the caller stops
  // watching fd() until its next wait.
  Take TakeReceived();

  // An eventfd the reader signals after handing over bytes and when it ends (-1 before the first
  // Open); only the program's waits drain it, each looking at the ring after draining.
  int wake_fd() const { return wake_fd_; }
  void DrainWake();
  // An eventfd that becomes readable when the device is lost (-1 before the first Open); it stays
  // readable until the device is back.
  int lost_fd() const { return lost_fd_; }

 private:
  // Starts the reader on the line just opened, after handing over the bytes that came during its
  // set-up; false with the reason in `error`.
  bool StartReceiver(const std::vector<uint8_t>& early, char* error, size_t error_size);
  void Receive();
  void PublishLost(line::LostState::Finder finder, const char* what);
  void Signal(int fd);
  void DrainEvent(int fd);
  void StopReader();

  line::PortNames ports_;
  std::string path_;
  int port_number_ = 0;
  bool wanted_ = false;
  bool watched_ = false;
  int stop_fd_ = -1;
  int wake_fd_ = -1;
  int lost_fd_ = -1;
  TtyLine tty_;
  NetworkLine network_{wake_fd_};
  LinuxLine* line_ = nullptr;  // the one of the two in use, null before the first Open
  line::ReopenSchedule reopen_;
  RxHandler handler_ = nullptr;
  // The modem lines SetLine left on (bit 0 DTR, bit 1 RTS): switched off again on Close, so that
  // a run ended in the middle of a pulse does not leave the board held in reset.
  int lines_on_ = 0;
  std::thread reader_;
  // Held from each read of the device until what it gave has been handed over, by whichever
  // thread reads (the reader, or the program's thread in TakeReceived); guards the buffer below.
  std::mutex receive_mutex_;
  uint8_t receive_buffer_[4096] = {};
  std::atomic<bool> receiving_{false};
  // The reader signalled wake_fd_ since the last DrainWake.
  std::atomic<bool> wake_pending_{false};
  line::LostState lost_;
};

}  // namespace pc
