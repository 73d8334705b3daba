// A file that text is appended to, opened without following a symbolic link; its writes never
// wait, and go through a seam so that tests can make them fail or stall.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

// The write the file uses: the platform's one write (WriteTo) unless a test put another in place;
// as that one, the count written, or -1 with errno set.
using WriteFunction = long (*)(int fd, const void* data, size_t n);
void SetAppendWrite(WriteFunction write_function);  // null: the platform's write again

// Text a crash writes to its file on the way out, as far as the file takes it at once: the lines
// the session log gathered and has not handed over yet. `data` stays valid while `size` is not 0;
// each is stored with release and loaded with acquire.
struct CrashText {
  std::atomic<int> fd{-1};
  std::atomic<const char*> data{nullptr};
  std::atomic<size_t> size{0};
};
CrashText& TextForCrash();

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile() { Close(); }

  // Opens `path` for appending, creating it when missing. A symbolic link is refused, and so is
  // what cannot be written without waiting to open (a FIFO nobody reads). False with the reason in
  // `error`.
  bool Open(const char* path, char* error, size_t error_size);
  bool IsOpen() const { return fd_ >= 0; }
  // Hands all of `n` bytes to the system as far as it takes them now; what it cannot take yet (a
  // FIFO whose reader is behind) waits in the backlog, in order, for the next Write or Flush.
  // False with the reason in `error` when the system refuses (a full disk, an I/O error).
  bool Write(const char* data, size_t n, char* error, size_t error_size);
  // Hands over as much of the backlog as the system takes now; false as Write.
  bool Flush(char* error, size_t error_size);
  // Bytes waiting for the system to take them.
  size_t Backlog() const { return backlog_.size(); }
  // The file while a backlog waits for its reader, else -1: the idle wait is handed it to listen
  // for room in it, so that what waits goes out when the reader takes it again.
  int BacklogFile() const { return backlog_.empty() ? -1 : fd_; }
  // Bytes the system has taken since Open.
  uint64_t Taken() const { return taken_; }
  // Closes the file; the backlog is given up to `patience_ms` to go out while the reader takes
  // it, and what is left then is dropped.
  void Close(int patience_ms = 0);
  // Makes `n` bytes at `data`, which follow what was written, the text a crash writes to this
  // file (none while a backlog waits ahead of them, or with `n` 0).
  void ShowToCrash(const char* data, size_t n);

 private:
  // Writes from `data` until done or the system takes no more now; the count taken, or -1 with
  // errno set on a refusal.
  long WriteSome(const char* data, size_t n);

  int fd_ = -1;
  std::string backlog_;
  uint64_t taken_ = 0;
};

}  // namespace pc
