// The network port on Windows, as this build has it: refused with a clear reason.
#include "platform/windows/network_line.h"

#include <cstdio>

#include "line/reopen.h"

namespace pc {

void NetworkLine::Configure(const NetAddress& /*address*/, const std::string& path, int port_number,
                            uint8_t /*line_param*/) {
  path_ = path;
  port_number_ = port_number;
}

uint64_t NetworkLine::ReopenIntervalMs() const {
  return line::kNetworkReopenMs;
}

line::Opened NetworkLine::Open(std::vector<uint8_t>& /*early*/, char* error, size_t error_size) {
  (void)wake_;
  std::snprintf(error, error_size,
                "cannot open serial port %d (%s): network ports are not supported in this build "
                "yet",
                port_number_, path_.c_str());
  return line::Opened::kFailed;
}

line::Line::Switched NetworkLine::SetModemLine(ModemLine /*which*/, bool /*on*/, char* error,
                                               size_t error_size) {
  std::snprintf(error, error_size, "serial port %d (%s) is not open", port_number_, path_.c_str());
  return Switched::kRefused;
}

}  // namespace pc
