// The pacing rule of the download and the burn, character by character: the byte each one sends,
// the pauses around it, the acknowledgements, and what they add up to.
#include "transfer/pacer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "command_fixture.h"

namespace {

using case_names::PrintTo;

struct PaceCase {
  const char* name;
  transfer::Pacing pacing;
  uint8_t marker;
  std::string text;
  // One word a character: "^" when a record begins, "[ms]" for a pause before, the byte sent in hex
  // ("--" for none), then "+ms" for the pause after or "!" for an acknowledgement awaited.
  std::string paces;
  uint64_t pauses_ms;
  long acks;
};

std::string Word(const transfer::Pace& pace) {
  // One snprintf rather than string concatenation, which GCC 12 at -O3 warns about wrongly.
  char before[16] = "";
  if (pace.pause_before_ms > 0) std::snprintf(before, sizeof before, "[%u]", pace.pause_before_ms);
  char byte[12] = "--";
  if (pace.byte >= 0) std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(pace.byte));
  char after[16] = "";
  if (pace.pause_after_ms > 0) std::snprintf(after, sizeof after, "+%u", pace.pause_after_ms);
  char word[64];
  std::snprintf(word, sizeof word, "%s%s%s%s%s", pace.record_begins ? "^" : "", before, byte, after,
                pace.await_ack ? "!" : "");
  return word;
}

class PacerTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PacerTest, EachCharacterHasItsBytesAndPauses) {
  const PaceCase& c = GetParam();
  transfer::Pacer pacer(c.pacing, c.marker);
  transfer::PaceTotals totals;
  std::string paces;
  for (const char ch : c.text) {
    const transfer::Pace pace = pacer.Next(static_cast<unsigned char>(ch));
    totals.Add(pace);
    if (!paces.empty()) paces += ' ';
    paces += Word(pace);
  }
  EXPECT_EQ(paces, c.paces);
  EXPECT_EQ(totals.pauses_ms, c.pauses_ms);
  EXPECT_EQ(totals.acks, c.acks);
}

constexpr transfer::Pacing kDownload = transfer::Pacing::kDownload;
constexpr transfer::Pacing kBurn = transfer::Pacing::kBurn;

INSTANTIATE_TEST_SUITE_P(
    Download, PacerTest,
    ::testing::Values(
        // The marker and its 2 ms; each digit 1 ms, the second of a pair sends the byte; the line
        // end sends nothing but still costs its millisecond.
        PaceCase{"RecordMarkerAndPairs", kDownload, '=', ":0A1b\n",
                 "^3D+2 --+1 0A+1 --+1 1B+1 --+1", 7, 0},
        PaceCase{"ColonAsMarker", kDownload, ':', ":00", "^3A+2 --+1 00+1", 4, 0},
        // A ':' drops the half of a pair that came before it.
        PaceCase{"OddDigitsDropTheLastHalf", kDownload, '=', ":123:45",
                 "^3D+2 --+1 12+1 --+1 ^3D+2 --+1 45+1", 9, 0},
        PaceCase{"DigitsBeforeTheFirstColonPairUp", kDownload, '=', "ab:c", "--+1 AB+1 ^3D+2 --+1",
                 5, 0},
        PaceCase{"OtherCharactersKeepThePair", kDownload, '=',
                 "1g \xFF"
                 "2",
                 "--+1 --+1 --+1 --+1 12+1", 5, 0}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Burn, PacerTest,
    ::testing::Values(
        // 10 ms before the ':', which is the record's even-count character 0; then odd ones pause
        // 5 ms and even ones await an acknowledgement. The line end goes too.
        PaceCase{"RecordOfTwoDigits", kBurn, ':', ":12\n", "^[10]3A! 31+5 32! 0A+5", 20, 2},
        PaceCase{"CharactersBeforeTheFirstColonCountFromOne", kBurn, ':', "ab:c",
                 "61+5 62! ^[10]3A! 63+5", 20, 2},
        PaceCase{"AnyByteGoesAsItIs", kBurn, ':', "\xFF z", "FF+5 20! 7A+5", 10, 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
