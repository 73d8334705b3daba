// What the program's serial ports name: $TOLVANE_COM1 and $TOLVANE_COM2 when set and not empty,
// otherwise /dev/ttyS0 and /dev/ttyS1 (COM1 and COM2 on Windows); a value rfc2217://host:port or
// tcp://host:port names a port served over the network.
#pragma once

#include <optional>

#include "line/port_names.h"

namespace frame {

// `lookup` reads one environment variable (null when it is not set): std::getenv in the program.
// `named` (the port --port=NAME named, as the command line read it; none without it) stands for
// both ports whatever /c= and the variables say.
line::PortNames ReadPortNames(const char* (*lookup)(const char* name),
                              const std::optional<line::PortName>& named = std::nullopt);

}  // namespace frame
