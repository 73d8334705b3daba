// Benchmark 6, EEPROM burn: a generated 4 KB image against the pauses and waits it implies, and
// against the pauses and one pseudo-terminal round trip per acknowledgement.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

Result Eeprom(const Config& config) {
  Result result{"EEPROM burn 4 KB",
                "",
                "at most 1.05 of the pauses and one poll per wait, and at most 1.02 of the pauses "
                "and one round trip per acknowledgement",
                0,
                false,
                false};
  std::vector<uint8_t> data;
  const std::string text = support::MakeHex(std::vector<size_t>(256, 16), 4096, &data);
  const support::LinePlan implied_plan = support::BurnLine(text, 0);
  const size_t acks = implied_plan.acks;
  const std::vector<support::TimedByte>& implied = implied_plan.bytes;
  const std::vector<support::TimedByte> one_poll = support::BurnLine(text, 1).bytes;
  const TempDir dir("eeprom");
  CopyDemo(config, dir);
  const std::string log = dir.Path() + "/line.log";
  const std::string dump = dir.Path() + "/eeprom.bin";
  support::WriteFile(dir.Path() + "/eep4k.hex", text);
  // The least an acknowledgement costs, measured on each side of the burn: the machine's load may
  // change while it runs.
  // The trips with 1 ms of quiet before each, and with 5 ms as before an acknowledgement of the
  // burn: each awaited one follows the 5 ms pause after the byte before it.
  const RoundTrips quick_before = MeasureRoundTrips(500, 1);
  const RoundTrips burn_before = MeasureRoundTrips(500, 5);
  {
    Sim sim(config, {"--log", log, "--dump-eeprom", dump});
    if (sim.Device().empty()) {
      return Failed(result, "gantrybox-sim did not start");
    }
    auto program = StartTolvane(config, sim.Device(), dir.Path());
    if (program == nullptr) return Failed(result, "tolvane did not start");
    program->WaitQuiet(1000, kStartPatienceMs);
    program->Send(kAltF3);
    if (!program->WaitForText(0, "Type EEPROM filename", 5000)) {
      return Failed(result, "no file-name prompt");
    }
    program->Send("eep4k\r");
    if (const std::string why = AwaitBurnEnd(*program, 180000); !why.empty()) {
      return Failed(result, why);
    }
    program->WaitQuiet(500, 5000);
    program->Stop(kAltQ, 3000);
    sim.Terminate();
  }
  const RoundTrips quick_after = MeasureRoundTrips(500, 1);
  const RoundTrips burn_after = MeasureRoundTrips(500, 5);
  const std::vector<LogByte> in = BytesToBoard(log);
  const std::string eeprom = support::ReadFile(dump);

  std::string line;
  for (const LogByte& b : in) line += static_cast<char>(b.byte);
  std::string want;
  for (const support::TimedByte& b : implied) want += static_cast<char>(b.byte);
  const size_t first = line.find(want);
  if (first == std::string::npos) return Failed(result, "the burn is not on the line whole");
  if (eeprom.size() < data.size() ||
      !std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(eeprom.data()))) {
    return Failed(result, "the EEPROM does not hold the image");
  }
  const double elapsed =
      static_cast<double>(in[first + want.size() - 1].ms) - static_cast<double>(in[first].ms);
  const double pauses = implied.back().at_ms;
  const double floor = one_poll.back().at_ms;
  Say(Format("%zu characters, %zu acknowledgements awaited; the EEPROM holds the image",
             text.size(), acks));
  Say(Format("'e' to last byte: %.0f ms; pauses alone %.0f ms -> ratio %.4f", elapsed, pauses,
             elapsed / pauses));
  Say(Format("with one empty 1 ms poll per acknowledgement (%.0f ms) -> ratio %.4f", floor,
             elapsed / floor));
  // The burn takes the sum of its trips: their mean counts, measured as the burn meets them.
  const double quick = (quick_before.median + quick_after.median) / 2;
  const double trip = (burn_before.mean + burn_after.mean) / 2;
  const double quick_floor = pauses + static_cast<double>(acks) * quick;
  const double line_floor = pauses + static_cast<double>(acks) * trip;
  Say(
      Format("a pseudo-terminal round trip after 1 ms of quiet %.3f ms before, %.3f ms after "
             "(median); after 5 ms, as in the burn, %.3f and %.3f ms (mean; median %.3f, %.3f)",
             quick_before.median, quick_after.median, burn_before.mean, burn_after.mean,
             burn_before.median, burn_after.median));
  Say(
      Format("with one round trip per acknowledgement: %.0f ms -> ratio %.4f; with the quick "
             "median trip instead, %.0f ms -> ratio %.4f",
             line_floor, elapsed / line_floor, quick_floor, elapsed / quick_floor));
  Say(Format("mean cost of an acknowledgement wait: %.3f ms, %.3f ms above a round trip",
             (elapsed - pauses) / static_cast<double>(acks),
             (elapsed - pauses) / static_cast<double>(acks) - trip));
  // A '+' cannot be back when the wait first looks, right after its byte went out: every wait
  // costs at least one empty 1 ms poll, which is part of the time the waits imply.
  // The board answers at once, so past the pauses only the trip of each byte and its '+' through
  // the pseudo-terminals is left: the floor a program woken by the '+' itself can reach.
  result.ratio = elapsed / line_floor;
  result.met = elapsed / floor <= 1.05 && result.ratio <= 1.02;
  result.figure =
      Format("%.0f ms (%.4f of the pauses alone, %.4f of the pauses and one poll per wait)",
             elapsed, elapsed / pauses, elapsed / floor);
  result.ran = true;
  return result;
}

}  // namespace bench
