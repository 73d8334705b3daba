// Whole files, descriptor writes and temporary directories for the tests and the benchmarks.
#include "support/files.h"

#include <errno.h>
#include <stdlib.h>
#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace support {

// Moves whole files, descriptor data and temporary directories for callers that want a plain
// result: the file and descriptor calls show failure in what they return, while a TempDir that
// cannot be made throws. A TempDir owns its directory from construction to destruction, so
// whatever uses the files in it must be done before the object goes. Its constructor has one form
// for POSIX and one for Windows.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return static_cast<bool>(out);
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing,
                                    error);
}

#ifndef _WIN32
bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    // The result of poll is not needed, since write is tried again after 100 ms at the latest.
    // There is no overall time limit: the call lasts until the reader has made room or the
    // descriptor fails.
    if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

TempDir::TempDir(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  path_ = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tolvane-" +
          std::string(tag) + "-XXXXXX";
  // mkdtemp replaces the X's in place, so path_ holds the real name afterwards.
  if (mkdtemp(path_.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary directory from " + path_);
  }
}
#else
// Windows has no mkdtemp: a random name under the temporary folder, made when it is not there.
TempDir::TempDir(std::string_view tag) {
  const std::string base = std::filesystem::temp_directory_path().generic_string();
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = base + "/tolvane-" + std::string(tag) + "-" + std::to_string(seed());
    std::error_code error;
    // A directory that exists already gives false, so a taken name leads to another attempt and is
    // not adopted, which matters because the destructor deletes the tree.
    if (std::filesystem::create_directory(path_, error)) return;
  }
  throw std::runtime_error("cannot make a temporary directory in " + base);
}
#endif

TempDir::~TempDir() {
  // A destructor must not throw, so a failed removal just leaves files behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool TempDir::CopyIn(const std::string& from, std::string_view name) const {
  return CopyFile(from + "/" + std::string(name), File(name));
}

}  // namespace support
