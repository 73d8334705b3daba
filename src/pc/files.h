// Files in the current directory as the program uses them: DOS text reading, binary reading and a
// log file that is created or emptied.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// A file read as DOS text: every carriage return is dropped and a Ctrl-Z (0x1A) ends the file as
// its physical end does; every other byte arrives unchanged. A read error ends the file too.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() { Close(); }

  bool Open(const char* name);
  bool IsOpen() const { return fd_ >= 0; }
  // The next character, or -1 at the end of the file.
  int Get();
  void Close();
  // The file's length in bytes when it was opened, and how many of them were taken so far
  // (carriage returns that Get skips included).
  long Length() const { return length_; }
  long Position() const { return position_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  long length_ = 0;
  long position_ = 0;
  unsigned char buffer_[4096];
  size_t len_ = 0, pos_ = 0;
};

// A file opened read-only in binary mode.
class BinaryFile {
 public:
  BinaryFile() = default;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;
  ~BinaryFile() { Close(); }

  bool Open(const char* name);
  // The file's length in bytes, or -1 when it cannot be told.
  long Length();
  bool SeekStart();
  // One read of up to `size` bytes; the count read (0 on error).
  size_t Read(uint8_t* buffer, size_t size);
  void Close();

 private:
  int fd_ = -1;
};

// Creates the named file empty, or empties it if it exists, and closes it again. A symbolic link
// of that name is never followed: emptying the file it points to could destroy anything. Returns
// false when the file cannot be opened for writing.
bool CreateEmptyFile(const char* name);

}  // namespace pc
