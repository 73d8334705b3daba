// Benchmark 3, key-to-line latency: one key at a time, timed until it is read at the line's far
// end.
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace bench {

Result Latency(const Config& config) {
  // Our own goal: a key is on the line before the line could have carried one more character.
  const double kGoalMs = kByteMs9600;
  Result result{"key-to-line latency",
                "",
                Format("p99 at most %.3f ms (one character at 9600)", kGoalMs),
                0,
                false,
                false};
  SerialPair line;
  const TempDir dir("keys");
  CopyDemo(config, dir);
  auto program = StartOnLine(config, line, dir.Path());
  if (program == nullptr) return Failed(result, "tolvane did not start");
  std::vector<double> latencies;
  int wrong = 0;
  for (int i = 0; i < config.keys; ++i) {
    // A short gap lets the program settle into its idle wait before each key.
    program->PumpOnce(3);
    const char key = static_cast<char>('a' + i % 26);
    Wire wire;
    const double t0 = NowMs();
    program->Send(std::string_view(&key, 1));
    while (wire.bytes.empty() && NowMs() - t0 < 2000) PumpBoth(*program, line, wire, 100);
    if (wire.bytes.empty()) return Failed(result, Format("key %d never reached the line", i));
    latencies.push_back(wire.times[0] - t0);
    if (wire.bytes != std::string(1, key)) ++wrong;
  }
  program->Stop(kAltQ, 3000);
  if (wrong > 0) Say(Format("WARNING: %d keys arrived as other bytes", wrong));
  const double median = Percentile(latencies, 0.5);
  const double p99 = Percentile(latencies, 0.99);
  Say(Format("%d keys: median %.3f ms, p99 %.3f ms, max %.3f ms", config.keys, median, p99,
             latencies.back()));
  result.ratio = p99 / kGoalMs;
  result.met = p99 <= kGoalMs && wrong == 0;
  result.figure = Format("median %.3f ms, p99 %.3f ms", median, p99);
  result.ran = true;
  return result;
}

}  // namespace bench
