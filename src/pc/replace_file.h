// A file written whole and put in place at once: a temporary file beside it, renamed over it.
#pragma once

#include <cstddef>
#include <string_view>

#include "pc/append_file.h"

namespace pc {

// The write the temporary file gets: the platform's write unless a test put another in place
// (null).
void SetReplaceWrite(WriteFunction write_function);

// Writes `data` to a new file beside `path` and renames it to `path`, so that a reader sees the
// old file or the whole new one, never a part. What is at `path` is replaced, a symbolic link
// included (the link itself, never the file it points to). A name that leads to a device, a FIFO
// or one of the program's own descriptors (/dev/stdout) is written in place instead, never
// replaced (see OpenInPlace); one that takes nothing for 5 s fails. False with the reason in
// `error`; the temporary file is gone again then.
bool ReplaceFile(const char* path, std::string_view data, char* error, size_t error_size);

}  // namespace pc
