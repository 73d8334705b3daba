// The settings of a serial line as a value: the rate and the character format that the machine's
// serial device sets up, decoded from the BIOS's line parameter byte in one place.
//
//   LineSettings      rate, data bits, stop bits and parity of a line
//   DecodeLineParam   what the BIOS's serial initialisation reads from a line parameter byte
//   ProgramLine       the line the program runs for a line parameter byte: its rate, 8N1
#pragma once

#include <cstdint>
#include <string>

namespace pc {

enum class Parity : uint8_t { kNone, kOdd, kEven };

struct LineSettings {
  unsigned rate = 9600;   // bits per second
  uint8_t data_bits = 8;  // 5 to 8
  // 1 or 2 (with 5 data bits, a PC UART makes the second one half a bit long; CharacterBits
  // counts it whole).
  uint8_t stop_bits = 1;
  Parity parity = Parity::kNone;

  bool operator==(const LineSettings&) const = default;
  // The bit times of one character on the line: the start bit, the data, the parity bit and the
  // stop bits.
  unsigned CharacterBits() const {
    return 1u + data_bits + (parity != Parity::kNone ? 1u : 0u) + stop_bits;
  }
  // The format the way serial tools write it: "8N1", "7E2".
  std::string FormatName() const;
};

// The BIOS's reading of a line parameter byte: bits 7-5 the rate code (0 to 7: 110, 150, 300,
// 600, 1200, 2400, 4800, 9600 baud), bits 4-3 the parity (01 odd, 11 even, else none), bit 2 the
// stop bits (0: one, 1: two), bits 1-0 the word length (5 to 8 data bits).
LineSettings DecodeLineParam(uint8_t line_param);

// What the program's serial line runs at for `line_param`: the rate of its bits 7-5 with 8 data
// bits, no parity and one stop bit. The driver's line-control write that follows the BIOS's
// initialisation puts that format in place of the byte's own (bits 4-0).
LineSettings ProgramLine(uint8_t line_param);

}  // namespace pc
