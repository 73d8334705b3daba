// The append-only file of a session log: O_APPEND, O_NOFOLLOW, and the write seam.
#include "pc/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

bool AppendFile::Open(const char* path, char* error, size_t error_size) {
  Close();
  // Not blocking while opening: a FIFO without a reader fails at once instead of hanging.
  const int fd =
      open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    Reason(errno, error, error_size);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    Reason(errno, error, error_size);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool AppendFile::Write(const char* data, size_t n, char* error, size_t error_size) {
  if (fd_ < 0) {
    std::snprintf(error, error_size, "not open");
    return false;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t written = write_function != nullptr ? write_function(fd_, data + done, n - done)
                                                      : write(fd_, data + done, n - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      Reason(written < 0 ? errno : ENOSPC, error, error_size);
      return false;
    }
  }
  return true;
}

void AppendFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace pc
