// A local serial device on Windows (COM1, \\.\COM12, a USB adapter's port): opened for overlapped
// reads and writes, set to the rate and format of its line settings with no flow control and DTR
// and RTS off, read a byte at a time and then all the device holds, written by a thread of its own
// from a bounded queue, and its settings put back when it is closed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "line/send_queue.h"
#include "pc/line_settings.h"
#include "platform/windows/windows_line.h"

namespace pc {

// The device name CreateFileW opens for a port's name: "COM7" and "\\.\COM7" both give
// "\\.\COM7"; any other local name goes under "\\.\" the same way.
std::wstring ComDevicePath(const std::string& name);

class ComLine : public WindowsLine {
 public:
  // The bytes the program may have handed over and not yet seen leave: beyond them TryPut says
  // kAgain. A write takes at most kWriteChunk of them at a time.
  static constexpr size_t kQueueBytes = 256;
  static constexpr size_t kWriteChunk = 64;

  ComLine();
  ~ComLine() override;
  ComLine(const ComLine&) = delete;
  ComLine& operator=(const ComLine&) = delete;

  // The device and its settings for the next Open.
  void Configure(const std::string& name, int port_number, const LineSettings& line);

  line::Opened Open(std::vector<uint8_t>& early, char* error, size_t error_size) override;
  void Close(uint64_t drain_deadline_ns, bool lost) override;
  void Release() override;
  line::Opened Reopen(std::vector<uint8_t>& early) override;
  line::Io TryPut(uint8_t byte) override;
  line::Io Read(uint8_t* data, size_t size) override;
  Switched SetModemLine(ModemLine which, bool on, char* error, size_t error_size) override;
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
  // The reason of a failed read or write, in the buffer of the thread that found it.
  const char* Reason(DWORD error, char* buffer, size_t size) const;

  std::string name_;
  int port_number_ = 0;
  LineSettings line_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DCB saved_state_{};
  COMMTIMEOUTS saved_timeouts_{};
  bool saved_ = false;

  // The receiver's side: the pending one-byte read and the read of the rest.
  OVERLAPPED read_{};
  OVERLAPPED rest_{};
  uint8_t first_byte_ = 0;
  bool read_pending_ = false;
  DWORD read_failure_ = 0;
  char read_reason_[256] = {};

  // The writer's side: the queue (under the mutex), its thread and events.
  std::mutex mutex_;
  line::SendQueue queue_{kQueueBytes};
  DWORD write_failure_ = 0;  // under the mutex
  char put_reason_[256] = {};
  OVERLAPPED write_{};
  HANDLE work_ = nullptr;         // auto-reset: the queue has bytes for the writer
  HANDLE room_ = nullptr;         // manual-reset: the queue has room again (or the writer failed)
  HANDLE stop_writer_ = nullptr;  // manual-reset
  std::thread writer_;
};

}  // namespace pc
