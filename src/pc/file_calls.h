// The file system calls the program's files are built on, one implementation per platform.
//
//   OpenRegularForReading  a regular file for reading; anything else refused without waiting
//   OpenForAppending       a file appended to without waiting, created when missing
//   OpenEmptied            a file created or emptied for writing
//   OpenNewBeside          a file that must not exist yet, created for writing
//   OpenInPlace            what a name leads to when it is written in place, not replaced: a
//                          device, a FIFO, one of the program's own descriptors
//   ReadFrom, WriteTo      one read, one write
//   FileSize, SeekToEnd, SeekToStart
//   WaitWritable           waits until a file that took nothing can take more
//   SyncFile, CloseFile, RenameFile, RemoveFile
//   ProcessNumber          the program's process number, for names of its own
//   IsDirectory            whether a name is a directory itself (a link to one is not)
//   EnterDirectory         makes a directory the current one, for every relative name after it
//
// A file is a small non-negative number, -1 for none. What fails returns -1 (or false) with errno
// set to the reason: ELOOP for a symbolic link refused, ENXIO for a FIFO nobody reads, EAGAIN
// for a file that takes nothing now, EINVAL for what is not a regular file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Opening never follows a symbolic link where it names the file written, and never waits (a
// FIFO nobody reads or writes fails at once, or is refused).
int OpenRegularForReading(const char* name);
int OpenForAppending(const char* name);
int OpenEmptied(const char* name);
int OpenNewBeside(const char* name);
// A name that leads (itself or through symbolic links) to a device, a FIFO or a socket, or to one
// of the program's own descriptors (/dev/stdout), is written where it leads: `*in_place` is set
// and the file opened for appending without waiting (-1 with errno when it cannot be: ENXIO for a
// FIFO nobody reads). Anything else (a regular file, a link to one, a directory, no file yet) is
// for replacing: `*in_place` false, -1 and nothing opened.
int OpenInPlace(const char* name, bool* in_place);

// The count read (0 at the end), an interrupted read made again. A file that gives nothing now
// fails with EAGAIN.
long ReadFrom(int file, void* buffer, size_t size);
// The count written by one write; interrupted (EINTR) or full for now (EAGAIN), it fails.
long WriteTo(int file, const void* data, size_t n);

// The size the file has now, its end (moving there) and its start (moving there).
long FileSize(int file);
long SeekToEnd(int file);
bool SeekToStart(int file);

// True when the file can take more before `timeout_ms` passed.
bool WaitWritable(int file, int timeout_ms);

bool SyncFile(int file);
bool CloseFile(int file);
bool RenameFile(const char* from, const char* to);
void RemoveFile(const char* name);
long ProcessNumber();

bool IsDirectory(const char* name);
// False with errno: ENOENT missing, ENOTDIR not a directory, EACCES not allowed in.
bool EnterDirectory(const char* name);

}  // namespace pc
