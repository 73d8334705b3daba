// The session log of --log=FILE: the transcript of the terminal window appended to a file as
// UTF-8 text, after a line that tells when, on which port and through which device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "program/settings.h"
#include "screen/transcript.h"

namespace logging {

// The log's first line, without its line end; `port` 0 for a port named by --port.
std::string SessionLogHeader(const pc::LocalTime& when, int port, const std::string& device);

class LogFile;

// The session log of one session: none until it is opened; a log forgotten without Close (a test
// given up halfway) writes nothing more of what it gathered.
class SessionLog {
 public:
  // The log of the lines of `transcript` (the session's screen's).
  explicit SessionLog(screen::Transcript& transcript);
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Opens the file `settings` name (nothing to do without one), writes the first line and makes
  // the log the transcript's sink. False with a message (no line end) when the file cannot be
  // opened or written.
  bool Open(const program::Settings& settings, char* message, size_t message_size);
  // Passes on what waits for a slow reader; once after a write failed or the reader fell too far
  // behind: one line in the terminal window saying that logging stopped.
  void ReportFailure();
  // What the idle wait is to end by: when the lines it gathers are due to go out, and room in the
  // file while what waits for a slow reader is behind, so that the main loop's next pass writes
  // them.
  pc::IdleWatch Watch() const;
  // The line being written goes to the log too, then the file is closed. The transcript's line is
  // finished and it has no sink after, log or not.
  void Close();

 private:
  screen::Transcript& transcript_;
  std::unique_ptr<LogFile> file_;
};

}  // namespace logging
