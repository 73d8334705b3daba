// Program entry: puts the Linux machine in place and runs TOLVANE on it.
#include <cstdio>

#include "frame/main_loop.h"
#include "frame/settings.h"
#include "pc/linux_machine.h"
#include "pc/pc.h"

int main(int argc, char** argv) {
  static pc::LinuxMachine machine;
  char error[256];
  if (!machine.Start(error, sizeof error)) {
    std::fprintf(stderr, "%s: %s\n", frame::kProgramName, error);
    return 1;
  }
  pc::Install(&machine);
  // NO_COLOR (a user's standing wish for no colours) gives the monochrome display, as /l does.
  if (machine.NoColour()) frame::settings.color = false;
  const int status = frame::Main(argc, argv);
  machine.Exit(status);
}
