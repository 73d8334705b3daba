// The demo firmware of the simulated board: loader images, monitor image, sample program, and HEX.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The chip's bootstrap loader takes exactly this many bytes after the identification byte.
inline constexpr size_t kTinyldSize = 32;
// pebblegx.bin is framed for tinyld: 2-byte little-endian length, payload, checksum byte (the
// two's complement of the payload's sum). The whole file stays within the program's 2048 bytes.
inline constexpr size_t kPebblegxMaxPayload = 2048 - 3;
inline constexpr char kPebblerunSignature[] = "PEBBLERUN V1.0 MINIMAL MONITOR";

// Wardenflow is loaded at segment 0xC000 (linear 0xC0000); Pebblerun's start command
// 'G', 0xC0, 0x00 names that segment.
inline constexpr uint32_t kWardenflowAddress = 0xC0000;
inline constexpr char kWardenflowSignature[] = "WARDENFLOW V2.0 RESIDENT MONITOR";

// The sample user program lives at linear 0x10000 (an extended linear address record).
inline constexpr uint32_t kSampleAddress = 0x10000;
inline constexpr char kSampleSignature[] = "TOLVANE SAMPLE PROGRAM";

// How a HEX file states the upper address bits.
enum class HexAddressing { kSegment /* type 02 */, kLinear /* type 04 */ };

// The 32-byte image of the demo's small loader: exactly what the simulated chip accepts.
std::vector<uint8_t> TinyldImage();
// pebblegx.bin, framed as above.
std::vector<uint8_t> PebblegxImage();
// The bytes of Wardenflow as they sit in memory at kWardenflowAddress.
std::vector<uint8_t> WardenflowImage();
// The sample program's bytes as they sit in memory at kSampleAddress.
std::vector<uint8_t> SampleProgram();

// Intel HEX text with CR LF line ends and upper-case digits: one extended address record for each
// 64 KiB the data touches, data records of up to 16 bytes, then the end-of-file record.
std::string IntelHex(const std::vector<uint8_t>& data, uint32_t address, HexAddressing addressing);
// wardengx.hex (segment addressing) and sample.hex (linear addressing).
std::string WardengxHex();
std::string SampleHex();

}  // namespace sim
