// The settings record shared by every part of the program.
#include "program/settings.h"

namespace program {

namespace {
Settings settled_settings;
}  // namespace

const Settings& settings = settled_settings;

void Settle(const Settings& settled) {
  settled_settings = settled;
}

void ResetSettings() {
  settled_settings = Settings{};
}

}  // namespace program
