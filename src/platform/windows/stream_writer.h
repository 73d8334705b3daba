// A standard stream written by a thread of its own, so that a pipe whose reader stopped, or a
// console held still by a selection, never holds the program: the program hands bytes over and
// goes on.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class StreamWriter {
 public:
  // What may wait for the stream before a write waits for room (a megabyte: any ordinary
  // report goes out without the program ever waiting).
  static constexpr size_t kQueueLimit = size_t{1} << 20;

  StreamWriter() = default;
  ~StreamWriter() { Finish(0); }
  StreamWriter(const StreamWriter&) = delete;
  StreamWriter& operator=(const StreamWriter&) = delete;

  // The standard stream `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE); looked at once.
  void Attach(DWORD which);
  HANDLE handle() const { return state_->handle; }
  // The stream is the console (written as UTF-16 text), not a pipe or a file.
  bool IsConsole() const { return state_->console; }

  // Hands `n` bytes over, each line end written as Windows text ends it: a line feed that does not
  // follow a carriage return (also one that ended the write before) goes out as CR LF. Waits only
  // while the queue is over kQueueLimit, and then also for `control` (a request to end): false
  // when that ended the wait, the rest not handed over.
  bool Write(const char* text, size_t n, HANDLE control);
  // Gives what waits up to `ms` to go out; what is left then is dropped. A write the stream still
  // holds then is left to its thread, which ends with it.
  void Finish(unsigned ms);
  // Why the stream stopped taking bytes (closed, a broken pipe), or null.
  const char* Failure() const { return state_->failure.load(); }

 private:
  // What the program's thread and the writing thread share; the writing thread keeps it alive
  // while it is held in a write.
  struct State {
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    HANDLE handle = nullptr;
    bool console = false;
    std::mutex mutex;
    std::condition_variable more;
    std::string queue;
    bool writing = false;   // the thread holds bytes taken from the queue
    bool after_cr = false;  // the last byte handed over was a carriage return
    bool stop = false;
    HANDLE room = nullptr;  // auto-reset: set when the thread took the queue, and after each write
    std::atomic<const char*> failure{nullptr};
  };
  static void Run(std::shared_ptr<State> state);
  // One write of `text` to the stream; false when it failed for good.
  static bool WriteOut(State& state, const std::string& text);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace platform
