// The serial ports' names from the environment, checked once at start-up.
#include "frame/ports.h"

#include <cstdio>
#include <string>

namespace frame {

line::PortNames ReadPortNames(const char* (*lookup)(const char* name),
                              const std::optional<line::PortName>& named) {
  line::PortNames ports;
  if (named) {
    ports.fill(*named);
    return ports;
  }
  static constexpr const char* kVariables[2] = {"TOLVANE_COM1", "TOLVANE_COM2"};
  // The system's names for the PC's first two serial ports.
#ifdef _WIN32
  static constexpr const char* kDefaults[2] = {"COM1", "COM2"};
#else
  static constexpr const char* kDefaults[2] = {"/dev/ttyS0", "/dev/ttyS1"};
#endif
  for (size_t i = 0; i < ports.size(); ++i) {
    const char* value = lookup(kVariables[i]);
    std::string bad;
    line::PortName& port = ports[i];
    port = line::NamePort(value != nullptr && value[0] != '\0' ? value : kDefaults[i], &bad);
    if (!port.problem.empty()) {
      char text[400];
      std::snprintf(text, sizeof text, "TOLVANE_COM%zu=%s: %s", i + 1, port.path.c_str(),
                    bad.c_str());
      port.problem = text;
    }
  }
  return ports;
}

}  // namespace frame
