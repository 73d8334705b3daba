// A local serial device on Windows (COM1, \\.\COM12, a USB adapter's port): opened for overlapped
// reads and writes, set to the rate and format of its line settings with no flow control and DTR
// and RTS off, read a byte at a time and then all the device holds, written by a thread of its own
// from a bounded queue, and its settings put back when it is closed. The program's thread hands a
// byte over without a call into the system's objects: the writer sleeps on a word of memory that
// each byte put changes (under wine a futex in the process, where an event would be a trip to its
// server for each byte).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "line/send_queue.h"
#include "pc/line_settings.h"
#include "platform/windows/windows_line.h"

namespace platform {

// The device name CreateFileW opens for a port's name: "COM7" and "\\.\COM7" both give
// "\\.\COM7"; any other local name goes under "\\.\" the same way.
std::wstring ComDevicePath(const std::string& name);

class ComLine : public WindowsLine {
 public:
  // The bytes the program may have handed over and not yet seen leave: beyond them TryPut says
  // kAgain. A write takes at most kWriteChunk of them at a time.
  static constexpr size_t kQueueBytes = 256;
  static constexpr size_t kWriteChunk = 64;
  // How long a write of the plain handle waits for a device that takes nothing, before the
  // writer looks whether the line is closing and tries again.
  static constexpr DWORD kPlainWriteTimeoutMs = 50;
  static constexpr DWORD kPlainRetryMs = 10;

  ComLine();
  ~ComLine() override;
  ComLine(const ComLine&) = delete;
  ComLine& operator=(const ComLine&) = delete;

  // The device and its settings for the next Open.
  void Configure(const std::string& name, int port_number, const pc::LineSettings& line);

  line::Opened Open(std::vector<uint8_t>& early, char* error, size_t error_size) override;
  void Close(uint64_t drain_deadline_ns, bool lost) override;
  void Release() override;
  line::Opened Reopen(std::vector<uint8_t>& early) override;
  line::Io TryPut(uint8_t byte) override;
  line::Io Read(uint8_t* data, size_t size) override;
  Switched SetModemLine(pc::ModemLine which, bool on, char* error, size_t error_size) override;
  const char* EndReason() const override { return "the device was removed"; }
  uint64_t ReopenIntervalMs() const override;
  bool Held() const override { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE read_event() const override { return read_.hEvent; }
  HANDLE put_event() const override { return room_; }

 private:
  // Starts the one-byte read the receiver waits for; a failure is kept for the next Read.
  void StartRead();
  // Ends what is under way on the handle (the writer, the pending read) and closes it.
  void Shut(bool put_back);
  void Write();
  // Opens the device a second time for plain (not overlapped) writes with a write timeout, where
  // the system lets it: under wine, whose overlapped writes to a serial device each go through
  // its server and back (about 170 us a byte here, against 60 for a plain write).
  void OpenPlainWriter(const std::wstring& path);
  // Wakes the writer: bytes were queued, or it is to end.
  void WakeWriter();
  // Tells the writer to end and waits for it.
  void StopWriter();
  // The reason of a failed read or write, in the buffer of the thread that found it.
  const char* Reason(DWORD error, char* buffer, size_t size) const;

  std::string name_;
  int port_number_ = 0;
  pc::LineSettings line_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE plain_ = INVALID_HANDLE_VALUE;  // the writer's plain handle, when there is one
  DCB saved_state_{};
  COMMTIMEOUTS saved_timeouts_{};
  bool saved_ = false;

  // The receiver's side: the pending one-byte read and the read of the rest.
  OVERLAPPED read_{};
  OVERLAPPED rest_{};
  uint8_t first_byte_ = 0;
  bool read_pending_ = false;
  bool restart_due_ = false;  // the last read ended and the next is still to start
  DWORD read_failure_ = 0;
  char read_reason_[256] = {};

  // The writer's side: the queue (under the mutex), its thread and events.
  std::mutex mutex_;
  line::SendQueue queue_{kQueueBytes};
  DWORD write_failure_ = 0;  // under the mutex
  char put_reason_[256] = {};
  OVERLAPPED write_{};
  // Changed after bytes are queued and to stop the writer, which sleeps on it while the queue
  // is empty.
  std::atomic<uint32_t> work_{0};
  std::atomic<bool> stopping_{false};
  HANDLE room_ = nullptr;         // manual-reset: the queue has room again (or the writer failed)
  bool room_wanted_ = false;      // under the mutex: a put found the queue full since room_ was set
  HANDLE stop_writer_ = nullptr;  // manual-reset: ends a write under way
  std::thread writer_;
};

}  // namespace platform
