// The command line of gantrybox-sim: board switches, line behaviour, dumps and the command to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"

namespace sim {

struct SimOptions {
  BoardSwitches switches;
  bool real_speed = false;       // ten bit times per byte, both ways, at the rate the line has
  size_t flood = 0;              // flood bytes sent once the line is configured
  int64_t vanish_after_ms = -1;  // the device disappears this long after configuration
  std::string link;              // a symbolic link kept pointing at the current device
  uint64_t unplug_ms = 2000;     // how long an unplug keeps the device away
  std::vector<uint64_t> unplug_at_ms;  // unplugs, counted from the line's first configuration
  std::string dump_memory;             // files written when the simulator ends
  std::string dump_eeprom;
  std::string log;                   // every byte on the line with its time and direction
  std::vector<std::string> command;  // run with TOLVANE_COM1/TOLVANE_COM2 naming the link or device
  bool help = false;
};

// The defaults of the program: Wardenflow runs and a 0x00 stands in for the reset button.
SimOptions DefaultSimOptions();

// Fills `options` from argv (argv[0] is the program's name). On a bad command line returns false
// with a one-line reason in `error`.
bool ParseSimOptions(int argc, const char* const* argv, SimOptions& options, std::string& error);

// The --help text.
const char* SimUsage();

}  // namespace sim
