// The Intel HEX oracle against files worked out by hand: it is the yardstick of the download and
// burn tests, so its own faults must show here.
#include "support/intel_hex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace support {
namespace {

// Holds the HEX oracle to small texts with known results. Tables of cases drive the memory and
// download checks, each under a trace with its name or text, and a burn is compared byte by byte
// with its times. In both line plans the four command bytes are checked apart, which is why the
// later indexes are shifted by 4. Generated text is read back and compared with the data it was
// made from.
struct DataCase {
  const char* name;
  std::string text;
  std::map<uint32_t, uint8_t> data;
};

// In the last case the record after the end is valid and would put 0x11 at address 0, so reading
// too far shows as a changed byte.
TEST(IntelHexOracle, RecordsFillMemoryAtTheirAddresses) {
  const DataCase kCases[] = {
      {"plain", ":020010001234A8\n:00000001FF\n", {{0x10, 0x12}, {0x11, 0x34}}},
      {"segment", ":020000021000EC\n:01000400AB50\n:00000001FF\n", {{0x10004, 0xAB}}},
      {"linear", ":020000040002F8\n:01FFFF00CD34\n:00000001FF\n", {{0x2FFFF, 0xCD}}},
      {"offset wraps in its 64 KB", ":02FFFF001122CD\n:00000001FF\n", {{0xFFFF, 0x11}, {0, 0x22}}},
      {"lower case, after the end nothing",
       ":01000000ab54\n:00000001ff\n:0100000011EE\n",
       {{0, 0xAB}}},
  };
  for (const DataCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexData(c.text), c.data);
  }
}

TEST(IntelHexOracle, RefusesBrokenRecords) {
  // In order: a sum of 257 instead of 256, an odd digit, 5 bytes where a count of 1 needs 6, and a
  // record of a single byte.
  for (const char* text : {":0100000012EE\n", ":02000000120\n", ":0100000012\n", ":00\n"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(HexData(text), std::runtime_error);
  }
}

struct LineCase {
  const char* name;
  std::string text;
  std::vector<TimedByte> bytes;  // after the command line
  uint64_t end_ms;
};

TEST(IntelHexOracle, DownloadSendsMarkerAndPairsAtTheirTimes) {
  // The literal with \x1A is split because a hex escape takes in the hex digits after it. In that
  // case 'g' costs 1 ms, the carriage return nothing, and the '3' at 105 finds no partner before
  // the end.
  const LineCase kCases[] = {
      {"record", ":0102\n", {{'=', 100}, {0x01, 103}, {0x02, 105}}, 107},
      {"skipped characters keep the pairs",
       ":1g2\r3\x1A"
       "45",
       {{'=', 100}, {0x12, 104}},
       106},
      {"odd digit dropped at the colon", ":1:23", {{'=', 100}, {'=', 103}, {0x23, 106}}, 107},
      {"empty", "", {}, 100},
  };
  for (const LineCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const LinePlan plan = DownloadLine(c.text, '=');
    // Must be an ASSERT: the loop below indexes both lists by the expected length.
    ASSERT_EQ(plan.bytes.size(), c.bytes.size() + 4);
    EXPECT_EQ(plan.Text().substr(0, 4), "d\r\n\r");
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      EXPECT_EQ(plan.bytes[i + 4].byte, c.bytes[i].byte) << "byte " << i;
      EXPECT_EQ(plan.bytes[i + 4].at_ms, c.bytes[i].at_ms) << "byte " << i;
    }
    EXPECT_EQ(plan.end_ms, c.end_ms);
  }
}

TEST(IntelHexOracle, BurnSendsTheTextWithItsPausesAndWaits) {
  // An acknowledgement wait of 3 ms: ':' waits, '0' pauses 5, '1' waits, '\n' pauses 5; 10 ms
  // before each ':'.
  const LinePlan plan = BurnLine(":01\r\n:\n", 3);
  // The first '\n' goes at 31; its 5 ms pause and the 10 ms before a ':' put the second ':' at 46.
  // The wait of 3 gives 49, and the last pause ends at 54.
  const std::vector<std::pair<char, uint64_t>> expected = {{':', 20},  {'0', 23}, {'1', 28},
                                                           {'\n', 31}, {':', 46}, {'\n', 49}};
  ASSERT_EQ(plan.bytes.size(), expected.size() + 4);
  EXPECT_EQ(plan.Text().substr(0, 4), "e\r\n\r");
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(plan.bytes[i + 4].byte, static_cast<uint8_t>(expected[i].first)) << "byte " << i;
    EXPECT_EQ(plan.bytes[i + 4].at_ms, expected[i].second) << "byte " << i;
  }
  EXPECT_EQ(plan.end_ms, 54u);
  EXPECT_EQ(plan.acks, 3u);
}

TEST(IntelHexOracle, GeneratedFilesReadBackAsTheirData) {
  std::vector<uint8_t> data;
  // Covers an empty record, which moves no address, and the largest size, 255; together they hold
  // 274 bytes.
  const std::string text = MakeHex({16, 3, 0, 255}, 7, &data);
  ASSERT_EQ(data.size(), 274u);
  const std::map<uint32_t, uint8_t> read = HexData(text);
  ASSERT_EQ(read.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(read.at(static_cast<uint32_t>(i)), data[i]);
  EXPECT_EQ(HexRecords(text).back().type, 0x01);
}

}  // namespace
}  // namespace support
