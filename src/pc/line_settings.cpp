// The line parameter byte decoded into a line's settings.
#include "pc/line_settings.h"

namespace pc {

std::string LineSettings::FormatName() const {
  const char parity_letter = parity == Parity::kOdd ? 'O' : parity == Parity::kEven ? 'E' : 'N';
  // The uint8_t counts promote to int here, so they come out as digits, not as raw characters.
  return std::to_string(data_bits) + parity_letter + std::to_string(stop_bits);
}

LineSettings DecodeLineParam(uint8_t line_param) {
  static constexpr unsigned kRates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  // Indexed by bits 4-3: codes 0 and 2 both mean no parity.
  static constexpr Parity kParities[4] = {Parity::kNone, Parity::kOdd, Parity::kNone,
                                          Parity::kEven};
  LineSettings line;
  // The masks keep each index inside its table, so every byte decodes. For example, 0xBA gives
  // rate code 5 (2400), parity code 3 (even), one stop bit and 5 + 2 = 7 data bits.
  line.rate = kRates[(line_param >> 5) & 0x07];
  line.parity = kParities[(line_param >> 3) & 0x03];
  line.stop_bits = (line_param & 0x04) != 0 ? 2 : 1;
  line.data_bits = static_cast<uint8_t>(5 + (line_param & 0x03));
  return line;
}

LineSettings ProgramLine(uint8_t line_param) {
  LineSettings line;
  // Only the rate survives: 0xBA, decoded as 2400 7E1, becomes 2400 8N1.
  line.rate = DecodeLineParam(line_param).rate;
  line.data_bits = 8;
  line.stop_bits = 1;
  line.parity = Parity::kNone;
  return line;
}

}  // namespace pc
