// The serial ports of this Linux machine, found in sysfs and /dev for --list-ports.
#pragma once

#include <string>
#include <vector>

#include "line/port_list.h"

namespace platform {

// The ports under `sys_root` (sysfs, "/sys") with their device nodes and stable names under
// `dev_root` ("/dev"): every tty with a device behind it, except a UART the kernel reserved a
// number for but found no chip at (its type is 0). The roots are parameters so that the finder
// can be tried on a tree made to look like a machine.
std::vector<line::FoundPort> FindSerialPorts(const std::string& sys_root,
                                             const std::string& dev_root);

}  // namespace platform
