// The test binary's prefix, and a program started under wine against the simulated board.
#include "wine_run.h"

#include <stdexcept>

namespace wine {

Prefix& TestPrefix() {
  // Built on the first call and then shared, so the server main starts and each WineRun use one
  // prefix.
  static Prefix prefix(WINE_PREFIX_DIR, WINE_BIN, WINESERVER_BIN);
  return prefix;
}

WineRun::WineRun(const RunOptions& options) {
  const Prefix& prefix = TestPrefix();
  std::vector<std::string> sim_options = options.sim_options;
  sim_options.insert(sim_options.end(), {"--link", prefix.ComLink(1)});
  board_ = std::make_unique<e2e::BackgroundSim>(sim_options);
  if (board_->LinkTarget() != board_->Device()) {
    throw std::runtime_error(prefix.ComLink(1) + " does not name the board's " + board_->Device());
  }
  support::SessionOptions terminal;
  terminal.argv = {WINE_BIN, options.exe};
  terminal.argv.insert(terminal.argv.end(), options.args.begin(), options.args.end());
  if (options.signal_keys_off) {
    // As a user types it: `stty quit undef susp undef`, then wine in the same terminal.
    std::string command = "stty quit undef susp undef && exec";
    for (const std::string& word : terminal.argv) command += " '" + word + "'";
    terminal.argv = {"/bin/sh", "-c", command};
  }
  terminal.env = prefix.Environment();
  terminal.cwd = options.cwd;
  terminal.rows = options.rows;
  terminal.cols = options.cols;
  session_ = std::make_unique<e2e::Session>(terminal);
}

}  // namespace wine
