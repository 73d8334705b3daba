// Writes TOLVANE's icon, tolvane.ico, into the folder given: a blue tile with a cyan edge (the
// screen's colours), a yellow T, and under it a white serial character on its line (start bit,
// eight data bits, stop bit). Drawn at 16, 24, 32, 48 and 256 pixels, each pixel the mean of 4x4
// samples; the small sizes as 32-bit bitmaps with their mask, 256 as PNG, as Windows takes them.
// Standard C++ alone: the Windows build runs it under wine.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Colour {
  double r, g, b, a;
};

constexpr Colour kNone{0, 0, 0, 0};
constexpr Colour kBlue{0x00, 0x00, 0xAA, 1};
constexpr Colour kCyan{0x55, 0xFF, 0xFF, 1};
constexpr Colour kYellow{0xFF, 0xFF, 0x55, 1};
constexpr Colour kWhite{0xFF, 0xFF, 0xFF, 1};

bool InBox(double x, double y, double x0, double y0, double x1, double y1) {
  return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// Inside the rectangle (x0, y0)-(x1, y1) with corners rounded by `r`.
bool InRoundedBox(double x, double y, double x0, double y0, double x1, double y1, double r) {
  if (!InBox(x, y, x0, y0, x1, y1)) return false;
  const double cx = x < x0 + r ? x0 + r : x > x1 - r ? x1 - r : x;
  const double cy = y < y0 + r ? y0 + r : y > y1 - r ? y1 - r : y;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// The character 'T' (0x54) on the line, least significant bit first: idle high, start bit low,
// the data bits, stop bit high.
bool OnSerialLine(double x, double y) {
  constexpr int kBits[] = {1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1};
  constexpr int kCount = sizeof kBits / sizeof kBits[0];
  constexpr double kLeft = 0.14, kRight = 0.86, kHigh = 0.71, kLow = 0.84, kHalf = 0.028;
  if (x < kLeft || x >= kRight) return false;
  const double step = (kRight - kLeft) / kCount;
  const int bit = static_cast<int>((x - kLeft) / step);
  const double level = kBits[bit] ? kHigh : kLow;
  if (y >= level - kHalf && y < level + kHalf) return true;
  // The edge where the level changes from the bit before.
  const double edge = kLeft + bit * step;
  if (bit > 0 && kBits[bit] != kBits[bit - 1] && x < edge + 2 * kHalf) {
    return y >= kHigh - kHalf && y < kLow + kHalf;
  }
  return false;
}

// The colour at (x, y), both 0 to 1 from the top left.
Colour At(double x, double y) {
  if (!InRoundedBox(x, y, 0.02, 0.02, 0.98, 0.98, 0.17)) return kNone;
  if (!InRoundedBox(x, y, 0.07, 0.07, 0.93, 0.93, 0.12)) return kCyan;
  if (InBox(x, y, 0.22, 0.16, 0.78, 0.29) || InBox(x, y, 0.435, 0.16, 0.565, 0.60)) return kYellow;
  if (OnSerialLine(x, y)) return kWhite;
  return kBlue;
}

// `size` rows of `size` pixels, top row first, each as B, G, R, A.
std::vector<uint8_t> Draw(int size) {
  constexpr int kSamples = 4;
  std::vector<uint8_t> pixels;
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Colour c =
              At((column + (sx + 0.5) / kSamples) / size, (row + (sy + 0.5) / kSamples) / size);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      // Colour weighted by coverage, so that the soft edge keeps the colour it fades out.
      const double n = kSamples * kSamples;
      const auto byte = [](double v) { return static_cast<uint8_t>(v + 0.5); };
      pixels.push_back(a > 0 ? byte(b / a) : 0);
      pixels.push_back(a > 0 ? byte(g / a) : 0);
      pixels.push_back(a > 0 ? byte(r / a) : 0);
      pixels.push_back(byte(255.0 * a / n));
    }
  }
  return pixels;
}

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void Put32BigEndian(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// A bitmap as an icon holds it: the header with twice the height (image and mask), the pixels
// bottom row first, then the 1-bit mask (set where transparent), rows padded to 4 bytes.
std::string Bitmap(int size, const std::vector<uint8_t>& pixels) {
  std::string out;
  Put32(out, 40);
  Put32(out, static_cast<uint32_t>(size));
  Put32(out, static_cast<uint32_t>(2 * size));
  Put16(out, 1);
  Put16(out, 32);
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  for (int row = size - 1; row >= 0; --row) {
    out.append(reinterpret_cast<const char*>(pixels.data()) + row * size * 4,
               static_cast<size_t>(size) * 4);
  }
  const int mask_row = ((size + 31) / 32) * 4;
  for (int row = size - 1; row >= 0; --row) {
    std::string bits(static_cast<size_t>(mask_row), '\0');
    for (int column = 0; column < size; ++column) {
      if (pixels[static_cast<size_t>((row * size + column) * 4 + 3)] == 0) {
        bits[static_cast<size_t>(column / 8)] |= static_cast<char>(0x80 >> (column % 8));
      }
    }
    out += bits;
  }
  return out;
}

uint32_t Crc32(const std::string& data, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < data.size(); ++i) {
    crc ^= static_cast<uint8_t>(data[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t Adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (const char c : data) {
    a = (a + static_cast<uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void PngChunk(std::string& png, const char* type, const std::string& data) {
  Put32BigEndian(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png += type;
  png += data;
  Put32BigEndian(png, Crc32(png, start));
}

// Bits into bytes, least significant first, as deflate packs them.
class BitWriter {
 public:
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      if (used_ == 0) out_ += '\0';
      if ((value >> i) & 1u) out_.back() = static_cast<char>(out_.back() | (1 << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // A Huffman code goes out from its most significant bit.
  void PutCode(uint32_t code, int count) {
    for (int i = count - 1; i >= 0; --i) Put((code >> i) & 1u, 1);
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
  int used_ = 0;
};

// A symbol of deflate's fixed Huffman code.
void PutSymbol(BitWriter& bits, int symbol) {
  if (symbol < 144) {
    bits.PutCode(0x30 + static_cast<uint32_t>(symbol), 8);
  } else if (symbol < 256) {
    bits.PutCode(0x190 + static_cast<uint32_t>(symbol - 144), 9);
  } else if (symbol < 280) {
    bits.PutCode(static_cast<uint32_t>(symbol - 256), 7);
  } else {
    bits.PutCode(0xC0 + static_cast<uint32_t>(symbol - 280), 8);
  }
}

// One deflate block with the fixed code: a byte that repeats the one before, three times or more,
// goes out as a copy from one byte back; everything else as it is. The image is mostly flat
// colour, which the row filter below turns into runs of zeros.
std::string Deflate(const std::string& data) {
  constexpr int kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                            2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  BitWriter bits;
  bits.Put(1, 1);  // the last block
  bits.Put(1, 2);  // fixed Huffman code
  size_t at = 0;
  while (at < data.size()) {
    size_t run = 0;
    while (at > 0 && at + run < data.size() && run < 258 && data[at + run] == data[at - 1]) ++run;
    if (run < 3) {
      PutSymbol(bits, static_cast<uint8_t>(data[at]));
      ++at;
      continue;
    }
    int code = 28;
    while (kBase[code] > static_cast<int>(run)) --code;
    PutSymbol(bits, 257 + code);
    bits.Put(static_cast<uint32_t>(static_cast<int>(run) - kBase[code]), kExtra[code]);
    bits.PutCode(0, 5);  // distance 1
    at += run;
  }
  PutSymbol(bits, 256);
  return bits.bytes();
}

// A PNG of the pixels (RGBA, 8 bits), each row filtered by the row above it.
std::string Png(int size, const std::vector<uint8_t>& pixels) {
  std::string raw;
  const auto rgba = [&pixels, size](int row, int column, int channel) -> uint8_t {
    if (row < 0) return 0;
    const uint8_t* p = &pixels[static_cast<size_t>((row * size + column) * 4)];
    return channel == 3 ? p[3] : p[2 - channel];
  };
  for (int row = 0; row < size; ++row) {
    raw += '\2';  // the filter "up"
    for (int column = 0; column < size; ++column) {
      for (int channel = 0; channel < 4; ++channel) {
        raw += static_cast<char>(rgba(row, column, channel) - rgba(row - 1, column, channel));
      }
    }
  }
  std::string zlib = "\x78\x01";
  zlib += Deflate(raw);
  Put32BigEndian(zlib, Adler32(raw));

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  Put32BigEndian(header, static_cast<uint32_t>(size));
  Put32BigEndian(header, static_cast<uint32_t>(size));
  header += std::string("\x08\x06\x00\x00\x00", 5);
  PngChunk(png, "IHDR", header);
  PngChunk(png, "IDAT", zlib);
  PngChunk(png, "IEND", "");
  return png;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icon FOLDER\n");
    return 2;
  }
  constexpr int kSizes[] = {16, 24, 32, 48, 256};
  constexpr int kCount = sizeof kSizes / sizeof kSizes[0];
  std::vector<std::string> images;
  for (const int size : kSizes) {
    const std::vector<uint8_t> pixels = Draw(size);
    images.push_back(size >= 256 ? Png(size, pixels) : Bitmap(size, pixels));
  }
  // The directory: reserved, type 1 (icon), the count; then an entry per image (width and height,
  // 0 meaning 256; no palette; planes; bits; its length and where it starts).
  std::string file;
  Put16(file, 0);
  Put16(file, 1);
  Put16(file, kCount);
  uint32_t offset = 6 + 16 * kCount;
  for (int i = 0; i < kCount; ++i) {
    file += static_cast<char>(kSizes[i] >= 256 ? 0 : kSizes[i]);
    file += static_cast<char>(kSizes[i] >= 256 ? 0 : kSizes[i]);
    file += '\0';
    file += '\0';
    Put16(file, 1);
    Put16(file, 32);
    Put32(file, static_cast<uint32_t>(images[static_cast<size_t>(i)].size()));
    Put32(file, offset);
    offset += static_cast<uint32_t>(images[static_cast<size_t>(i)].size());
  }
  for (const std::string& image : images) file += image;

  const std::string path = std::string(argv[1]) + "/tolvane.ico";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make_icon: cannot write %s\n", path.c_str());
    return 1;
  }
  return 0;
}
