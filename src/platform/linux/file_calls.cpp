// The file system calls of the program's files on Linux: open(2) with O_NOFOLLOW and O_NONBLOCK,
// read, write, poll, fsync and rename.
#include "pc/file_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace pc {

int OpenRegularForReading(const char* name) {
  // A FIFO would hang the open or the read, and a device such as /dev/zero would never end.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

int OpenForAppending(const char* name) {
  return ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
}

int OpenEmptied(const char* name) {
  return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
}

int OpenNewBeside(const char* name) {
  return ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

namespace {

// True when `name` names one of the program's descriptors: under /proc (/proc/self/fd/1), under
// /dev/fd, or through a symbolic link into them (/dev/stdout).
bool NamesOwnDescriptor(const char* name) {
  std::string at = name;
  for (int hops = 0; hops < 40; ++hops) {
    if (at.starts_with("/proc/") || at.starts_with("/dev/fd/")) return true;
    char target[4096];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    if (target[0] == '/') {
      at = target;
    } else {
      const size_t slash = at.rfind('/');
      at = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + target;
    }
  }
  return false;
}

}  // namespace

int OpenInPlace(const char* name, bool* in_place) {
  *in_place = false;
  // A descriptor of the program's is never replaced, not even one that is closed: /dev/stdout
  // is the system's link.
  if (!NamesOwnDescriptor(name)) {
    struct stat st {};
    // Nothing there (or a link to nothing): a new file.
    if (::stat(name, &st) != 0 || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) return -1;
  }
  *in_place = true;
  return ::open(name, O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

long ReadFrom(int file, void* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(file, buffer, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long WriteTo(int file, const void* data, size_t n) {
  return static_cast<long>(::write(file, data, n));
}

long FileSize(int file) {
  struct stat st {};
  return ::fstat(file, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

long SeekToEnd(int file) {
  const off_t end = ::lseek(file, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<long>(end);
}

bool SeekToStart(int file) {
  return ::lseek(file, 0, SEEK_SET) == 0;
}

bool WaitWritable(int file, int timeout_ms) {
  pollfd p = {file, POLLOUT, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

bool SyncFile(int file) {
  return ::fsync(file) == 0;
}

bool CloseFile(int file) {
  return ::close(file) == 0;
}

bool RenameFile(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

void RemoveFile(const char* name) {
  ::unlink(name);
}

long ProcessNumber() {
  return static_cast<long>(::getpid());
}

bool IsDirectory(const char* name) {
  struct stat st {};
  return ::lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnterDirectory(const char* name) {
  return ::chdir(name) == 0;
}

}  // namespace pc
