// The program's spine: start-up, the main loop with its key table, and the exit.
#pragma once

#include "frame/session.h"

namespace frame {

// Runs the interactive program in `session`; returns the exit status after Alt+Q, or 1 when the
// session log or the port cannot be opened (the reason said).
int Main(Session& session);

}  // namespace frame
