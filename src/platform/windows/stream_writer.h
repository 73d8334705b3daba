// A standard stream written by a thread of its own, so that a pipe whose reader stopped, or a
// console held still by a selection, never holds the program: the program hands bytes over and
// goes on.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace pc {

class StreamWriter {
 public:
  // What may wait for the stream before a write waits for room (a megabyte: any ordinary
  // report goes out without the program ever waiting).
  static constexpr size_t kQueueLimit = size_t{1} << 20;

  StreamWriter() = default;
  ~StreamWriter();
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // The standard stream `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE); looked at once.
  void Attach(DWORD which);
  HANDLE handle() const { return handle_; }
  // The stream is the console (written as UTF-16 text), not a pipe or a file.
  bool IsConsole() const { return console_; }

  // Hands `n` bytes over. Waits only while the queue is over kQueueLimit, and then also for
  // `control` (a request to end): false when that ended the wait, the rest not handed over.
  bool Write(const char* text, size_t n, HANDLE control);
  // Gives what waits up to `ms` to go out; what is left then is dropped.
  void Finish(unsigned ms);
  // Why the stream stopped taking bytes (closed, a broken pipe), or null.
  const char* Failure() const { return failure_.load(); }

 private:
  void Run();
  // One write of `text` to the stream; false when it failed for good.
  bool WriteOut(const std::string& text);

  HANDLE handle_ = nullptr;
  bool console_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::string queue_;
  bool writing_ = false;  // the thread holds bytes taken from the queue
  bool stop_ = false;
  HANDLE room_ = nullptr;  // auto-reset: set after the thread took bytes from the queue
  std::atomic<const char*> failure_{nullptr};
};

}  // namespace pc
