// A standard stream written by a thread of its own.
#include "platform/windows/stream_writer.h"

#include <vector>

#include "platform/windows/clock.h"

namespace pc {

StreamWriter::~StreamWriter() {
  Finish(0);
  if (room_ != nullptr) CloseHandle(room_);
}

void StreamWriter::Attach(DWORD which) {
  handle_ = GetStdHandle(which);
  if (handle_ == INVALID_HANDLE_VALUE) handle_ = nullptr;
  DWORD mode = 0;
  console_ = handle_ != nullptr && GetConsoleMode(handle_, &mode) != 0;
  if (handle_ == nullptr) failure_.store("closed");
}

bool StreamWriter::Write(const char* text, size_t n, HANDLE control) {
  if (handle_ == nullptr || failure_.load() != nullptr || n == 0) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable()) {
    // The first write, or the first after Finish.
    if (room_ == nullptr) room_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  while (queue_.size() >= kQueueLimit && failure_.load() == nullptr) {
    lock.unlock();
    HANDLE sources[2] = {room_, control};
    const int fired = WaitUntilNs(0, sources, control != nullptr ? 2 : 1);
    lock.lock();
    if (fired != 0) return false;
  }
  if (failure_.load() != nullptr) return true;
  queue_.append(text, n);
  more_.notify_one();
  return true;
}

void StreamWriter::Finish(unsigned ms) {
  bool held = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    const uint64_t deadline = MonotonicNs() + uint64_t{ms} * 1000000u;
    while ((!queue_.empty() || writing_) && failure_.load() == nullptr) {
      const uint64_t now = MonotonicNs();
      if (now >= deadline) break;
      lock.unlock();
      WaitUntilNs(deadline, &room_, 1);
      lock.lock();
    }
    stop_ = true;
    held = writing_;
    more_.notify_one();
  }
  // A write that is still held by the stream is given up: the thread may stay blocked in it, and
  // the process ends around it.
  if (held) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void StreamWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    more_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    // Stopped: what is left had its time to go out (Finish), and is dropped.
    if (stop_ || queue_.empty()) return;
    std::string text;
    text.swap(queue_);
    writing_ = true;
    lock.unlock();
    const bool ok = WriteOut(text);
    lock.lock();
    writing_ = false;
    SetEvent(room_);
    if (!ok) {
      queue_.clear();
      return;
    }
  }
}

bool StreamWriter::WriteOut(const std::string& text) {
  if (console_) {
    // The console takes UTF-16: the program's text is UTF-8.
    const int wide =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::vector<wchar_t> buffer(static_cast<size_t>(wide > 0 ? wide : 0));
    if (wide > 0) {
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), buffer.data(),
                          wide);
    }
    size_t done = 0;
    while (done < buffer.size()) {
      DWORD written = 0;
      if (!WriteConsoleW(handle_, buffer.data() + done, static_cast<DWORD>(buffer.size() - done),
                         &written, nullptr) ||
          written == 0) {
        failure_.store("the console refused the text");
        return false;
      }
      done += written;
    }
    return true;
  }
  size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle_, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr)) {
      const DWORD error = GetLastError();
      failure_.store(error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA ? "Broken pipe"
                     : error == ERROR_DISK_FULL ? "No space left on device"
                                                : "write failed");
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace pc
