// Start-up options: the command line into the settings, the report with the line parameter byte,
// the help screen and the key wait.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "line/port_names.h"
#include "program/settings.h"
#include "run/script.h"
#include "run/steps.h"

namespace frame {

// The usage of both modes, for --help.
extern const char kUsage[];

// What the command line asks for, read once before anything is opened: the mode, the settings of
// the options before --run (as given: the start-up report settles the values it does not take)
// and the steps after it.
enum class Mode { kInteractive, kRun, kHelp, kVersion, kListPorts, kUsageError };
struct CommandLine {
  Mode mode = Mode::kInteractive;
  program::Settings settings;
  std::vector<const char*> unrecognized;  // the words that are no option, in their order
  std::vector<run::Step> steps;           // kRun: the steps, in their order
  // --port=NAME: the port to open instead of /c='s, its name read once here (its problem, when
  // it cannot be used, is the usage error's text), or none.
  std::optional<line::PortName> port;
  const char* dir = nullptr;  // --dir=DIR: the directory to work in, or null
  char message[256] = {};     // kUsageError: what is wrong
};
CommandLine ReadCommandLine(int argc, const char* const* argv);

// A text from the command line as a message shows it: a control character in it (which the
// terminal would obey) as its picture.
std::string ShownText(const char* text);

// Makes --dir's directory the current one, so that every relative name after it (the loader
// images, btl.log, the files typed and given, --log and --report) is found there, as make -C
// does. False with the reason in `message` when it cannot be worked in.
bool EnterWorkDirectory(const char* dir, char* message, size_t message_size);

// The options of the command line read once (the session's) taken at start-up: the banner, the
// words not known, the report that settles the settings into the session's, and the session log
// opened; the help screen and its key wait
// follow when `with_help` (a scripted run goes without them). False when the log cannot be kept,
// after the screen was put back and the reason written on standard error.
class Session;
bool ParseOptions(Session& session, bool with_help = true);
// A scripted run's start-up in `session`: ParseOptions without the help screen, giving the
// settings it settled (null when the program cannot go on).
run::StartUp StartUpForRun(Session& session);

}  // namespace frame
