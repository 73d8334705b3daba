// A file that text is appended to, opened without following a symbolic link; its writes go
// through a seam so that tests can make them fail.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pc {

// The write the file uses: write(2) unless a test put another in place.
using WriteFunction = ssize_t (*)(int fd, const void* data, size_t n);
void SetAppendWrite(WriteFunction write_function);  // null: write(2) again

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
  // Writes all of `n` bytes; false with the reason in `error` when the system refuses (a full
  // disk, an I/O error).
  bool Write(const char* data, size_t n, char* error, size_t error_size);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace pc
