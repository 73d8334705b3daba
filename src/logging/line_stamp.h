// Timestamps at the start of recorded lines (--timestamps): the session log and a run's output.
#pragma once

#include <string>

#include "pc/clock.h"

namespace logging {

// "[14:03:05.123] ": the local time of day to the millisecond, as serial terminals stamp their
// logs.
std::string LineStampOf(const pc::LocalTime& when);

// The time of the line being written, taken when its first glyph was written, put in front of
// the line once it has ended. Does nothing until switched on (--timestamps).
class LineStamp {
 public:
  void SwitchOn(bool on) { on_ = on; }
  // The line being written began: its time is now.
  void Begun();
  // Puts the line's time in front of `line` (a line that never began, one that ends empty, gets
  // the time it ended), and forgets it for the next line.
  void Prefix(std::string& line);

 private:
  pc::LocalTime when_;
  bool held_ = false;
  bool on_ = false;
};

}  // namespace logging
