// Program entry: reads what the command line asks for, puts the machine of the system it runs on
// in place (with a screen, or without one for a scripted run) and runs TOLVANE on it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "frame/main_loop.h"
#include "frame/options.h"
#include "frame/ports.h"
#include "frame/session.h"
#include "line/port_names.h"
#include "pc/pc.h"
#ifdef _WIN32
#include "platform/windows/machine.h"
#include "platform/windows/port_finder.h"
#else
#include "platform/linux/machine.h"
#include "platform/linux/port_finder.h"
#endif
#include "program/settings.h"
#include "run/headless_machine.h"
#include "run/script.h"

namespace {

#ifdef _WIN32
using PlatformMachine = platform::WindowsMachine;

std::vector<line::FoundPort> FindPorts() {
  return platform::FindSerialPorts();
}

// Windows gives main its words in the ANSI code page: the words are taken again as UTF-8, the
// spelling the program's names and files use.
void TakeWordsAsUtf8(int& argc, char**& argv) {
  static std::vector<std::string> words = platform::Utf8Arguments();
  static std::vector<char*> pointers;
  if (words.empty()) return;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(words.size());
  argv = pointers.data();
}
#else
using PlatformMachine = platform::LinuxMachine;

std::vector<line::FoundPort> FindPorts() {
  return platform::FindSerialPorts("/sys", "/dev");
}

void TakeWordsAsUtf8(int&, char**&) {}
#endif

}  // namespace

int main(int argc, char** argv) {
  TakeWordsAsUtf8(argc, argv);
  // --help, --version, --list-ports and a bad --run are answered before a terminal or a port is
  // touched.
  frame::CommandLine line = frame::ReadCommandLine(argc, argv);
  switch (line.mode) {
    case frame::Mode::kHelp:
      std::fputs(frame::kUsage, stdout);
      return 0;
    case frame::Mode::kVersion:
      std::printf("%s %s\n", program::kVersionName, program::kMakerNotice);
      return 0;
    case frame::Mode::kListPorts:
      std::fputs(line::FormatPortList(FindPorts()).c_str(), stdout);
      return 0;
    case frame::Mode::kUsageError:
      std::fprintf(stderr, "%s: %s (see %s --help)\n", program::kProgramName,
                   frame::ShownText(line.message).c_str(), program::kProgramName);
      return 2;
    case frame::Mode::kInteractive:
    case frame::Mode::kRun:
      break;
  }
  // --dir: from here on the program works in that directory, as if started there.
  char why[512];
  if (line.dir != nullptr && !frame::EnterWorkDirectory(line.dir, why, sizeof why)) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", program::kProgramName, why,
                 program::kProgramName);
    return 2;
  }
  static PlatformMachine machine;
  const line::PortNames ports = frame::ReadPortNames(
      [](const char* name) -> const char* { return std::getenv(name); }, line.port);
  machine.SetSerialPorts(ports);
  char error[256];
  const bool run = line.mode == frame::Mode::kRun;
  if (!machine.Start(error, sizeof error, !run)) {
    std::fprintf(stderr, "%s: %s\n", program::kProgramName, error);
    return 1;
  }
  // NO_COLOR (a user's standing wish for no colours) gives the monochrome display, as /l does.
  if (!run && machine.NoColour()) line.settings.color = false;
  // The one session of this run of the program, handed to what it runs, on the machine it runs
  // on: for a scripted run the machine without a screen over the system's.
  if (run) {
    static run::HeadlessMachine headless(machine, machine.StderrIsTerminal());
    static frame::Session session(std::move(line), headless);
    const int status = run::RunMain(session.Line().steps, ports, headless, session.Link(),
                                    session.Screen(), frame::StartUpForRun(session));
    headless.Exit(status);
  }
  static frame::Session session(std::move(line), machine);
  const int status = frame::Main(session);
  machine.Exit(status);
}
