// Benchmark 8, pacing over the network: one download sent on a local line, through ser2net as a
// raw TCP port and through ser2net with RFC 2217, each gap the line's far end sees against the
// gap the pacing asked for.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "support/ser2net_process.h"

namespace bench {
namespace {

struct Route {
  const char* name;
  bool network;
  support::Ser2netProcess::Mode mode;
};

struct Gaps {
  double p50 = 0;      // median of |gap seen - gap asked|
  double p99 = 0;      // 99th percentile of the same
  double worst = 0;    // largest of the same
  size_t merged = 0;   // gaps under a quarter of what was asked: a pause that vanished
  double margin = 0;   // how far the byte that came earliest stands after its pacing time
  double elapsed = 0;  // first to last byte
  bool ok = false;
};

Gaps Measure(const Config& config, const Route& route, const std::string& text,
             const std::vector<support::TimedByte>& expected, std::string& why) {
  Gaps gaps;
  SerialPair line;
  const TempDir dir("network");
  CopyDemo(config, dir);
  support::WriteFile(dir.Path() + "/net.hex", text);
  std::unique_ptr<support::Ser2netProcess> server;
  std::string device = line.path();
  if (route.network) {
    server =
        std::make_unique<support::Ser2netProcess>(dir.Path(), line.path(), route.mode, "9600n81");
    if (!server->started()) {
      why = "ser2net did not start";
      return gaps;
    }
    device = server->Url();
  }
  auto program = StartTolvane(config, device, dir.Path());
  if (program == nullptr) {
    why = "tolvane did not start";
    return gaps;
  }
  Wire opening;
  const double start_end = NowMs() + kStartPatienceMs;
  while (opening.bytes.find("h\r") == std::string::npos && NowMs() < start_end) {
    PumpBoth(*program, line, opening, 100);
  }
  if (opening.bytes.find("h\r") == std::string::npos) {
    why = "tolvane did not send its opening command line";
    return gaps;
  }
  program->WaitQuiet(300, 5000);
  program->Send(kF4);
  if (!program->WaitForText(0, "Type filename", 5000)) {
    why = "no file-name prompt";
    return gaps;
  }
  program->Send("net\r");
  const Wire wire = CollectThenQuit(*program, line, expected.size(), 60000);
  std::string want;
  for (const support::TimedByte& b : expected) want += static_cast<char>(b.byte);
  if (wire.bytes != want) {
    why = Format("the line carried %zu bytes, %zu expected", wire.bytes.size(), want.size());
    return gaps;
  }
  std::vector<double> deviations;
  gaps.margin = 1e9;
  for (size_t i = 4; i < expected.size(); ++i) {
    const double asked = expected[i].at_ms - expected[i - 1].at_ms;
    const double seen = wire.times[i] - wire.times[i - 1];
    deviations.push_back(std::fabs(seen - asked));
    if (seen < asked / 4) ++gaps.merged;
    gaps.margin = std::min(gaps.margin,
                           wire.times[i] - wire.times[3] - (expected[i].at_ms - expected[3].at_ms));
  }
  gaps.p50 = Percentile(deviations, 0.5);
  gaps.p99 = Percentile(deviations, 0.99);
  gaps.worst = deviations.back();
  gaps.elapsed = wire.times.back() - wire.times.front();
  gaps.ok = true;
  return gaps;
}

}  // namespace

Result Network(const Config& config) {
  // Our own goal: the network adds at most a quarter of the 1 ms pause to the 99th percentile of
  // the gaps' jitter, and no pause vanishes (two bytes arriving as one).
  constexpr double kGoalExtraMs = 0.25;
  Result result{
      "network pacing",
      "",
      Format("p99 gap jitter at most %.2f ms above the local line's, no pause lost", kGoalExtraMs),
      0,
      false,
      false};
  if (!support::Ser2netProcess::Installed()) return Failed(result, "ser2net is not installed");
  // 200 records of 16 data bytes: about 9,000 characters, some 9 s of pauses.
  const std::string text = support::MakeHex(std::vector<size_t>(200, 16), 77);
  const std::vector<support::TimedByte> expected = support::DownloadLine(text, '=').bytes;
  const Route routes[] = {
      {"local line", false, support::Ser2netProcess::Mode::kRaw},
      {"ser2net, raw TCP", true, support::Ser2netProcess::Mode::kRaw},
      {"ser2net, RFC 2217", true, support::Ser2netProcess::Mode::kRfc2217},
  };
  Gaps found[3];
  for (size_t r = 0; r < 3; ++r) {
    std::string why;
    found[r] = Measure(config, routes[r], text, expected, why);
    if (!found[r].ok) return Failed(result, std::string(routes[r].name) + ": " + why);
    Say(
        Format("%-18s |gap - asked|: median %.3f ms, p99 %.3f ms, max %.3f ms; pauses lost %zu "
               "of %zu; earliest byte %.3f ms after its time; %.0f ms in all",
               routes[r].name, found[r].p50, found[r].p99, found[r].worst, found[r].merged,
               expected.size() - 4, found[r].margin, found[r].elapsed));
  }
  const double extra = std::max(found[1].p99, found[2].p99) - found[0].p99;
  result.ratio = std::max(extra, 0.0) / kGoalExtraMs;
  result.met = extra <= kGoalExtraMs && found[1].merged == 0 && found[2].merged == 0;
  result.figure = Format("p99 jitter %.3f ms local, %.3f ms raw, %.3f ms RFC 2217", found[0].p99,
                         found[1].p99, found[2].p99);
  result.ran = true;
  return result;
}

}  // namespace bench
