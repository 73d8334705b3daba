// The session log of --log=FILE: the transcript of the terminal window appended to a file as
// UTF-8 text, after a line that tells when, on which port and through which device.
#pragma once

#include <cstddef>
#include <string>

#include "pc/clock.h"

namespace logging {

// The log's first line, without its line end; `port` 0 for a port named by --port.
std::string SessionLogHeader(const pc::LocalTime& when, int port, const std::string& device);

// Opens the file named by the settings (nothing to do without one), writes the first line and
// makes the log the transcript's sink. False with a message (no line end) when the file cannot be
// opened or written.
bool OpenSessionLog(char* message, size_t message_size);
// Passes on what waits for a slow reader; once after a write failed or the reader fell too far
// behind: one line in the terminal window saying that logging stopped.
void ReportSessionLogFailure();
// The line being written goes to the log too, then the file is closed.
void CloseSessionLog();
// Forgets the log, open or not, without writing what it gathered (a test starting over).
void Reset();

}  // namespace logging
