// The file system calls of the program's files on Linux: open(2) with O_NOFOLLOW and O_NONBLOCK,
// read, write, poll, fsync and rename.
#include "pc/file_calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
  return ::stat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

bool EnterDirectory(const char* name) {
  return ::chdir(name) == 0;
}

}  // namespace pc
