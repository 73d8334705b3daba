// Line timestamps: the time taken through the machine's clock, formatted as a prefix.
#include "logging/line_stamp.h"

#include <cstdio>

#include "pc/pc.h"

namespace logging {

std::string LineStampOf(const pc::LocalTime& when) {
  char text[32];
  std::snprintf(text, sizeof text, "[%02d:%02d:%02d.%03d] ", when.hour % 100, when.minute % 100,
                when.second % 100, when.millisecond % 1000);
  return text;
}

void LineStamp::Begun() {
  if (!on_ || held_) return;
  when_ = pc::LocalNow();
  held_ = true;
}

void LineStamp::Prefix(std::string& line) {
  if (!on_) return;
  if (!held_) when_ = pc::LocalNow();
  held_ = false;
  line.insert(0, LineStampOf(when_));
}

}  // namespace logging
