// The serial ports a machine has, as --list-ports shows them: what the platform's finder found,
// one line a port, in an order a person can scan.
#pragma once

#include <string>
#include <vector>

namespace line {

// One port the machine has. `name` is what --port and TOLVANE_COMn take; the rest says which
// port it is. Any field but `name` may be empty.
struct FoundPort {
  std::string name;    // /dev/serial/by-id/... where the system made one, else the device; COMn
  std::string device;  // the device node `name` leads to, when that is another name
  std::string kind;    // how the port is attached: "USB", "UART 16550A" (with its chip), a bus
  std::string usb_id;  // vendor:product, four hexadecimal digits each
  std::string maker;
  std::string product;
  std::string serial;  // the adapter's serial number
  std::string detail;  // a UART's address and interrupt; the friendly name of a Windows port
};

// The text --list-ports prints: one line a port, sorted by name with numbers in their order
// (ttyS2 before ttyS10), or one line saying that there are none. Control bytes and bytes that are
// not well-formed UTF-8 (a maker string is the adapter's own) are shown as \xHH.
std::string FormatPortList(std::vector<FoundPort> ports);

extern const char kNoPortsFound[];

}  // namespace line
