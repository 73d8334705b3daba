// The program's spine: start-up, the main loop with its key table, and the exit.
#pragma once

namespace frame {

// Runs the program with its command line; returns the exit status after Alt+Q.
int Main(int argc, const char* const* argv);

}  // namespace frame
