// gantrybox-sim: a simulated GANTRYBOX board behind a pseudo-terminal, optionally running a
// command.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/sim_options.h"
#include "simulator.h"

int main(int argc, char** argv) {
  sim::SimOptions options = sim::DefaultSimOptions();
  std::string error;
  if (!sim::ParseSimOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "gantrybox-sim: %s (see --help)\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::SimUsage(), stdout);
    return 0;
  }
  // The link's place is checked before anything is made: a file there is not the simulator's.
  std::string link = options.link;
  if (!link.empty()) {
    struct stat info {};
    if (lstat(link.c_str(), &info) == 0 && !S_ISLNK(info.st_mode)) {
      std::fprintf(stderr, "gantrybox-sim: --link %s: exists and is not a symbolic link\n",
                   link.c_str());
      return 2;
    }
    if (link[0] != '/') {
      char here[4096];
      if (getcwd(here, sizeof here) == nullptr) {
        std::fprintf(stderr, "gantrybox-sim: current directory: %s\n", std::strerror(errno));
        return 1;
      }
      link = std::string(here) + "/" + link;
    }
  }
  sim::Simulator simulator(options, link);
  if (!simulator.Open() || !simulator.Spawn()) return 1;
  const int status = simulator.Run();
  const bool dumped = simulator.WriteDumps();
  return options.command.empty() && !dumped ? 1 : status;
}
