// The serial device on Linux: one of two lines behind the same calls, a local tty (TtyLine) or a
// port served over the network (NetworkLine), and the one reader thread that hands every received
// byte to the program's handler (a wait for a received byte takes what arrives during it on the
// program's own thread). A line that goes away (a USB adapter pulled out, a connection dropped)
// is let go of at once and opened again, with the same settings, when it comes back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "line/serial_port.h"
#include "pc/pc.h"
#include "platform/linux/clock.h"
#include "platform/linux/network_line.h"
#include "platform/linux/tty_line.h"
#include "platform/linux/watch_set.h"

namespace platform {

class LinuxSerial : public line::SerialPort {
 public:
  LinuxSerial() = default;
  ~LinuxSerial() override;
  LinuxSerial(const LinuxSerial&) = delete;
  LinuxSerial& operator=(const LinuxSerial&) = delete;

  // The calls of line::SerialPort, on Linux: Open locks the device (flock and exclusive mode);
  // Close's deadline is on CLOCK_MONOTONIC and puts the device's modes back; SetLine switches a
  // tty's lines by ioctl and an rfc2217:// port's by the SET-CONTROL command; a TryPut that gives
  // kBusy is tried again once fd() takes more (POLLOUT).

  // The open descriptor, or -1 (closed, or released after a loss).
  int fd() const { return chosen_ != nullptr ? chosen_->fd() : -1; }
  // True for a port served over the network.
  bool Network() const { return chosen_ == &network_; }
  // What the program's thread waits with while a network port's Open looks up its host name.
  void SetLookupWait(line::LookupWait* wait) { network_.SetLookupWait(wait); }

  // The program's set for the waits that watch fd() (or none): the device goes into it as an
  // exclusive source whenever the reader starts, before the reader's own, and out when it stops;
  // not a port that answers Telnet commands, whose bytes are the reader's alone.
  void SetWatchSet(WatchSet* set) { watch_ = set; }

  // Reads what the device holds now and hands it over on the calling (the program's) thread,
  // through the same path as the reader (see TakeOnProgramThread): a wait that watches fd()
  // itself is woken by the byte and takes it at once, rather than waiting for the reader to be
  // woken and hand it over. Never waits: kBusy while the reader is handing bytes over (its
  // wake-up follows; the caller waits for that rather than for fd()). kEnd also when the read
  // found the end (the reader, which the byte may not have woken, might never look), or when the
  // port answers Telnet commands from its read path (an rfc2217:// port, left to the reader): the
  // caller stops watching fd() until its next wait. `woken_alone`: the bytes woke the caller's
  // wait and not the reader (the watch set): a reader that is handing bytes over is waited for
  // and the device read after it, since no one else may look, so kBusy does not come.
  Take TakeReceived(bool woken_alone);

  // An eventfd the reader signals after handing over bytes and when it ends (-1 before the first
  // Open); only the program's waits drain it (DrainWake), each looking at the ring after.
  int wake_fd() const { return wake_fd_; }
  // An eventfd that becomes readable when the device is lost (-1 before the first Open); it stays
  // readable until the device is back.
  int lost_fd() const { return lost_fd_; }

 protected:
  line::Line* ChooseLine(const net::NetAddress& address, const pc::LineSettings& line) override;
  bool Held() const override { return fd() >= 0; }
  uint64_t NowNs() const override { return MonotonicNs(); }
  bool PrepareReceiver(char* error, size_t error_size) override;
  void StartReader() override;
  void StopReader() override;
  void SignalWake() override { Signal(wake_fd_); }
  void ClearWakeSignal() override { DrainEvent(wake_fd_); }
  void SignalLost() override { Signal(lost_fd_); }
  void ClearLostSignal() override { DrainEvent(lost_fd_); }

 private:
  void Receive();
  void Signal(int fd);
  void DrainEvent(int fd);

  WatchSet* watch_ = nullptr;
  // The descriptor the reader last put into watch_ (-1: none), taken out again even when the line
  // closed it first.
  int watched_fd_ = -1;
  int stop_fd_ = -1;
  int wake_fd_ = -1;
  int lost_fd_ = -1;
  TtyLine tty_;
  NetworkLine network_{wake_fd_};
  LinuxLine* chosen_ = nullptr;  // the one of the two in use, null before the first Open
  std::thread reader_;
};

}  // namespace platform
