// What the program's ports 1 and 2 name, as its start-up found them: handed to the machine's
// serial piece before the first open.
#pragma once

#include <array>
#include <string>

#include "net/net_address.h"

namespace line {

struct PortName {
  // A device path, or rfc2217://host:port or tcp://host:port for a port served over the network.
  std::string path;
  // What `path` means, read from it once when the name was made (see NamePort).
  net::NetAddress address;
  // Empty when the name can be used; otherwise what opening the port says instead.
  std::string problem;
  // Named on the command line (--port) rather than chosen by its number: messages name it alone.
  bool named = false;
};

// The port called `path`, its address read from it. A network name that cannot be used gets the
// problem "PATH: reason"; the reason alone goes to `bad` when it is given.
inline PortName NamePort(const std::string& path, std::string* bad = nullptr) {
  PortName port;
  port.path = path;
  std::string reason;
  if (!net::ParseNetAddress(path, port.address, reason)) {
    port.problem = path + ": " + reason;
    if (bad != nullptr) *bad = reason;
  }
  return port;
}

// How messages name a port: "serial port 1 (/dev/ttyUSB0)", or for a port named on the command
// line, which has no number (0), "serial port /dev/ttyUSB0".
inline std::string PortLabel(int number, const std::string& path) {
  if (number <= 0) return "serial port " + path;
  return "serial port " + std::to_string(number) + " (" + path + ")";
}

// Index 0 is port 1.
using PortNames = std::array<PortName, 2>;

}  // namespace line
