// The settings record shared by every part of the program.
#include "frame/settings.h"

namespace frame {

Settings settings;

void ResetSettings() {
  settings = Settings{};
}

}  // namespace frame
