// The simulator and the temporary directory of the end-to-end tests.
#include "session.h"

#include <stdexcept>

namespace e2e {

BackgroundSim::BackgroundSim(const std::vector<std::string>& options)
    : support::SimProcess(SIM_BIN, options, kPatienceMs) {
  if (Device().empty()) throw std::runtime_error("gantrybox-sim named no device");
}

void TempDir::CopyDemo(std::string_view name) const {
  if (!CopyIn(DEMO_DIR, name)) throw std::runtime_error("no demo file " + std::string(name));
}

}  // namespace e2e
