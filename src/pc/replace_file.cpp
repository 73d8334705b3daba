// Replacing a file whole: O_EXCL for the temporary file, fsync, rename(2).
#include "pc/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace pc {
namespace {

WriteFunction write_function = nullptr;

bool Fail(int error_number, char* error, size_t error_size) {
  if (error_number == EISDIR) {
    std::snprintf(error, error_size, "it is a directory");
  } else {
    std::snprintf(error, error_size, "%s", std::strerror(error_number));
  }
  return false;
}

bool WriteAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write_function != nullptr
                          ? write_function(fd, data.data() + done, data.size() - done)
                          : write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0) errno = ENOSPC;
      return false;
    }
  }
  return true;
}

}  // namespace

void SetReplaceWrite(WriteFunction function) {
  write_function = function;
}

bool ReplaceFile(const char* path, std::string_view data, char* error, size_t error_size) {
  // A name of our own beside the file: the same directory, so the rename stays on one file
  // system. O_EXCL never opens anything that is there already, a symbolic link included.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary =
        std::string(path) + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return Fail(errno, error, error_size);
  }
  if (fd < 0) return Fail(EEXIST, error, error_size);
  if (!WriteAll(fd, data) || fsync(fd) != 0) {
    const int saved = errno;
    close(fd);
    unlink(temporary.c_str());
    return Fail(saved, error, error_size);
  }
  if (close(fd) != 0 || rename(temporary.c_str(), path) != 0) {
    const int saved = errno;
    unlink(temporary.c_str());
    return Fail(saved, error, error_size);
  }
  return true;
}

}  // namespace pc
