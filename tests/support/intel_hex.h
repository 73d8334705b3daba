// An oracle for what the program does with an Intel HEX file, worked out from the record format
// and the line's rules and sharing no code with the program: the records and the memory they
// fill, the bytes and least times of a download and of an EEPROM burn, and generated files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// One record of a well-formed file.
struct HexRecord {
  uint8_t type = 0;
  uint16_t offset = 0;
  std::vector<uint8_t> data;
};

// The records of an Intel HEX text in file order, up to and with the end-of-file record; throws
// std::runtime_error on a malformed record or a wrong checksum.
std::vector<HexRecord> HexRecords(std::string_view text);
// How many of them are data records (type 00): those a monitor counts as loaded.
long DataRecordCount(std::string_view text);
// The data bytes by address, extended segment (02) and extended linear (04) addresses applied.
std::map<uint32_t, uint8_t> HexData(std::string_view text);
// `size` bytes of 0xFF with `data` laid in, each address reduced modulo `size`.
std::vector<uint8_t> Image(const std::map<uint32_t, uint8_t>& data, size_t size);

// One byte the program puts on the line and the earliest it may go, in milliseconds from the
// first byte of the command's command line.
struct TimedByte {
  uint8_t byte;
  uint64_t at_ms;
};

// A command's traffic on the line: the bytes, when the command's last pause or wait ends, and
// how many acknowledgements it awaits.
struct LinePlan {
  std::vector<TimedByte> bytes;
  uint64_t end_ms = 0;
  size_t acks = 0;
  // The bytes alone.
  std::string Text() const;
};

// A HEX download with `marker` for each ':': the command line "d\r\n\r", 100 ms, then for every
// character of the file 1 ms (1 ms more after each ':'), the marker for a ':' and one byte for
// each pair of hexadecimal digits since it, anything else skipped. Carriage returns cost nothing,
// a Ctrl-Z ends the file.
LinePlan DownloadLine(std::string_view file_text, char marker);
// The download's bytes after its command line.
std::string DownloadBytes(std::string_view file_text, char marker);

// An EEPROM burn: the command line "e\r\n\r", 10 ms, then every character of the file as it is
// (carriage returns dropped, a Ctrl-Z ends it), 10 ms before each ':'; counting from a ':' (or
// from the file's start), 5 ms after each odd-count character and an acknowledgement awaited
// after each even-count one, taken here to cost `ack_ms`.
LinePlan BurnLine(std::string_view file_text, uint64_t ack_ms);

// Intel HEX text with line-feed line ends: one data record per entry of `record_sizes`, at
// consecutive addresses from 0, filled from a generator seeded with `seed`, then the end-of-file
// record. The data bytes are appended to `data` when it is not null.
std::string MakeHex(const std::vector<size_t>& record_sizes, uint32_t seed,
                    std::vector<uint8_t>* data = nullptr);

}  // namespace support
