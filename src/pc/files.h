// Files in the current directory as the program uses them: DOS text reading, binary reading, a
// log file that is created or emptied, and typed file names as the file system spells them.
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

// The file system's name (UTF-8) for a file name in PC characters (code page 437): bytes below 0x80
// stay as they are, each byte from 0x80 becomes its character in UTF-8 (0x81 "ü", 0xC4 "─").
// False, with `path` empty, when the result and its terminator do not fit `size` bytes.
bool Cp437NameToUtf8(const char* name, char* path, size_t size);

// The file system's name for a file name read from standard input. Typed at the keyboard, the name
// is in PC characters, as the window shows it, and is converted; read from a redirection, its bytes
// are the file system's already and stay. False when the result does not fit, as above.
bool PathOfInputName(const char* name, char* path, size_t size);

// Creates the named file empty, or empties it if it exists, and closes it again. A symbolic link
// of that name is never followed: emptying the file it points to could destroy anything. Returns
// false when the file cannot be opened for writing.
bool CreateEmptyFile(const char* name);

}  // namespace pc
