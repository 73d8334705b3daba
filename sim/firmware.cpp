// The demo firmware of the simulated board, built from fixed recipes so every build is identical.
#include "sim/firmware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// A fixed linear congruential sequence stands in for machine code: varied, but reproducible.
class Filler {
 public:
  explicit Filler(uint32_t seed) : state_(seed) {}
  uint8_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

// Bytes a careless transfer would translate or swallow: NUL, LF, CR, XON, XOFF, Ctrl-Z, DEL, 0xFF.
constexpr uint8_t kAwkwardBytes[] = {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7F, 0xFF};

void AppendText(std::vector<uint8_t>& bytes, const char* text) {
  bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);  // with its terminating zero
}

void AppendRecord(std::string& hex, uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
  uint8_t sum = 0;
  auto put = [&](uint8_t byte) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", byte);
    hex += digits;
    sum = static_cast<uint8_t>(sum + byte);
  };
  hex += ':';
  put(static_cast<uint8_t>(n));
  put(static_cast<uint8_t>(offset >> 8));
  put(static_cast<uint8_t>(offset));
  put(type);
  for (size_t i = 0; i < n; ++i) put(data[i]);
  put(static_cast<uint8_t>(-sum));  // all bytes of the record, checksum included, sum to zero
  hex += "\r\n";
}

}  // namespace

std::vector<uint8_t> TinyldImage() {
  std::vector<uint8_t> image = {'T', 'I', 'N', 'Y', 'L', 'D', 0x01, 0x00};
  for (uint8_t byte : kAwkwardBytes) image.push_back(byte);
  Filler filler(0x7417u);
  while (image.size() < kTinyldSize - 1) image.push_back(filler.Next());
  uint8_t sum = 0;
  for (uint8_t byte : image) sum = static_cast<uint8_t>(sum + byte);
  image.push_back(static_cast<uint8_t>(-sum));
  return image;
}

std::vector<uint8_t> PebblegxImage() {
  std::vector<uint8_t> payload;
  AppendText(payload, kPebblerunSignature);
  for (uint8_t byte : kAwkwardBytes) payload.push_back(byte);
  Filler filler(0x9EBB1Eu);
  while (payload.size() < 1024) payload.push_back(filler.Next());
  uint8_t sum = 0;
  for (uint8_t byte : payload) sum = static_cast<uint8_t>(sum + byte);
  std::vector<uint8_t> image(payload.size() + 3);
  image[0] = static_cast<uint8_t>(payload.size());
  image[1] = static_cast<uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), image.begin() + 2);
  image.back() = static_cast<uint8_t>(-sum);
  return image;
}

std::vector<uint8_t> WardenflowImage() {
  std::vector<uint8_t> image;
  AppendText(image, kWardenflowSignature);
  image.insert(image.end(), std::begin(kAwkwardBytes), std::end(kAwkwardBytes));
  Filler filler(0xDA7Eu);
  while (image.size() < 512) image.push_back(filler.Next());
  return image;
}

std::vector<uint8_t> SampleProgram() {
  std::vector<uint8_t> program;
  AppendText(program, kSampleSignature);
  while (program.size() < 32) program.push_back(0x00);
  for (int i = 0; i < 256; ++i) program.push_back(static_cast<uint8_t>(i));  // a ramp 00..FF
  while (program.size() < 320) program.push_back(program.size() % 2 ? 0x5A : 0xA5);
  return program;
}

std::string IntelHex(const std::vector<uint8_t>& data, uint32_t address, HexAddressing addressing) {
  std::string hex;
  uint32_t upper = UINT32_MAX;  // the 64 KiB window the last extended address record opened
  size_t i = 0;
  while (i < data.size()) {
    const uint32_t here = address + static_cast<uint32_t>(i);
    if ((here >> 16) != upper) {
      upper = here >> 16;
      const uint16_t value = addressing == HexAddressing::kSegment
                                 ? static_cast<uint16_t>(upper << 12)
                                 : static_cast<uint16_t>(upper);
      const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
      AppendRecord(hex, addressing == HexAddressing::kSegment ? 0x02 : 0x04, 0, bytes, 2);
    }
    // A record never crosses into the next 64 KiB window.
    size_t n = std::min<size_t>(16, data.size() - i);
    n = std::min<size_t>(n, 0x10000 - (here & 0xFFFF));
    AppendRecord(hex, 0x00, static_cast<uint16_t>(here), data.data() + i, n);
    i += n;
  }
  AppendRecord(hex, 0x01, 0, nullptr, 0);
  return hex;
}

std::string WardengxHex() {
  return IntelHex(WardenflowImage(), kWardenflowAddress, HexAddressing::kSegment);
}

std::string SampleHex() {
  return IntelHex(SampleProgram(), kSampleAddress, HexAddressing::kLinear);
}

}  // namespace sim
