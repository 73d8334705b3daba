// What an rfc2217:// server sends, for the tests that play one: COM-PORT-OPTION subnegotiations
// and the answers of a server that sets the line as asked.
#pragma once

#include <cstdint>
#include <vector>

#include "net/rfc2217.h"

namespace support {

// IAC SB COM-PORT-OPTION `command` `value` (IAC doubled) IAC SE.
inline std::vector<uint8_t> Sub(uint8_t command, const std::vector<uint8_t>& value) {
  namespace t = net::rfc2217;
  std::vector<uint8_t> out = {t::kIac, t::kSb, t::kComPort, command};
  for (uint8_t byte : value) t::AppendData(byte, out);
  out.insert(out.end(), {t::kIac, t::kSe});
  return out;
}

// The answers to the line settings of a server that sets `baud`, 8N1 and no flow control.
inline std::vector<uint8_t> SettingAnswers(unsigned baud) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& part :
       {Sub(101, {0, 0, static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)}),
        Sub(102, {8}), Sub(103, {1}), Sub(104, {1}), Sub(105, {1})}) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace support
