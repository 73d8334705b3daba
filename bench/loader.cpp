// Benchmark 5, the loader images at line speed, timed from the simulator's log.
#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

Result Loader(const Config& config) {
  Result result{"loader images at 9600", "", "at most 1.03 of bytes x 10 / 9600", 0, false, false};
  const TempDir dir("loader");
  CopyDemo(config, dir);
  const std::string log = dir.Path() + "/line.log";
  const std::string tinyld = support::ReadFile(dir.Path() + "/tinyld.bin");
  const std::string pebblegx = support::ReadFile(dir.Path() + "/pebblegx.bin");
  if (tinyld.empty() || pebblegx.empty())
    return Failed(result, "no demo firmware in " + config.demo);
  {
    // The simulator and tolvane live only inside this block, so both are done with before the log
    // is read and timed.
    Sim sim(config, {"--real-speed", "--log", log});
    if (sim.Device().empty()) {
      return Failed(result, "gantrybox-sim did not start");
    }
    auto program = StartTolvane(config, sim.Device(), dir.Path());
    if (program == nullptr) return Failed(result, "tolvane did not start");
    program->WaitQuiet(1000, 30000);
    program->Send(kF2);
    if (!program->WaitForText(0, "Then Press Any Key", 5000)) {
      return Failed(result, "no reset prompt after F2");
    }
    program->Send(" ");
    if (const std::string why = AwaitBootstrapEnd(*program); !why.empty()) {
      return Failed(result, why);
    }
    program->WaitQuiet(500, 5000);
    program->Stop(kAltQ, 3000);
    sim.Terminate();
  }
  const std::vector<LogByte> in = BytesToBoard(log);
  // The images follow the zero byte of the handshake.
  size_t start = 0;
  while (start < in.size() && in[start].byte != 0x00) ++start;
  // Steps over the zero byte itself. Without one in the log, start ends up past the log's size and
  // the length check below fails the run.
  ++start;
  const std::string images = tinyld + pebblegx;
  // The one byte more than the images is the one sent after them, read below as in[last + 1].
  if (in.size() < start + images.size() + 1) return Failed(result, "the log holds too few bytes");
  for (size_t i = 0; i < images.size(); ++i) {
    if (in[start + i].byte != static_cast<uint8_t>(images[i])) {
      return Failed(result, Format("image byte %zu differs on the line", i));
    }
  }
  // The log gives the time each byte's stop bit ended, in whole milliseconds.
  auto span = [&](size_t first, size_t count) {
    // The stamps mark the ends of bytes, so their difference leaves out the first byte's own time,
    // which is added back. Two bytes stamped 100 and 101 span 1 + 1.04 = 2.04 ms. The count must
    // be at least 1, which the check for empty files ensures.
    return static_cast<double>(in[first + count - 1].ms - in[first].ms) + kByteMs9600;
  };
  const double span1 = span(start, tinyld.size());
  const double span2 = span(start + tinyld.size(), pebblegx.size());
  const double ideal1 = static_cast<double>(tinyld.size()) * kByteMs9600;
  const double ideal2 = static_cast<double>(pebblegx.size()) * kByteMs9600;
  const size_t last = start + images.size() - 1;
  // Taking one character time off the stamp of the second image's first byte gives its start, and
  // the quiet runs from the end of the byte before. Stamps of 1000 and 1101 give 1101 - 1.04 -
  // 1000 = 99.96 ms.
  const double gap = static_cast<double>(in[start + tinyld.size()].ms) - kByteMs9600 -
                     static_cast<double>(in[start + tinyld.size() - 1].ms);
  // Never shown below zero: a byte that followed at once can look 0.04 ms early in 1 ms steps.
  const double gap_lf = std::max(
      0.0, static_cast<double>(in[last + 1].ms) - kByteMs9600 - static_cast<double>(in[last].ms));
  Say(Format("tinyld.bin   %4zu bytes in %7.1f ms, ideal %7.1f ms -> %.3f (log has 1 ms steps)",
             tinyld.size(), span1, ideal1, span1 / ideal1));
  Say(Format("pebblegx.bin %4zu bytes in %7.1f ms, ideal %7.1f ms -> %.4f", pebblegx.size(), span2,
             ideal2, span2 / ideal2));
  Say(
      Format("quiet line between the images %.1f ms (pause asked 100 ms), before the 0x0A "
             "%.1f ms (asked 10 ms)",
             gap, gap_lf));
  // The quiet between the images lies in neither span, so the pause asked there does not count
  // against the line speed. The ratio is taken to the ideal time, so the goal is met up to 1.03
  // rather than up to 1.
  const double ratio = (span1 + span2) / (ideal1 + ideal2);
  result.ratio = ratio;
  result.met = ratio <= 1.03;
  result.figure = Format("%.1f ms for %.1f ms of line time", span1 + span2, ideal1 + ideal2);
  result.ran = true;
  return result;
}

}  // namespace bench
