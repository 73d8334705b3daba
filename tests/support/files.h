// Small file and descriptor helpers for the tests and the benchmarks: whole files in and out, a
// fresh directory that is removed with everything in it, writes that finish.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
// Creates or empties `path` and writes `contents`; false when that failed.
bool WriteFile(const std::string& path, std::string_view contents);
bool CopyFile(const std::string& from, const std::string& to);

// Writes all of `data` to a descriptor that may be non-blocking, waiting for room in `poll`;
// false when the descriptor fails.
bool WriteAll(int fd, const void* data, size_t n);

// A fresh directory under $TMPDIR (or /tmp) named after `tag`, removed with everything in it when
// the object goes. Throws when no directory can be made.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Copies `name` from directory `from` into this one.
  bool CopyIn(const std::string& from, std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace support
