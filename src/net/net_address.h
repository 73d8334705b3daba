// What a serial port's name means: a local device path, or a port served over the network
// (rfc2217://host:port or tcp://host:port, an IPv6 address in brackets).
#pragma once

#include <string>

namespace net {

struct NetAddress {
  enum class Kind { kDevice, kTcp, kRfc2217 };
  Kind kind = Kind::kDevice;
  std::string host;  // without the brackets of an IPv6 address
  std::string port;  // decimal, 1 to 65535
};

// Reads `value`. A value without "://" is a device path (kDevice). False with a one-line reason in
// `error` for a network name that cannot be used (an unknown scheme, no host, no or a bad port,
// anything after the port).
bool ParseNetAddress(const std::string& value, NetAddress& address, std::string& error);

}  // namespace net
