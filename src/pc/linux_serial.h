// The serial device on Linux: a tty set to raw 8N1 at the PC rate with no flow control, locked for
// this program, and a reader thread that hands every received byte to the program's handler.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "pc/pc.h"

namespace pc {

// The device for port index 0 or 1: $TOLVANE_COM1 / $TOLVANE_COM2 when set and not empty,
// otherwise /dev/ttyS0 / /dev/ttyS1.
std::string SerialDevicePath(int port_index);
// The line speed for the rate code in bits 7-5 of the line parameter byte: 110 to 9600 baud.
speed_t SerialSpeed(uint8_t line_param);

class LinuxSerial {
 public:
  enum class PutResult { kSent, kBusy, kDropped };

  LinuxSerial() = default;
  ~LinuxSerial();
  LinuxSerial(const LinuxSerial&) = delete;
  LinuxSerial& operator=(const LinuxSerial&) = delete;

  // Opens, locks and sets up the device of `port_index` and starts the receive path. On failure
  // returns false with the reason alone in `error` (the caller adds its own prefix).
  bool Open(int port_index, uint8_t line_param, RxHandler handler, char* error, size_t error_size);
  // Stops the receive path, puts the device's modes back and closes it (which drops the lock).
  // Nothing happens when the device is not open.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // One byte to the device without waiting: kBusy when the transmitter is full (wait for POLLOUT
  // on fd() and try again), kDropped when the device is closed or lost.
  PutResult TryPut(uint8_t byte);
  // Records that the device went away, found from the program's side (`reason` says how); only
  // the first report counts.
  void MarkLost(const char* reason);

  // Null while the device works; afterwards what happened to it.
  const char* Lost() const { return lost_.load(std::memory_order_acquire); }
  // True while the reader thread runs (it stops on Close or when the device goes away).
  bool ReceiverRunning() const { return receiving_.load(std::memory_order_acquire); }

  // An eventfd the reader signals after handing over bytes and when it ends (-1 before the first
  // Open); only the program's idle wait drains it, so a wake-up is never lost.
  int wake_fd() const { return wake_fd_; }
  void DrainWake();

 private:
  void Receive();
  void ReaderLost(const char* what);
  void Signal(int fd);

  std::string path_;
  int fd_ = -1;
  int stop_fd_ = -1;
  int wake_fd_ = -1;
  termios saved_{};
  RxHandler handler_ = nullptr;
  std::thread reader_;
  std::atomic<bool> receiving_{false};
  std::atomic<const char*> lost_{nullptr};
  // One buffer per thread that can find the device gone; the first to publish wins.
  char reader_reason_[320] = {};
  char writer_reason_[320] = {};
};

}  // namespace pc
