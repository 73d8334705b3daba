// What the end-to-end tests take from the test-support library, with the simulator and the
// temporary directory as these tests use them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/cpu_time.h"
#include "support/expect_screen.h"
#include "support/files.h"
#include "support/intel_hex.h"
#include "support/sim_process.h"
#include "support/terminal_session.h"
#include "support/xterm_child.h"

namespace e2e {

using namespace xterm;  // the keys

using support::CellColors;
using support::ExpectScreen;
using support::HexData;
using support::Image;
using support::kPatienceMs;
using support::ReadFile;
using support::SessionOptions;
using support::WriteFile;
using Session = support::TerminalSession;

// Left Alt pressed and released, as a terminal with the kitty keyboard protocol reports it.
inline constexpr char kKittyAltPress[] = "\x1b[57443;3u";
inline constexpr char kKittyAltRelease[] = "\x1b[57443;3:3u";

// gantrybox-sim on its own, for a program started separately: the device it serves is named by
// the line it prints (throws when none comes). Stopped with SIGTERM when the object goes.
class BackgroundSim : public support::SimProcess {
 public:
  explicit BackgroundSim(const std::vector<std::string>& options = {});
  // Ends it with SIGTERM; true when it ended with status 0 (its dumps are then written).
  bool Stop() { return Terminate() == 0; }
};

// A fresh directory for one test, removed with everything in it at the end.
class TempDir : public support::TempDir {
 public:
  TempDir() : support::TempDir("e2e") {}
  // Copies a file of the demo firmware into the directory.
  void CopyDemo(std::string_view name) const;
};

}  // namespace e2e
