// The UART transmitter's timing model.
#include "machine/transmitter.h"

#include <algorithm>

namespace machine {

void TransmitterModel::SetLine(const pc::LineSettings& line) {
  const uint64_t character_bits_ns = 1'000'000'000ull * line.CharacterBits();
  const uint64_t rate = line.rate == 0 ? 1 : line.rate;
  character_ns_ = (character_bits_ns + rate - 1) / rate;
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

}  // namespace machine
