// Benchmark 4, download pacing: a generated 20,000-character HEX file against the pacing floor.
#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

Result Download(const Config& config) {
  Result result{
      "download pacing", "", "1.00 to 1.03 of the pacing floor, never below it", 0, false, false};
  // 453 records of 16 data bytes, one of 22 and the end record: 20,000 characters.
  std::vector<size_t> records(453, 16);
  records.push_back(22);
  const std::string text = support::MakeHex(records, 20000);
  if (text.size() != 20000) return Failed(result, "the test file is not 20,000 characters");
  const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
  const std::vector<support::TimedByte> expected = support::DownloadLine(text, '=').bytes;
  // What this machine's own sleeps cost, just before and just after the download.
  const double bare_before = BarePauseMs(1, 2000);

  SerialPair line;
  const TempDir dir("download");
  CopyDemo(config, dir);
  support::WriteFile(dir.Path() + "/bench20k.hex", text);
  auto program = StartOnLine(config, line, dir.Path());
  if (program == nullptr) return Failed(result, "tolvane did not start");
  program->Send(kF4);
  if (!program->WaitForText(0, "Type filename", 5000)) return Failed(result, "no file-name prompt");
  program->Send("bench20k\r");
  const Wire wire = CollectThenQuit(*program, line, expected.size(), 120000);

  std::string want;
  for (const support::TimedByte& b : expected) want += static_cast<char>(b.byte);
  if (wire.bytes != want) {
    size_t at = 0;
    while (at < std::min(want.size(), wire.bytes.size()) && want[at] == wire.bytes[at]) ++at;
    return Failed(result, Format("the line carried %zu bytes, %zu expected, first difference at "
                                 "byte %zu",
                                 wire.bytes.size(), want.size(), at));
  }
  const double elapsed = wire.times.back() - wire.times.front();
  const double nominal = static_cast<double>(text.size()) * 1.0 + 100.0;
  const double floor = expected.back().at_ms;
  const double after_command = wire.times[4] - wire.times[3];
  // The pauses from the first record to the last byte, as the floor counts them: one a
  // character, 2 ms after a ':' and 1 ms after every other.
  const double pauses = floor - 100.0;
  const double per_ms = (elapsed - after_command) / pauses;
  Say(Format("%zu characters, %zu records, %zu bytes on the line", text.size(), colons,
             want.size()));
  Say(Format("'d' to last byte: %.1f ms; n x 1 ms + 100 ms = %.0f ms -> ratio %.4f", elapsed,
             nominal, elapsed / nominal));
  Say(
      Format("floor of the pacing rules (2 ms after each ':', 1 ms after the others) = %.0f ms "
             "-> ratio %.4f",
             floor, elapsed / floor));
  Say(
      Format("pause after the command line %.3f ms (asked 100); the pauses after it (one a "
             "character) took %.4f ms per ms asked",
             after_command, per_ms));
  // Every gap between two bytes against the pauses between them. A byte that reaches this end
  // late (a pseudo-terminal passes bytes on from a kernel worker) lengthens the gap before it and
  // shortens the one after it, so single gaps say little; how far each byte stands from the
  // first, against what the pauses add up to, is the fair test of "never shorter".
  constexpr double kSlackMs = 0.05;
  size_t short_gaps = 0;
  double margin = 1e9;
  for (size_t i = 4; i < expected.size(); ++i) {
    const double asked = expected[i].at_ms - expected[i - 1].at_ms;
    if (wire.times[i] - wire.times[i - 1] < asked - kSlackMs) ++short_gaps;
    margin = std::min(margin, wire.times[i] - wire.times[0] - expected[i].at_ms);
  }
  Say(
      Format("single gaps shorter than their pauses: %zu of %zu; every byte at least %.3f ms "
             "after its earliest time",
             short_gaps, expected.size() - 4, margin));
  // A sleep wakes late by about the same whatever its length, once per pause: what the pauses
  // would take as bare sleeps is the time asked plus that lateness once a character.
  const double bare = (bare_before + BarePauseMs(1, 2000)) / 2;
  const double as_bare = pauses + static_cast<double>(text.size()) * (bare - 1.0);
  Say(
      Format("a bare 1 ms pause on this machine takes %.4f ms (mean of before and after): as "
             "bare sleeps these pauses would take %.0f ms, and tolvane's took %.4f of that",
             bare, as_bare, (elapsed - after_command) / as_bare));
  // The pacing rules put 2 ms after each ':', so n x 1 ms + 100 ms is below what any correct
  // program can reach; the goal is measured against the floor the rules give.
  result.ratio = elapsed / floor;
  result.met = result.ratio >= 1.0 && result.ratio <= 1.03 && margin >= -kSlackMs;
  result.figure = Format("%.1f ms (%.4f of n x 1 ms + 100 ms)", elapsed, elapsed / nominal);
  result.ran = true;
  return result;
}

}  // namespace bench
