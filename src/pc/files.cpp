// DOS text reading, binary reading and log creation on the platform's file calls.
#include "pc/files.h"

#include <cstring>

#include "pc/file_calls.h"
#include "pc/pc.h"

namespace pc {

bool TextFile::Open(const char* name) {
  Close();
  // Only a regular file: a FIFO would hang the read, and a device such as /dev/zero never ends.
  fd_ = OpenRegularForReading(name);
  if (fd_ < 0) return false;
  ended_ = false;
  len_ = pos_ = 0;
  position_ = 0;
  const long size = FileSize(fd_);
  length_ = size >= 0 ? size : 0;
  return true;
}

int TextFile::Get() {
  while (!ended_) {
    if (pos_ == len_) {
      const long n = ReadFrom(fd_, buffer_, sizeof buffer_);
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
  if (fd_ >= 0) CloseFile(fd_);
  fd_ = -1;
}

bool BinaryFile::Open(const char* name) {
  Close();
  fd_ = OpenRegularForReading(name);
  return fd_ >= 0;
}

long BinaryFile::Length() {
  return SeekToEnd(fd_);
}

bool BinaryFile::SeekStart() {
  return SeekToStart(fd_);
}

size_t BinaryFile::Read(uint8_t* buffer, size_t size) {
  const long n = ReadFrom(fd_, buffer, size);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

void BinaryFile::Close() {
  if (fd_ >= 0) CloseFile(fd_);
  fd_ = -1;
}

bool CreateEmptyFile(const char* name) {
  const int fd = OpenEmptied(name);
  if (fd < 0) return false;
  CloseFile(fd);
  return true;
}

}  // namespace pc
