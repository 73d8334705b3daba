// Reading a serial port's name as a device path or a network address.
#include "net/net_address.h"

namespace net {

bool ParseNetAddress(const std::string& value, NetAddress& address, std::string& error) {
  // Starting from a fresh address means a device path comes back as kDevice with empty host and
  // port. After a failure, fields filled before the error stay set, so the return value decides.
  address = NetAddress{};
  const size_t scheme_end = value.find("://");
  if (scheme_end == std::string::npos) return true;
  const std::string scheme = value.substr(0, scheme_end);
  const std::string usage = " (write rfc2217://host:port or tcp://host:port)";
  if (scheme == "rfc2217") {
    address.kind = NetAddress::Kind::kRfc2217;
  } else if (scheme == "tcp") {
    address.kind = NetAddress::Kind::kTcp;
  } else {
    error = "'" + scheme + "://' is not a known kind of port" + usage;
    return false;
  }
  const std::string rest = value.substr(scheme_end + 3);
  size_t port_start = 0;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "the IPv6 address has no closing ']'" + usage;
      return false;
    }
    // For "[::1]:2217" the bracket closes at index 4, so the host is the three characters "::1"
    // and the port starts at index 6.
    address.host = rest.substr(1, close - 1);
    if (address.host.find(':') == std::string::npos) {
      error = "'[" + address.host + "]' is not an IPv6 address" + usage;
      return false;
    }
    // The length is checked first, so a name that ends at the bracket is not read past its end.
    if (close + 1 >= rest.size() || rest[close + 1] != ':') {
      error = "no port number after the address" + usage;
      return false;
    }
    port_start = close + 2;
  } else {
    // Splitting at the last colon turns an unbracketed "::1:2217" into host "::1", whose remaining
    // colons give it away below.
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) {
      error = "no port number after the host" + usage;
      return false;
    }
    address.host = rest.substr(0, colon);
    if (address.host.find(':') != std::string::npos) {
      error = "an IPv6 address goes in brackets" + usage;
      return false;
    }
    port_start = colon + 1;
  }
  if (address.host.empty()) {
    error = "no host name" + usage;
    return false;
  }
  for (char c : address.host) {
    if (c == '/' || c == '@' || c == ' ' || c == '[' || c == ']') {
      error = "'" + address.host + "' is not a host name" + usage;
      return false;
    }
  }
  address.port = rest.substr(port_start);
  unsigned long number = 0;
  // At most five digits keeps std::stoul far from overflow. Whatever follows the colon counts as
  // port, so "23/x" fails the digit test.
  bool digits = !address.port.empty() && address.port.size() <= 5;
  for (char c : address.port) {
    if (c < '0' || c > '9') digits = false;
  }
  if (digits) number = std::stoul(address.port);
  if (!digits || number < 1 || number > 65535) {
    error = address.port.empty() ? "no port number" + usage
                                 : "'" + address.port + "' is not a port number (1 to 65535)";
    return false;
  }
  return true;
}

}  // namespace net
