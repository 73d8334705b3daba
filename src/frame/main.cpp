// Program entry: puts the Linux machine in place and runs TOLVANE on it.
#include <cstdio>

#include "frame/main_loop.h"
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
  const int status = frame::Main(argc, argv);
  machine.Exit(status);
}
