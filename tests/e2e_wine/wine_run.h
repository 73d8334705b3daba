// A Windows program run by wine in a terminal, with gantrybox-sim behind the prefix's COM1: the
// prefix of this test binary, and the run of one test.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../e2e/session.h"
#include "support/wine_prefix.h"

namespace wine {

// How long the first screen of a program under wine may take: a wineserver whose services have
// not started yet takes a second or more before the program runs.
inline constexpr int kStartPatienceMs = 3 * support::kPatienceMs;

// The prefix in the build directory, with the wine of the build.
Prefix& TestPrefix();

struct RunOptions {
  std::string exe;                       // the Windows program
  std::vector<std::string> args;         // its command line
  std::vector<std::string> sim_options;  // the board's switches
  std::string cwd;                       // the program's directory
  bool signal_keys_off = false;          // the terminal's quit and suspend keys turned off first
  int rows = 25;
  int cols = 80;
};

// Starts the board with its device behind the COM1 link, then `wine exe args...` in a terminal.
// Throws when the board does not start or the link does not name its device.
class WineRun {
 public:
  explicit WineRun(const RunOptions& options);

  e2e::Session& Terminal() { return *session_; }
  e2e::BackgroundSim& Board() { return *board_; }

 private:
  std::unique_ptr<e2e::BackgroundSim> board_;
  std::unique_ptr<e2e::Session> session_;
};

}  // namespace wine
