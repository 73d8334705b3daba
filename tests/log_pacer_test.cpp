// When the session log hands its gathered lines to the file: at once after a quiet spell, together
// while lines stream, never later than the gathering time, at once when a piece is full.
#include "logging/log_pacer.h"

#include <gtest/gtest.h>

namespace {

using logging::LogPacer;

TEST(LogPacer, WritesAfterAQuietSpellGathersAStreamAndNeverWaitsLonger) {
  struct Case {
    const char* name;
    bool wrote_before;  // a write at 1000 ms
    size_t gathered;
    uint64_t now_ms;
    bool write_now;
  };
  constexpr size_t kLine = 80;
  const Case cases[] = {
      {"the first line of the session", false, kLine, 5, true},
      {"a line close behind a write", true, kLine, 1001, false},
      {"still within the gathering time", true, 40 * kLine, 1099, false},
      {"the gathering time is up", true, 40 * kLine, 1100, true},
      {"a line after a quiet spell", true, kLine, 5000, true},
      {"a full piece", true, LogPacer::kPieceBytes, 1001, true},
      {"just short of a piece", true, LogPacer::kPieceBytes - 1, 1001, false},
  };
  for (const Case& c : cases) {
    LogPacer pacer;
    if (c.wrote_before) pacer.Wrote(1000);
    EXPECT_EQ(pacer.WriteNow(c.gathered, c.now_ms), c.write_now) << c.name;
  }
}

TEST(LogPacer, GatheredLinesAreDueTheGatheringTimeAfterTheLastWrite) {
  LogPacer pacer;
  EXPECT_TRUE(pacer.Due(0)) << "nothing written yet";
  pacer.Wrote(1000);
  EXPECT_EQ(pacer.DueMs(), 1000 + LogPacer::kGatherMs);
  EXPECT_FALSE(pacer.Due(1000 + LogPacer::kGatherMs - 1));
  EXPECT_TRUE(pacer.Due(1000 + LogPacer::kGatherMs));
  pacer.Wrote(1250);
  EXPECT_EQ(pacer.DueMs(), 1250 + LogPacer::kGatherMs);
  EXPECT_FALSE(pacer.Due(1300));
}

}  // namespace
