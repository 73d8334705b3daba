// The line parameter byte decoded into a line's settings: every rate code and every format bit,
// and the line the program runs for a byte.
#include "pc/line_settings.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace pc {
namespace {

TEST(LineSettingsTest, EveryRateCodeDecodes) {
  const unsigned kRates[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  for (unsigned code = 0; code < 8; ++code) {
    // The format bits do not move the rate.
    for (unsigned low : {0x00u, 0x03u, 0x1Fu}) {
      const auto byte = static_cast<uint8_t>(code << 5 | low);
      SCOPED_TRACE(byte);
      EXPECT_EQ(DecodeLineParam(byte).rate, kRates[code]);
      EXPECT_EQ(ProgramLine(byte).rate, kRates[code]);
    }
  }
}

TEST(LineSettingsTest, FormatBitsDecode) {
  const struct {
    uint8_t low;  // bits 4-0
    uint8_t data_bits;
    uint8_t stop_bits;
    Parity parity;
    const char* name;
  } cases[] = {
      {0x00, 5, 1, Parity::kNone, "5N1"},
      {0x01, 6, 1, Parity::kNone, "6N1"},
      {0x02, 7, 1, Parity::kNone, "7N1"},
      {0x03, 8, 1, Parity::kNone, "8N1"},
      {0x07, 8, 2, Parity::kNone, "8N2"},
      {0x04, 5, 2, Parity::kNone, "5N2"},
      {0x0B, 8, 1, Parity::kOdd, "8O1"},
      {0x1B, 8, 1, Parity::kEven, "8E1"},
      // Bits 4-3 at 10: no parity, as with 00.
      {0x13, 8, 1, Parity::kNone, "8N1"},
      {0x1E, 7, 2, Parity::kEven, "7E2"},
      {0x0E, 7, 2, Parity::kOdd, "7O2"},
      {0x1F, 8, 2, Parity::kEven, "8E2"},
  };
  for (const auto& c : cases) {
    for (uint8_t code : {0x00, 0xE0}) {
      const auto byte = static_cast<uint8_t>(code | c.low);
      SCOPED_TRACE(byte);
      const LineSettings line = DecodeLineParam(byte);
      EXPECT_EQ(line.data_bits, c.data_bits);
      EXPECT_EQ(line.stop_bits, c.stop_bits);
      EXPECT_EQ(line.parity, c.parity);
      EXPECT_EQ(line.FormatName(), c.name);
      // The program's line keeps the rate and runs 8N1 whatever the byte's own format.
      const LineSettings run = ProgramLine(byte);
      EXPECT_EQ(run,
                (LineSettings{
                    .rate = line.rate, .data_bits = 8, .stop_bits = 1, .parity = Parity::kNone}));
    }
  }
}

// The bytes the start-up computes for its own examples: the default, /b=4800 /c=1, and
// /d=7 /s=2 /p=2 /b=1200.
TEST(LineSettingsTest, TheStartUpsBytes) {
  EXPECT_EQ(DecodeLineParam(0xE3), (LineSettings{.rate = 9600, .data_bits = 8, .stop_bits = 1}));
  EXPECT_EQ(DecodeLineParam(0xC3), (LineSettings{.rate = 4800, .data_bits = 8, .stop_bits = 1}));
  EXPECT_EQ(DecodeLineParam(0x9E),
            (LineSettings{.rate = 1200, .data_bits = 7, .stop_bits = 2, .parity = Parity::kEven}));
}

}  // namespace
}  // namespace pc
