// The file system calls of the program's files on Windows: UTF-8 names opened as UTF-16 with
// CreateFileW, without following a symbolic link where the file is written, as CRT file numbers
// in binary mode.
#include "pc/file_calls.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "text/device_name.h"

namespace pc {
namespace {

// The errno of what Windows said last.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// The name as UTF-16; false (errno EINVAL) when it is not UTF-8.
bool WideName(const char* name, std::wstring& wide) {
  // A device is never opened as a file: opening it could take it (the serial port the board is
  // on) or never end.
  if (text::NamesWindowsDevice(name)) {
    errno = EINVAL;
    return false;
  }
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (n <= 0) {
    errno = EINVAL;
    return false;
  }
  wide.resize(static_cast<size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), n);
  wide.resize(static_cast<size_t>(n - 1));
  return true;
}

// A CRT file number for the handle, which it then owns; -1 with the handle closed when none.
int FileOf(HANDLE handle, int flags) {
  const int file = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (file < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
    return -1;
  }
  ::_setmode(file, _O_BINARY);
  return file;
}

// Opens a file to write. The link itself is opened, never what it names, and refused (ELOOP);
// anything but a file on a disk (a device such as NUL or COM1, a pipe) is refused (EINVAL).
int OpenForWriting(const char* name, DWORD disposition, bool emptied, int flags) {
  std::wstring wide;
  if (!WideName(name, wide)) return -1;
  const HANDLE handle = ::CreateFileW(
      wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(::GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::CloseHandle(handle);
    errno = ELOOP;
    return -1;
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    errno = EINVAL;
    return -1;
  }
  // Emptied only once it is known to be the file itself.
  if (emptied && !::SetEndOfFile(handle)) {
    errno = ErrnoOf(::GetLastError());
    ::CloseHandle(handle);
    return -1;
  }
  return FileOf(handle, flags);
}

}  // namespace

int OpenRegularForReading(const char* name) {
  std::wstring wide;
  if (!WideName(name, wide)) return -1;
  // A directory cannot be opened without backup semantics; it is refused as not a file.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EINVAL;
    return -1;
  }
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(::GetLastError());
    return -1;
  }
  // A device such as NUL, CON or COM1 would never end, and a pipe could hang the read.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    errno = EINVAL;
    return -1;
  }
  return FileOf(handle, _O_RDONLY);
}

int OpenForAppending(const char* name) {
  return OpenForWriting(name, OPEN_ALWAYS, false, _O_APPEND);
}

int OpenEmptied(const char* name) {
  return OpenForWriting(name, OPEN_ALWAYS, true, 0);
}

int OpenNewBeside(const char* name) {
  return OpenForWriting(name, CREATE_NEW, false, 0);
}

// A device name is never opened as a file (see WideName): every name is one to replace.
int OpenInPlace(const char* /*name*/, bool* in_place) {
  *in_place = false;
  return -1;
}

long ReadFrom(int file, void* buffer, size_t size) {
  const unsigned count = size > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(size);
  return static_cast<long>(::_read(file, buffer, count));
}

long WriteTo(int file, const void* data, size_t n) {
  const unsigned count = n > 0x7fffffffu ? 0x7fffffffu : static_cast<unsigned>(n);
  return static_cast<long>(::_write(file, data, count));
}

long FileSize(int file) {
  const __int64 size = ::_filelengthi64(file);
  return size < 0 ? -1 : static_cast<long>(size);
}

long SeekToEnd(int file) {
  const __int64 end = ::_lseeki64(file, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<long>(end);
}

bool SeekToStart(int file) {
  return ::_lseeki64(file, 0, SEEK_SET) == 0;
}

// A file on a disk takes what it is given at once: there is never anything to wait for.
bool WaitWritable(int /*file*/, int /*timeout_ms*/) {
  return true;
}

bool SyncFile(int file) {
  return ::_commit(file) == 0;
}

bool CloseFile(int file) {
  return ::_close(file) == 0;
}

// Unlike rename(2), MoveFileEx must be told to replace a file that is there.
bool RenameFile(const char* from, const char* to) {
  std::wstring wide_from, wide_to;
  if (!WideName(from, wide_from) || !WideName(to, wide_to)) return false;
  if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  errno = ErrnoOf(::GetLastError());
  // Windows refuses a directory in the way as access denied; rename(2) says what it is.
  const DWORD attributes = ::GetFileAttributesW(wide_to.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    errno = EISDIR;
  }
  return false;
}

void RemoveFile(const char* name) {
  std::wstring wide;
  if (WideName(name, wide)) ::DeleteFileW(wide.c_str());
}

long ProcessNumber() {
  return static_cast<long>(::GetCurrentProcessId());
}

bool IsDirectory(const char* name) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool EnterDirectory(const char* name) {
  std::wstring wide;
  if (!WideName(name, wide)) return false;
  if (::SetCurrentDirectoryW(wide.c_str())) return true;
  const DWORD error = ::GetLastError();
  // A file where the directory should be.
  errno = error == ERROR_DIRECTORY ? ENOTDIR : ErrnoOf(error);
  return false;
}

}  // namespace pc
