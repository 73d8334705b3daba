// Benchmark 2, output throughput: a flood of board text through tolvane and through picocom, as
// fast as each takes it and at a rate where nothing is dropped, and both beside a board that
// streams at line speed.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// The paced flood: a rate well within what tolvane shows without dropping, and its size.
constexpr double kPacedBytesPerMs = 0.5 * kMB / 1000;
constexpr double kPacedMaxMB = 8;
// The goal there: tolvane with the session log at most this share of picocom's CPU per MB.
constexpr double kGoalRatio = 0.9;
// Bytes per second a line at 9600 baud carries (8N1: ten bits a byte).
constexpr double kLineBytesPerS = 960;

struct FloodRun {
  bool ok = false;
  double cpu_ms = 0;
  double wall_ms = 0;
  uint64_t screen_bytes = 0;
  double lost = -1;  // share of the flood's lines that never reached the window; -1 not known
};

// One line of board output: its number and 70 characters, 78 in all (80 with the line end).
std::string FloodLine(size_t line) {
  static constexpr char kText[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;:-=()[]<>#";
  char head[16];
  std::snprintf(head, sizeof head, "%07zu ", line % 10000000);
  std::string text = head;
  for (size_t i = 0; i < 70; ++i) text += kText[(line + i) % (sizeof kText - 1)];
  return text;
}

// Board output: numbered lines of text, 80 bytes each with their line end.
std::string MakeFlood(size_t bytes) {
  std::string flood;
  flood.reserve(bytes + 80);
  for (size_t line = 0; flood.size() < bytes; ++line) flood += FloodLine(line) + "\r\n";
  flood.resize(bytes);
  return flood;
}

// How many whole lines of the flood `text` holds, each counted once, by number.
size_t WholeFloodLines(std::istream& text, size_t lines) {
  std::vector<bool> seen(lines, false);
  size_t whole = 0;
  std::string line;
  while (std::getline(text, line)) {
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() != 78) continue;
    const size_t number = std::strtoul(line.substr(0, 7).c_str(), nullptr, 10);
    if (number < lines && !seen[number] && line == FloodLine(number)) {
      seen[number] = true;
      ++whole;
    }
  }
  return whole;
}

// Writes `flood` into the line as fast as the program takes it, or at `bytes_per_ms` when that
// is not 0, and waits until the program has read it all and gone quiet; the program's terminal
// output is drained all the while.
FloodRun Flood(Program& program, const SerialPair& line, const std::string& flood,
               double bytes_per_ms) {
  FloodRun run;
  program.SetScreen(false);
  const uint64_t screen0 = program.OutputBytes();
  const double cpu0 = ProcessCpuMs(program.pid());
  const double t0 = NowMs();
  const size_t chunk = bytes_per_ms > 0 ? 4096 : 65536;
  size_t sent = 0;
  while (sent < flood.size()) {
    const double now = NowMs();
    if (now - t0 > 300000 || program.Exited()) return run;
    // Paced: the next chunk is due once the rate allows what has been sent so far.
    const double due = bytes_per_ms > 0 ? t0 + static_cast<double>(sent) / bytes_per_ms : now;
    const bool ready = due <= now;
    pollfd fds[2] = {{program.fd(), POLLIN, 0},
                     {line.master(), static_cast<short>(ready ? POLLOUT : 0), 0}};
    const int wait = ready ? 1000 : static_cast<int>(due - now) + 1;
    if (poll(fds, 2, wait) <= 0) continue;
    if (fds[0].revents) program.Drain();
    if (fds[1].revents & POLLOUT) {
      const ssize_t n =
          write(line.master(), flood.data() + sent, std::min<size_t>(chunk, flood.size() - sent));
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

void SayFlood(const std::string& who, const FloodRun& run, double mb) {
  const std::string lost = run.lost < 0 ? "lines lost: not known (no --log)"
                                        : Format("%.1f %% of the lines lost", run.lost * 100);
  Say(
      Format("%-22s %.3f CPU s/MB, %s  (%.1f ms CPU for %.1f MB, passed in %.2f s = %.2f MB/s; "
             "%.2f MB to its terminal)",
             who.c_str(), run.cpu_ms / 1000 / mb, lost.c_str(), run.cpu_ms, mb, run.wall_ms / 1000,
             mb / (run.wall_ms / 1000), static_cast<double>(run.screen_bytes) / kMB));
}

// Whether this tolvane keeps a session log: asked for one in a directory that does not exist,
// it ends at once with status 1. One that does not know the option starts as usual.
bool TolvaneLogs(const Config& config, const TempDir& dir) {
  SerialPair line;
  support::SessionOptions options;
  options.argv = {config.tolvane, "--log=" + dir.Path() + "/no-such-directory/session.log"};
  options.env = {{"TOLVANE_COM1", line.path()}, {"TOLVANE_COM2", line.path()}};
  options.cwd = dir.Path();
  Program program(options);
  if (program.WaitExit(3000)) {
    return WIFEXITED(program.ExitStatus()) && WEXITSTATUS(program.ExitStatus()) == 1;
  }
  program.Stop(kAltQ, 3000);
  return false;
}

// The flood through tolvane on a plain line, with the share of its lines that never reached the
// window taken from the session log when there is one.
FloodRun TolvaneFlood(const Config& config, const std::string& flood, double bytes_per_ms,
                      bool logs, int rows = 25) {
  SerialPair line;
  const TempDir dir("flood");
  CopyDemo(config, dir);
  const std::string log = dir.Path() + "/session.log";
  std::vector<std::string> args;
  if (logs) args.push_back("--log=" + log);
  auto program = StartOnLine(config, line, dir.Path(), {}, args, rows);
  if (program == nullptr) return {};
  FloodRun run = Flood(*program, line, flood, bytes_per_ms);
  program->Stop(kAltQ, 3000);
  if (run.ok && logs) {
    std::istringstream sent(flood);
    const size_t lines = flood.size() / 80 + 1;
    const size_t in_flood = WholeFloodLines(sent, lines);
    std::ifstream shown(log);
    if (shown && in_flood > 0) {
      run.lost =
          1.0 - static_cast<double>(WholeFloodLines(shown, lines)) / static_cast<double>(in_flood);
    }
  }
  return run;
}

// The flood through picocom on a line of its own. It passes every byte to its terminal, so what
// it lost is what its terminal output falls short of the flood.
FloodRun PicocomFlood(const std::string& picocom, const std::string& flood, double bytes_per_ms,
                      std::string& error) {
  SerialPair line;
  support::SessionOptions options;
  options.argv = {picocom, "-q", "-b", "9600", line.path()};
  Program program(options);
  if (!program.PumpUntil([&] { return line.Raw(); }, kStartPatienceMs)) {
    error = "picocom did not set up its line";
    return {};
  }
  // picocom may empty the line once more after setting it up; give it a moment.
  program.WaitQuiet(200, 2000);
  FloodRun run = Flood(program, line, flood, bytes_per_ms);
  program.Stop("\x01\x18", 3000);  // C-a C-x
  if (run.ok) {
    run.lost = std::max(
        0.0, 1.0 - static_cast<double>(run.screen_bytes) / static_cast<double>(flood.size()));
  }
  return run;
}

// What a program costs while the board streams text at 9600 baud, measured over `seconds` once
// the stream has run for a while.
struct StreamRun {
  bool ok = false;
  double share = 0;        // percent of a core
  double wakeups = 0;      // context switches per second, all threads
  double screen_rate = 0;  // bytes per second written to its terminal
  double screen_bytes = 0;
  double from_ms = 0;  // the window measured, on NowMs
  double to_ms = 0;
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
  run.from_ms = t0;
  run.to_ms = NowMs();
  const double window = run.to_ms - t0;
  run.share = (ProcessCpuMs(program.pid()) - cpu0) / window * 100;
  run.wakeups = static_cast<double>(ProcessSwitches(program.pid()) - switches0) / window * 1000;
  run.screen_bytes = static_cast<double>(program.OutputBytes() - out0);
  run.screen_rate = run.screen_bytes / window * 1000;
  run.ok = true;
  program.SetScreen(true);
  return run;
}

// tolvane at 25 and 50 lines and picocom, each on its own simulated board that streams text at
// line speed.
void LineSpeedStream(const Config& config, const std::string& picocom) {
  const std::string flood = std::to_string(static_cast<int>((config.stream_s + 6) * 960));
  struct Height {
    int rows;
    StreamRun run;
    size_t received = 0;  // bytes the board sent in the window measured
  };
  Height heights[] = {{25, {}}, {50, {}}};
  for (Height& height : heights) {
    const TempDir dir("stream");
    const std::string log = dir.Path() + "/sim.log";
    // The simulator's log counts from its start, which lies between these two.
    const double spawned = NowMs();
    Sim sim(config, {"--real-speed", "--flood", flood, "--log", log});
    const double sim_start = (spawned + NowMs()) / 2;
    CopyDemo(config, dir);
    if (sim.Device().empty()) continue;
    if (auto program = StartTolvane(config, sim.Device(), dir.Path(), {}, {}, height.rows)) {
      height.run = StreamShare(*program, config.stream_s);
      program->Stop(kAltQ, 3000);
    }
    sim.Terminate();  // the log is complete once the simulator has ended
    const double from = height.run.from_ms - sim_start;
    const double to = height.run.to_ms - sim_start;
    for (const LogByte& b : ReadSimLog(log)) {
      const double at = static_cast<double>(b.ms);
      if (!b.to_board && at >= from && at < to) ++height.received;
    }
  }
  StreamRun theirs;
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
  const StreamRun& ours = heights[0].run;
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
  for (const Height& height : heights) {
    if (!height.run.ok || height.received == 0) {
      Say(Format("  at %d lines: no figure", height.rows));
      continue;
    }
    // Divided by what the board sent in the same window, from the simulator's log: its line
    // runs below the nominal rate of 9600 baud.
    const double window_s = (height.run.to_ms - height.run.from_ms) / 1000;
    const double per_byte = height.run.screen_bytes / static_cast<double>(height.received);
    Say(
        Format("  at %d lines: %.2f bytes to the terminal per byte received (goal at most 2: %s); "
               "%zu bytes received in %.1f s, %.0f B/s (nominal %.0f B/s)",
               height.rows, per_byte, per_byte <= 2 ? "met" : "MISSED", height.received, window_s,
               static_cast<double>(height.received) / window_s, kLineBytesPerS));
  }
}

Result Throughput(const Config& config) {
  Result result{"output throughput",
                "",
                "tolvane --log CPU s/MB at most 0.9 of picocom's at 25 and 50 rows, no line lost",
                0,
                false,
                false};
  const std::string picocom = FindInPath(config.picocom);
  if (picocom.empty()) {
    return Failed(result, "picocom not found (apt-get install -y picocom)");
  }
  bool logs = false;
  {
    const TempDir dir("logprobe");
    logs = TolvaneLogs(config, dir);
  }

  // As fast as each takes it: tolvane drops what its receive ring cannot hold.
  const size_t bytes = static_cast<size_t>(config.flood_mb * kMB);
  const double mb = static_cast<double>(bytes) / kMB;
  std::string flood = MakeFlood(bytes);
  const FloodRun ours = TolvaneFlood(config, flood, 0, logs);
  if (!ours.ok) return Failed(result, "tolvane did not take the flood");
  SayFlood("tolvane", ours, mb);
  std::string error;
  const FloodRun theirs = PicocomFlood(picocom, flood, 0, error);
  if (!theirs.ok) return Failed(result, error.empty() ? "picocom did not take the flood" : error);
  SayFlood("picocom", theirs, mb);
  Say(Format("tolvane/picocom CPU per MB, unpaced: %.2f", ours.cpu_ms / theirs.cpu_ms));

  // Paced, where tolvane shows everything: the cost of the work itself, without the session log
  // and with it at 25 and at 50 rows. The goal is judged with the log on, at either height.
  const size_t paced_bytes = std::min(bytes, static_cast<size_t>(kPacedMaxMB * kMB));
  const double paced_mb = static_cast<double>(paced_bytes) / kMB;
  flood = MakeFlood(paced_bytes);
  const std::string rate = Format("at %.1f MB/s", kPacedBytesPerMs * 1000 / kMB);
  struct Paced {
    const char* name;
    bool log;
    int rows;
    FloodRun run;
  };
  Paced paced[] = {{"tolvane", false, 25, {}},
                   {"tolvane --log", true, 25, {}},
                   {"tolvane --log 50 rows", true, 50, {}}};
  for (Paced& p : paced) {
    p.run = TolvaneFlood(config, flood, kPacedBytesPerMs, p.log && logs, p.rows);
    if (!p.run.ok) return Failed(result, std::string(p.name) + " did not take the paced flood");
    SayFlood(std::string(p.name) + " " + rate, p.run, paced_mb);
  }
  const FloodRun theirs_paced = PicocomFlood(picocom, flood, kPacedBytesPerMs, error);
  if (!theirs_paced.ok) return Failed(result, "picocom did not take the paced flood");
  SayFlood("picocom " + rate, theirs_paced, paced_mb);
  double ratio = 0;
  bool none_lost = true;
  for (const Paced& p : paced) {
    const double r = p.run.cpu_ms / theirs_paced.cpu_ms;
    Say(Format("tolvane/picocom CPU per MB, %s, %s at %d rows: %.2f", rate.c_str(),
               p.log ? "with the log" : "without the log", p.rows, r));
    if (!p.log) continue;
    ratio = std::max(ratio, r);
    none_lost = none_lost && p.run.lost <= 0;
  }

  LineSpeedStream(config, picocom);
  result.ratio = ratio;
  // Not met where lines are known to be lost: then the figure is not the cost of showing them.
  result.met = ratio <= kGoalRatio && none_lost;
  const auto per_mb = [&](const FloodRun& run) { return run.cpu_ms / 1000 / paced_mb; };
  result.figure = Format(
      "%s: tolvane --log %.3f (25 rows), %.3f (50 rows), without the log %.3f; picocom %.3f CPU "
      "s/MB%s",
      rate.c_str(), per_mb(paced[1].run), per_mb(paced[2].run), per_mb(paced[0].run),
      per_mb(theirs_paced), logs ? "" : "; no --log in this build, loss not known");
  result.ran = true;
  return result;
}

}  // namespace bench
