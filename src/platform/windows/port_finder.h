// The COM ports of this Windows machine, for --list-ports.
#pragma once

#include <vector>

#include "line/port_list.h"

namespace platform {

// Every COM port the system has mapped (the registry's SERIALCOMM list), each with the friendly
// name, maker and USB ids of the device behind it where the Ports class of the device manager
// has that device.
std::vector<line::FoundPort> FindSerialPorts();

}  // namespace platform
