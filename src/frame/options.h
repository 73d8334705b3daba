// Start-up options: the command line into the settings, the report with the line parameter byte,
// the help screen and the key wait.
#pragma once

#include <cstddef>
#include <string>

namespace frame {

// The usage of both modes, for --help.
extern const char kUsage[];

// What the command line asks for, read before anything is opened: the long options alone.
enum class Mode { kInteractive, kRun, kHelp, kVersion, kListPorts, kUsageError };
struct CommandLine {
  Mode mode = Mode::kInteractive;
  int steps_from = 0;  // --run: the index of the first step's word, the steps running to the end
  const char* port = nullptr;  // --port=NAME: the port to open instead of /c='s, or null
  const char* dir = nullptr;   // --dir=DIR: the directory to work in, or null
  char message[256] = {};      // kUsageError: what is wrong
};
CommandLine ReadCommandLine(int argc, const char* const* argv);

// A text from the command line as a message shows it: a control character in it (which the
// terminal would obey) as its picture.
std::string ShownText(const char* text);

// Makes --dir's directory the current one, so that every relative name after it (the loader
// images, btl.log, the files typed and given, --log and --report) is found there, as make -C
// does. False with the reason in `message` when it cannot be worked in.
bool EnterWorkDirectory(const char* dir, char* message, size_t message_size);

// The command line into the settings with the report; the help screen and its key wait follow
// when `with_help` (a scripted run goes without them). Words after --run are steps, not options.
void ParseOptions(int argc, const char* const* argv, bool with_help = true);
// ParseOptions as a scripted run starts: without the help screen.
void StartUpForRun(int argc, const char* const* argv);

}  // namespace frame
