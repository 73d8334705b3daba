// The settings record shared by every part of the program.
#include "program/settings.h"

namespace program {

Settings settings;

void ResetSettings() {
  settings = Settings{};
}

}  // namespace program
