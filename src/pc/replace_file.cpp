// Replacing a file whole: a temporary file that must be new, synced, then renamed over the file.
#include "pc/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/file_calls.h"

namespace pc {
namespace {

WriteFunction write_function = nullptr;

// How long a device or FIFO written in place may take nothing before the write fails.
constexpr int kInPlaceStallMs = 5000;

bool Fail(int error_number, char* error, size_t error_size) {
  if (error_number == EISDIR) {
    std::snprintf(error, error_size, "it is a directory");
  } else if (error_number == ENXIO) {
    std::snprintf(error, error_size, "nobody reads it");
  } else if (error_number == ETIMEDOUT) {
    std::snprintf(error, error_size, "it took nothing for %d s", kInPlaceStallMs / 1000);
  } else {
    std::snprintf(error, error_size, "%s", std::strerror(error_number));
  }
  return false;
}

// `waits`: a file that takes nothing for now (a device, a FIFO) is waited for, a while.
bool WriteAll(int fd, std::string_view data, bool waits = false) {
  size_t done = 0;
  int stalls = 0;
  while (done < data.size()) {
    const long n = write_function != nullptr
                       ? write_function(fd, data.data() + done, data.size() - done)
                       : WriteTo(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      stalls = 0;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN && waits) {
      // Waited for in steps of a tenth of a second: a signal cuts one short, not the whole.
      if (++stalls > kInPlaceStallMs / 100) {
        errno = ETIMEDOUT;
        return false;
      }
      WaitWritable(fd, 100);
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
  // A device or FIFO (/dev/stdout, a pipe to a CI job's collector) takes the text where it is.
  bool in_place = false;
  if (const int fd = OpenInPlace(path, &in_place); in_place) {
    if (fd < 0) return Fail(errno, error, error_size);
    const bool written = WriteAll(fd, data, true);
    const int saved = errno;
    CloseFile(fd);
    return written || Fail(saved, error, error_size);
  }
  // A directory is never replaced; named with a '/' at its end it would get the temporary inside.
  if (IsDirectory(path)) return Fail(EISDIR, error, error_size);
  // A name of our own beside the file: the same directory, so the rename stays on one file
  // system. O_EXCL never opens anything that is there already, a symbolic link included.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = std::string(path) + "." + std::to_string(ProcessNumber()) + "-" +
                std::to_string(attempt) + ".tmp";
    fd = OpenNewBeside(temporary.c_str());
    if (fd < 0 && errno != EEXIST) return Fail(errno, error, error_size);
  }
  if (fd < 0) return Fail(EEXIST, error, error_size);
  if (!WriteAll(fd, data) || !SyncFile(fd)) {
    const int saved = errno;
    CloseFile(fd);
    RemoveFile(temporary.c_str());
    return Fail(saved, error, error_size);
  }
  if (!CloseFile(fd) || !RenameFile(temporary.c_str(), path)) {
    const int saved = errno;
    RemoveFile(temporary.c_str());
    return Fail(saved, error, error_size);
  }
  return true;
}

}  // namespace pc
