// Start-up options: the command line into the settings, the report with the line parameter byte,
// the help screen and the key wait.
#pragma once

#include <cstddef>

namespace frame {

// The usage of both modes, for --help.
extern const char kUsage[];

// What the command line asks for, read before anything is opened: the long options alone.
enum class Mode { kInteractive, kRun, kHelp, kVersion, kListPorts, kUsageError };
struct CommandLine {
  Mode mode = Mode::kInteractive;
  int steps_from = 0;  // --run: the index of the first step's word, the steps running to the end
  char message[256] = {};  // kUsageError: what is wrong
};
CommandLine ReadCommandLine(int argc, const char* const* argv);

// The command line into the settings with the report; the help screen and its key wait follow
// when `with_help` (a scripted run goes without them). Words after --run are steps, not options.
void ParseOptions(int argc, const char* const* argv, bool with_help = true);
// ParseOptions as a scripted run starts: without the help screen.
void StartUpForRun(int argc, const char* const* argv);

}  // namespace frame
