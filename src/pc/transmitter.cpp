// The UART transmitter's timing model.
#include "pc/transmitter.h"

#include <algorithm>

namespace pc {

unsigned LineRate(uint8_t line_param) {
  static constexpr unsigned kRates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  return kRates[(line_param >> 5) & 0x07];
}

void TransmitterModel::SetRate(unsigned bits_per_second) {
  constexpr uint64_t kTenBitsNs = 10'000'000'000ull;
  const uint64_t rate = bits_per_second == 0 ? 1 : bits_per_second;
  character_ns_ = (kTenBitsNs + rate - 1) / rate;
  idle_ns_ = 0;
}

uint64_t TransmitterModel::EntryTime(uint64_t now_ns) const {
  // While more than one character time of bytes is still to leave, the holding register holds a
  // byte waiting for the shift register: it frees when that byte starts, one character before the
  // line goes idle.
  if (idle_ns_ > now_ns + character_ns_) return idle_ns_ - character_ns_;
  return now_ns;
}

void TransmitterModel::Enter(uint64_t entry_ns) {
  const uint64_t start = std::max(entry_ns, idle_ns_);
  idle_ns_ = start + character_ns_;
}

}  // namespace pc
