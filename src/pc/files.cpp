// DOS text reading, binary reading and log creation on POSIX files.
#include "pc/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/pc.h"

namespace pc {

namespace {

// Opens a file for reading only when it is a regular file: a FIFO would hang the open or the read,
// and a device such as /dev/zero would never end.
int OpenRegular(const char* name) {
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

}  // namespace

bool TextFile::Open(const char* name) {
  Close();
  fd_ = OpenRegular(name);
  if (fd_ < 0) return false;
  ended_ = false;
  len_ = pos_ = 0;
  position_ = 0;
  struct stat st {};
  length_ = ::fstat(fd_, &st) == 0 ? static_cast<long>(st.st_size) : 0;
  return true;
}

int TextFile::Get() {
  while (!ended_) {
    if (pos_ == len_) {
      ssize_t n;
      do {
        n = ::read(fd_, buffer_, sizeof buffer_);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      len_ = static_cast<size_t>(n);
      pos_ = 0;
    }
    const unsigned char c = buffer_[pos_++];
    ++position_;
    if (c == '\r') continue;
    if (c == 0x1A) {
      ended_ = true;
      break;
    }
    return c;
  }
  return -1;
}

void TextFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool BinaryFile::Open(const char* name) {
  Close();
  fd_ = OpenRegular(name);
  return fd_ >= 0;
}

long BinaryFile::Length() {
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<long>(end);
}

bool BinaryFile::SeekStart() {
  return ::lseek(fd_, 0, SEEK_SET) == 0;
}

size_t BinaryFile::Read(uint8_t* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

void BinaryFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool CreateEmptyFile(const char* name) {
  const int fd =
      ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace pc
