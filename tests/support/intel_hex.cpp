// The Intel HEX oracle: records, memory images, and the line traffic of a download and a burn.
#include "support/intel_hex.h"

#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace support {
namespace {

// Works out what an Intel HEX text puts in memory and on the line. HexRecords splits and verifies
// the text, HexData turns its records into bytes by address, and Image flattens those.
// DownloadLine and BurnLine go over the raw characters instead, without checking records, and
// stamp each byte from a millisecond clock they advance as they go. MakeHex works the other way
// and produces text for these readers.
constexpr char kCtrlZ = 0x1A;
constexpr std::string_view kDigits = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1.
int DigitValue(char c) {
  const size_t at = kDigits.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return c != '\0' && at != std::string_view::npos ? static_cast<int>(at) : -1;
}

}  // namespace

std::vector<HexRecord> HexRecords(std::string_view text) {
  std::vector<HexRecord> records;
  size_t pos = 0;
  // Looks for the next ':' only, so line ends and other text between records are passed over.
  while ((pos = text.find(':', pos)) != std::string_view::npos) {
    ++pos;
    std::vector<uint8_t> raw;
    while (pos + 1 < text.size() && DigitValue(text[pos]) >= 0) {
      if (DigitValue(text[pos + 1]) < 0) throw std::runtime_error("odd digit count in a record");
      raw.push_back(static_cast<uint8_t>(DigitValue(text[pos]) * 16 + DigitValue(text[pos + 1])));
      pos += 2;
    }
    // The count, two offset bytes, the type and the checksum make 5 bytes, so a record that
    // announces 2 data bytes must have 7.
    if (raw.size() < 5 || raw.size() != raw[0] + 5u) {
      throw std::runtime_error("malformed HEX record");
    }
    unsigned sum = 0;
    for (uint8_t b : raw) sum += b;
    // The checksum byte brings the sum to a multiple of 256: 02 00 10 00 12 34 A8 adds up to
    // exactly 256.
    if (sum % 256 != 0) throw std::runtime_error("HEX record with a wrong checksum");
    HexRecord record;
    record.offset = static_cast<uint16_t>(raw[1] << 8 | raw[2]);
    record.type = raw[3];
    record.data.assign(raw.begin() + 4, raw.end() - 1);
    records.push_back(record);
    // Stops at the end record; a text that has none is accepted as well.
    if (record.type == 0x01) break;
  }
  return records;
}

long DataRecordCount(std::string_view text) {
  long n = 0;
  for (const HexRecord& r : HexRecords(text)) n += r.type == 0x00 ? 1 : 0;
  return n;
}

std::map<uint32_t, uint8_t> HexData(std::string_view text) {
  std::map<uint32_t, uint8_t> data;
  uint32_t base = 0;
  for (const HexRecord& record : HexRecords(text)) {
    const auto word = [&] {
      if (record.data.size() != 2) throw std::runtime_error("address record without two bytes");
      return static_cast<uint32_t>(record.data[0] << 8 | record.data[1]);
    };
    switch (record.type) {
      case 0x00:
        // The offset wraps within the 64 KB the base selects.
        for (size_t i = 0; i < record.data.size(); ++i) {
          data[base + ((record.offset + i) & 0xFFFF)] = record.data[i];
        }
        break;
      case 0x02:
        // A new base replaces the earlier one, whichever kind set it. Segment 0x1000 gives 0x10000
        // here, and linear 0x0002 gives 0x20000 below.
        base = word() * 16;
        break;
      case 0x04:
        base = word() << 16;
        break;
      default:
        break;
    }
  }
  return data;
}

std::vector<uint8_t> Image(const std::map<uint32_t, uint8_t>& data, size_t size) {
  std::vector<uint8_t> image(size, 0xFF);
  // The map runs in rising order, so where two addresses meet the higher one wins: with a size of
  // 0x8000, 0x8010 overwrites 0x0010. `size` must not be 0 when there is data.
  for (const auto& [address, byte] : data) image[address % size] = byte;
  return image;
}

std::string LinePlan::Text() const {
  std::string text;
  for (const TimedByte& b : bytes) text.push_back(static_cast<char>(b.byte));
  return text;
}

LinePlan DownloadLine(std::string_view file_text, char marker) {
  LinePlan plan;
  for (char c : {'d', '\r', '\n', '\r'}) plan.bytes.push_back({static_cast<uint8_t>(c), 0});
  uint64_t t = 100;
  int high = -1;  // the first digit of a pair, while its second is awaited
  for (char c : file_text) {
    if (c == kCtrlZ) break;
    if (c == '\r') continue;
    if (c == ':') {
      plan.bytes.push_back({static_cast<uint8_t>(marker), t});
      high = -1;
      t += 2;
      continue;
    }
    if (const int value = DigitValue(c); value >= 0) {
      if (high < 0) {
        high = value;
      } else {
        // A byte goes out with its second digit: in ":01" the marker is at 100, the '0' is reached
        // at 102 and the '1' at 103, so 0x01 is stamped 103.
        plan.bytes.push_back({static_cast<uint8_t>(high * 16 + value), t});
        high = -1;
      }
    }
    // Skipped characters cost their time too but leave `high` alone, so a pair may be split by
    // them.
    t += 1;
  }
  plan.end_ms = t;
  return plan;
}

std::string DownloadBytes(std::string_view file_text, char marker) {
  return DownloadLine(file_text, marker).Text().substr(4);
}

LinePlan BurnLine(std::string_view file_text, uint64_t ack_ms) {
  LinePlan plan;
  for (char c : {'e', '\r', '\n', '\r'}) plan.bytes.push_back({static_cast<uint8_t>(c), 0});
  uint64_t t = 10;
  size_t count = 0;  // characters since the last ':', the ':' itself the first
  for (char c : file_text) {
    if (c == kCtrlZ) break;
    if (c == '\r') continue;
    if (c == ':') {
      t += 10;
      count = 0;
    } else {
      // In a file that does not start with ':', the first character counts as 1 and so gets a
      // pause.
      ++count;
    }
    plan.bytes.push_back({static_cast<uint8_t>(c), t});
    if (count % 2 == 1) {
      t += 5;
    } else {
      t += ack_ms;
      ++plan.acks;
    }
  }
  plan.end_ms = t;
  return plan;
}

std::string MakeHex(const std::vector<size_t>& record_sizes, uint32_t seed,
                    std::vector<uint8_t>* data) {
  std::string text;
  uint32_t state = seed;
  uint32_t address = 0;
  auto record = [&text](uint8_t type, uint32_t at, const std::vector<uint8_t>& bytes) {
    char head[16];
    // The count field has two digits, so a record size must not exceed 255.
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()),
                  static_cast<unsigned>(at & 0xFFFF), type);
    text += head;
    unsigned sum = static_cast<unsigned>(bytes.size()) + ((at >> 8) & 0xFF) + (at & 0xFF) + type;
    for (uint8_t b : bytes) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", b);
      text += pair;
      sum += b;
    }
    char check[4];
    // The outer mask covers a sum whose low byte is 0, where 0x100 must print as 00. The end
    // record sums to 1 and gets FF.
    std::snprintf(check, sizeof check, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += check;
  };
  for (size_t size : record_sizes) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
      // Wraps modulo 2^32, so a seed gives the same bytes on each run. The top byte is used
      // because the low bits of such a generator repeat quickly.
      state = state * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(state >> 24);
    }
    // Only the low 16 bits of the address are written and no base record is, so the sizes must
    // total at most 64 KB to read back at consecutive addresses.
    record(0x00, address, bytes);
    if (data != nullptr) data->insert(data->end(), bytes.begin(), bytes.end());
    address += static_cast<uint32_t>(size);
  }
  record(0x01, 0, {});
  return text;
}

}  // namespace support
