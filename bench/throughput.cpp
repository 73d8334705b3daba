// Benchmark 2, output throughput: a flood of board text through tolvane and through picocom, and
// both beside a board that streams at line speed.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"

namespace bench {

struct FloodRun {
  bool ok = false;
  double cpu_ms = 0;
  double wall_ms = 0;
  uint64_t screen_bytes = 0;
};

// Board output: numbered lines of text, 80 bytes each with their line end.
std::string MakeFlood(size_t bytes) {
  std::string flood;
  flood.reserve(bytes + 80);
  static constexpr char kText[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;:-=()[]<>#";
  for (size_t line = 0; flood.size() < bytes; ++line) {
    char head[16];
    std::snprintf(head, sizeof head, "%07zu ", line % 10000000);
    flood += head;
    for (size_t i = 0; i < 70; ++i) flood += kText[(line + i) % (sizeof kText - 1)];
    flood += "\r\n";
  }
  flood.resize(bytes);
  return flood;
}

// Writes `flood` into the line as fast as the program takes it and waits until the program has
// read it all and gone quiet; the program's terminal output is drained all the while.
FloodRun Flood(Program& program, const SerialPair& line, const std::string& flood) {
  FloodRun run;
  program.SetScreen(false);
  const uint64_t screen0 = program.OutputBytes();
  const double cpu0 = ProcessCpuMs(program.pid());
  const double t0 = NowMs();
  size_t sent = 0;
  while (sent < flood.size()) {
    if (NowMs() - t0 > 300000 || program.Exited()) return run;
    pollfd fds[2] = {{line.master(), POLLOUT, 0}, {program.fd(), POLLIN, 0}};
    if (poll(fds, 2, 1000) <= 0) continue;
    if (fds[1].revents) program.Drain();
    if (fds[0].revents & POLLOUT) {
      const ssize_t n =
          write(line.master(), flood.data() + sent, std::min<size_t>(65536, flood.size() - sent));
      if (n > 0) sent += static_cast<size_t>(n);
    }
  }
  // Done once the line is empty and the terminal has been quiet for a while.
  constexpr double kQuietMs = 300;
  double read_all = 0;
  for (;;) {
    const double now = NowMs();
    if (now - t0 > 300000) return run;
    if (line.Unread() == 0) {
      if (read_all == 0) read_all = now;
      if (now - std::max(read_all, program.LastOutputMs()) >= kQuietMs) break;
    } else {
      read_all = 0;
    }
    program.PumpOnce(10);
  }
  run.cpu_ms = ProcessCpuMs(program.pid()) - cpu0;
  run.wall_ms = read_all - t0;
  run.screen_bytes = program.OutputBytes() - screen0;
  run.ok = true;
  program.SetScreen(true);
  return run;
}

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t to = dirs.find(':', from);
    if (to == std::string::npos) to = dirs.size();
    const std::string candidate = dirs.substr(from, to - from) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

void SayFlood(const char* who, const FloodRun& run, double mb) {
  Say(
      Format("%-8s %.3f CPU s/MB  (%.1f ms CPU for %.1f MB, passed in %.2f s = %.1f MB/s; "
             "%.2f MB to its terminal)",
             who, run.cpu_ms / 1000 / mb, run.cpu_ms, mb, run.wall_ms / 1000,
             mb / (run.wall_ms / 1000), static_cast<double>(run.screen_bytes) / kMB));
}

// What a program costs while the board streams text at 9600 baud, measured over `seconds` once
// the stream has run for a while.
struct StreamRun {
  bool ok = false;
  double share = 0;        // percent of a core
  double wakeups = 0;      // context switches per second, all threads
  double screen_rate = 0;  // bytes per second written to its terminal
};

StreamRun StreamShare(Program& program, double seconds) {
  StreamRun run;
  program.SetScreen(false);
  const double settle = NowMs() + 2000;
  while (NowMs() < settle) program.PumpOnce(static_cast<int>(settle - NowMs()) + 1);
  const double cpu0 = ProcessCpuMs(program.pid());
  const uint64_t switches0 = ProcessSwitches(program.pid());
  const uint64_t out0 = program.OutputBytes();
  const double t0 = NowMs();
  const double end = t0 + seconds * 1000;
  double last_output = t0;
  while (NowMs() < end) {
    if (program.PumpOnce(static_cast<int>(end - NowMs()) + 1) > 0) last_output = NowMs();
    if (NowMs() - last_output > 500) return run;  // the stream stopped
  }
  const double window = NowMs() - t0;
  run.share = (ProcessCpuMs(program.pid()) - cpu0) / window * 100;
  run.wakeups = static_cast<double>(ProcessSwitches(program.pid()) - switches0) / window * 1000;
  run.screen_rate = static_cast<double>(program.OutputBytes() - out0) / window * 1000;
  run.ok = true;
  program.SetScreen(true);
  return run;
}

// tolvane and picocom, each on its own simulated board that streams text at line speed.
void LineSpeedStream(const Config& config, const std::string& picocom) {
  const std::string flood = std::to_string(static_cast<int>((config.stream_s + 6) * 960));
  StreamRun ours;
  StreamRun theirs;
  {
    Sim sim(config, {"--real-speed", "--flood", flood});
    const TempDir dir("stream");
    CopyDemo(config, dir);
    if (!sim.Device().empty()) {
      if (auto program = StartTolvane(config, sim.Device(), dir.Path())) {
        ours = StreamShare(*program, config.stream_s);
        program->Stop(kAltQ, 3000);
      }
    }
  }
  {
    Sim sim(config, {"--real-speed", "--flood", flood});
    if (!sim.Device().empty()) {
      support::SessionOptions options;
      options.argv = {picocom, "-q", "-b", "9600", sim.Device()};
      Program program(options);
      theirs = StreamShare(program, config.stream_s);
      program.Stop("\x01\x18", 3000);
    }
  }
  if (!ours.ok || !theirs.ok) {
    Say("board streaming at 9600 baud: no figure (the stream did not reach the terminal)");
    return;
  }
  Say(
      Format("board streaming at 9600 baud for %.0f s: tolvane %.3f %% of a core, picocom %.3f %% "
             "(ratio %.2f)",
             config.stream_s, ours.share, theirs.share, ours.share / theirs.share));
  Say(
      Format("  wake-ups/s tolvane %.0f, picocom %.0f; to the terminal tolvane %.1f KB/s, "
             "picocom %.1f KB/s",
             ours.wakeups, theirs.wakeups, ours.screen_rate / 1000, theirs.screen_rate / 1000));
}

Result Throughput(const Config& config) {
  Result result{"output throughput", "", "tolvane CPU s/MB at most picocom's", 0, false, false};
  const size_t bytes = static_cast<size_t>(config.flood_mb * kMB);
  const double mb = static_cast<double>(bytes) / kMB;
  const std::string flood = MakeFlood(bytes);

  FloodRun ours;
  {
    SerialPair line;
    const TempDir dir("flood");
    CopyDemo(config, dir);
    auto program = StartOnLine(config, line, dir.Path());
    if (program == nullptr) return Failed(result, "tolvane did not start");
    ours = Flood(*program, line, flood);
    program->Stop(kAltQ, 3000);
  }
  if (!ours.ok) return Failed(result, "tolvane did not take the flood");
  SayFlood("tolvane", ours, mb);

  const std::string picocom = FindInPath(config.picocom);
  if (picocom.empty()) {
    return Failed(result, "picocom not found (apt-get install -y picocom)");
  }
  FloodRun theirs;
  {
    SerialPair line;
    support::SessionOptions options;
    options.argv = {picocom, "-q", "-b", "9600", line.path()};
    Program program(options);
    if (!program.PumpUntil([&] { return line.Raw(); }, kStartPatienceMs)) {
      return Failed(result, "picocom did not set up its line");
    }
    // picocom may empty the line once more after setting it up; give it a moment.
    program.WaitQuiet(200, 2000);
    theirs = Flood(program, line, flood);
    program.Stop("\x01\x18", 3000);  // C-a C-x
  }
  if (!theirs.ok) return Failed(result, "picocom did not take the flood");
  SayFlood("picocom", theirs, mb);

  const double ratio = ours.cpu_ms / theirs.cpu_ms;
  Say(Format("tolvane/picocom CPU per MB: %.2f", ratio));
  LineSpeedStream(config, picocom);
  result.ratio = ratio;
  result.met = ratio <= 1.0;
  result.figure =
      Format("%.3f vs %.3f CPU s/MB", ours.cpu_ms / 1000 / mb, theirs.cpu_ms / 1000 / mb);
  result.ran = true;
  return result;
}

}  // namespace bench
