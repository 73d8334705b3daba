// A standard stream written by a thread of its own.
#include "platform/windows/stream_writer.h"

#include <vector>

#include "platform/windows/clock.h"

namespace platform {

// Queues text for a standard stream under a mutex and lets a second thread do the blocking writes.
// Attach picks the handle and comes first, as a null handle makes Write discard its text. Write
// starts the thread when none is attached and appends to the queue; Run takes the whole queue and
// passes it to WriteOut with the mutex released. A failure is recorded once the stream refuses
// bytes, and later text is then dropped. Finish stops the thread, and the next Write may start
// another.
StreamWriter::State::State() : room(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

StreamWriter::State::~State() {
  if (room != nullptr) CloseHandle(room);
}

void StreamWriter::Attach(DWORD which) {
  State& state = *state_;
  state.handle = GetStdHandle(which);
  // Both "no handle" values become null, so one test covers them from here on.
  if (state.handle == INVALID_HANDLE_VALUE) state.handle = nullptr;
  DWORD mode = 0;
  state.console = state.handle != nullptr && GetConsoleMode(state.handle, &mode) != 0;
  if (state.handle == nullptr) state.failure.store("closed");
}

bool StreamWriter::Write(const char* text, size_t n, HANDLE control) {
  State& state = *state_;
  if (state.handle == nullptr || state.failure.load() != nullptr || n == 0) return true;
  std::unique_lock<std::mutex> lock(state.mutex);
  if (!thread_.joinable()) {
    // The first write, or the first after Finish.
    state.stop = false;
    thread_ = std::thread(Run, state_);
  }
  while (state.queue.size() >= kQueueLimit && state.failure.load() == nullptr) {
    lock.unlock();
    HANDLE sources[2] = {state.room, control};
    const int fired = WaitUntilNs(0, sources, control != nullptr ? 2 : 1);
    lock.lock();
    if (fired != 0) return false;
  }
  if (state.failure.load() != nullptr) return true;
  // The program's lines end in LF alone; text on Windows, in the console as in a file or a pipe
  // that a Windows program reads, ends them in CR LF, as the C library's text streams do for
  // --help and --version.
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n' && !state.after_cr) state.queue += '\r';
    state.queue += text[i];
    state.after_cr = text[i] == '\r';
  }
  state.more.notify_one();
  return true;
}

void StreamWriter::Finish(unsigned ms) {
  if (!thread_.joinable()) return;
  State& state = *state_;
  bool held = false;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    // Widened before multiplying: in 32 bits, anything above 4294 ms would overflow.
    const uint64_t deadline = MonotonicNs() + uint64_t{ms} * 1000000u;
    while ((!state.queue.empty() || state.writing) && state.failure.load() == nullptr &&
           MonotonicNs() < deadline) {
      lock.unlock();
      WaitUntilNs(deadline, &state.room, 1);
      lock.lock();
    }
    state.stop = true;
    held = state.writing;
    state.more.notify_one();
  }
  // Joining a thread still held in a write could block without end, so it is detached; its
  // shared_ptr keeps the state alive.
  if (held) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void StreamWriter::Run(std::shared_ptr<State> shared) {
  // Its own reference: the writer may be gone while this thread is still held in a write.
  State& state = *shared;
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    state.more.wait(lock, [&state] { return state.stop || !state.queue.empty(); });
    // Stopped: what is left had its time to go out (Finish), and is dropped.
    if (state.stop || state.queue.empty()) return;
    std::string text;
    text.swap(state.queue);
    state.writing = true;
    SetEvent(state.room);  // the queue has room again
    lock.unlock();
    const bool ok = WriteOut(state, text);
    lock.lock();
    state.writing = false;
    // Wakes Finish, which waits for `writing` to clear, and a Write at the limit, which then sees
    // any failure.
    SetEvent(state.room);
    if (!ok) {
      state.queue.clear();
      return;
    }
  }
}

bool StreamWriter::WriteOut(State& state, const std::string& text) {
  if (state.console) {
    // The console takes UTF-16: the program's text is UTF-8.
    const int wide =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<size_t>(wide > 0 ? wide : 0));
    if (wide > 0) {
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), buffer.data(),
                          wide);
    }
    // Counts UTF-16 units, as a call may take only part: 6 of 10 written leaves 4, starting at
    // index 6.
    size_t done = 0;
    while (done < buffer.size()) {
      DWORD written = 0;
      if (!WriteConsoleW(state.handle, buffer.data() + done,
                         static_cast<DWORD>(buffer.size() - done), &written, nullptr) ||
          written == 0) {
        state.failure.store("the console refused the text");
        return false;
      }
      done += written;
    }
    return true;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(state.handle, text.data() + done, static_cast<DWORD>(text.size() - done),
                   &written, nullptr)) {
      const DWORD error = GetLastError();
      // String literals, so the stored pointer stays valid after this thread ends.
      state.failure.store(error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? "Broken pipe"
                          : error == ERROR_DISK_FULL ? "No space left on device"
                                                     : "write failed");
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace platform
