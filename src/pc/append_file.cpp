// The append-only file of a session log: opened without following a link, writes that never
// wait, the backlog and the write seam.
#include "pc/append_file.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "pc/file_calls.h"

namespace pc {
namespace {

WriteFunction write_function = nullptr;

void Reason(int error_number, char* error, size_t error_size) {
  if (error_number == ELOOP) {
    std::snprintf(error, error_size, "it is a symbolic link, which is never followed");
  } else if (error_number == ENXIO) {
    std::snprintf(error, error_size, "nothing reads from it");
  } else {
    std::snprintf(error, error_size, "%s", std::strerror(error_number));
  }
}

}  // namespace

void SetAppendWrite(WriteFunction function) {
  write_function = function;
}

CrashText& TextForCrash() {
  static CrashText text;
  return text;
}

void AppendFile::ShowToCrash(const char* data, size_t n) {
  CrashText& text = TextForCrash();
  text.size.store(0, std::memory_order_release);
  if (fd_ < 0 || !backlog_.empty() || data == nullptr || n == 0) return;
  text.fd.store(fd_, std::memory_order_release);
  text.data.store(data, std::memory_order_release);
  text.size.store(n, std::memory_order_release);
}

bool AppendFile::Open(const char* path, char* error, size_t error_size) {
  Close();
  // Not blocking, ever: a FIFO without a reader fails at once instead of hanging the open, and one
  // whose reader stops reading leaves the rest in the backlog instead of hanging the program.
  const int fd = OpenForAppending(path);
  if (fd < 0) {
    Reason(errno, error, error_size);
    return false;
  }
  fd_ = fd;
  taken_ = 0;
  backlog_.clear();
  return true;
}

long AppendFile::WriteSome(const char* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    const long written = write_function != nullptr ? write_function(fd_, data + done, n - done)
                                                   : WriteTo(fd_, data + done, n - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EAGAIN) {
      break;
    } else {
      if (written == 0) errno = ENOSPC;
      return -1;
    }
  }
  taken_ += done;
  return static_cast<long>(done);
}

bool AppendFile::Write(const char* data, size_t n, char* error, size_t error_size) {
  if (fd_ < 0) {
    std::snprintf(error, error_size, "not open");
    return false;
  }
  if (!backlog_.empty()) {
    // Behind what already waits, so that the file keeps the order.
    backlog_.append(data, n);
    return Flush(error, error_size);
  }
  const long done = WriteSome(data, n);
  if (done < 0) {
    Reason(errno, error, error_size);
    return false;
  }
  backlog_.append(data + done, n - static_cast<size_t>(done));
  return true;
}

bool AppendFile::Flush(char* error, size_t error_size) {
  if (fd_ < 0) {
    std::snprintf(error, error_size, "not open");
    return false;
  }
  if (backlog_.empty()) return true;
  const long done = WriteSome(backlog_.data(), backlog_.size());
  if (done < 0) {
    Reason(errno, error, error_size);
    return false;
  }
  backlog_.erase(0, static_cast<size_t>(done));
  return true;
}

void AppendFile::Close(int patience_ms) {
  if (fd_ < 0) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(patience_ms);
  char reason[160];
  bool woke = false;
  while (!backlog_.empty()) {
    const uint64_t before = taken_;
    if (!Flush(reason, sizeof reason) || backlog_.empty()) break;
    // Ready to write yet taking nothing: waiting on would not get the rest out either.
    if (woke && taken_ == before) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    woke = WaitWritable(fd_, static_cast<int>(left));
  }
  backlog_.clear();
  ShowToCrash(nullptr, 0);
  CloseFile(fd_);
  fd_ = -1;
}

}  // namespace pc
