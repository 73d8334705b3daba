// The TOLVANE benchmarks: idle CPU, output throughput beside picocom, key-to-line latency,
// download and EEPROM pacing, and the loader images at line speed.
#include <poll.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {
namespace {

struct Config {
  std::string tolvane = TOLVANE_BIN;
  std::string sim = SIM_BIN;
  std::string demo = DEMO_DIR;
  std::string picocom = "picocom";
  double idle_s = 10;
  double flood_mb = 32;
  double stream_s = 10;
  int keys = 300;
};

// What one benchmark found: its figure in words, its goal, the figure as a ratio to the goal's
// measure, and whether the goal was met.
struct Result {
  std::string name;
  std::string figure;
  std::string goal;
  double ratio = 0;
  bool met = false;
  bool ran = false;
};

constexpr int kStartPatienceMs = 15000;
constexpr char kHelpEnd[] = "Press any key to continue...";
// A megabyte here is 10^6 bytes.
constexpr double kMB = 1e6;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void Say(const std::string& line) {
  std::printf("    %s\n", line.c_str());
  std::fflush(stdout);
}

Result Failed(Result result, const std::string& why) {
  Say("FAILED: " + why);
  result.figure = "failed: " + why;
  return result;
}

// A directory of its own for one run, removed with everything in it on every way out.
struct TempDir {
  explicit TempDir(const char* tag) : path(MakeTempDir(tag)) {}
  ~TempDir() { RemoveTree(path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string path;
};

// The demo firmware in `dir`, where tolvane runs (it also writes btl.log there).
void CopyDemo(const Config& config, const TempDir& dir) {
  for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"}) {
    CopyFile(config.demo + "/" + name, dir.path + "/" + name);
  }
}

// Starts tolvane on the serial device `device` in directory `cwd` and takes it past its help
// screen; null with a message when it does not get there.
std::unique_ptr<PtyProgram> StartTolvane(const Config& config, const std::string& device,
                                         const std::string& cwd) {
  PtyProgram::Options options;
  options.argv = {config.tolvane};
  options.env = {{"TOLVANE_COM1", device}, {"TOLVANE_COM2", device}};
  options.cwd = cwd;
  auto program = std::make_unique<PtyProgram>(options);
  if (!program->ok()) return nullptr;
  if (!program->WaitForText(kHelpEnd, kStartPatienceMs)) {
    Say("tolvane did not show its help screen; the screen was:\n" + program->ScreenText());
    return nullptr;
  }
  program->Send(" ");
  return program;
}

// Bytes seen on a serial line's far end, each with the time it was read.
struct Wire {
  std::string bytes;
  std::vector<double> times;
};

// One round of serving both ends: the program's terminal and the line. Waits up to `timeout_ms`.
void PumpBoth(PtyProgram& program, const SerialPair& line, Wire& wire, int timeout_ms) {
  pollfd fds[2] = {{program.fd(), POLLIN, 0}, {line.master(), POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  const double now = NowMs();
  if (fds[1].revents & POLLIN) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(line.master(), buffer, sizeof buffer);
      if (n <= 0) break;
      wire.bytes.append(buffer, static_cast<size_t>(n));
      wire.times.insert(wire.times.end(), static_cast<size_t>(n), now);
    }
  }
  if (fds[0].revents) program.Drain();
}

// Waits until the line has carried `text` (the opening "h" command line, for one).
bool WaitForWire(PtyProgram& program, const SerialPair& line, Wire& wire, std::string_view text,
                 int timeout_ms) {
  const double end = NowMs() + timeout_ms;
  while (wire.bytes.find(text) == std::string::npos) {
    if (NowMs() >= end || program.Exited()) return false;
    PumpBoth(program, line, wire, 50);
  }
  return true;
}

// tolvane on a plain line the benchmark holds, past its help screen and its opening command.
std::unique_ptr<PtyProgram> StartOnLine(const Config& config, const SerialPair& line,
                                        const std::string& cwd) {
  auto program = StartTolvane(config, line.path(), cwd);
  if (program == nullptr) return nullptr;
  Wire wire;
  if (!WaitForWire(*program, line, wire, "h\r", kStartPatienceMs)) {
    Say("tolvane did not send its opening command line");
    return nullptr;
  }
  program->WaitQuiet(300, 5000);
  return program;
}

// ---- 1. Idle CPU.

Result Idle(const Config& config) {
  Result result{"idle CPU", "", "below 0.5 % of a core", 0, false, false};
  const double kGoalPercent = 0.5;
  SimProcess sim;
  if (!sim.Start(config.sim, {})) return Failed(result, "gantrybox-sim did not start");
  const TempDir dir("idle");
  CopyDemo(config, dir);
  auto program = StartTolvane(config, sim.path(), dir.path);
  if (program == nullptr) return Failed(result, "tolvane did not start");
  // The board answers the opening "h" with its help; idle begins once that has been shown.
  program->WaitQuiet(1000, kStartPatienceMs);

  const pid_t pid = program->pid();
  const double cpu0 = ProcessCpuMs(pid);
  const double sim0 = ProcessCpuMs(sim.pid());
  const uint64_t switches0 = ProcessSwitches(pid);
  const uint64_t out0 = program->output_bytes();
  const double t0 = NowMs();
  const double end = t0 + config.idle_s * 1000;
  while (NowMs() < end) program->Pump(static_cast<int>(end - NowMs()) + 1);
  const double window = NowMs() - t0;
  const double cpu = ProcessCpuMs(pid) - cpu0;
  const double sim_cpu = ProcessCpuMs(sim.pid()) - sim0;
  const uint64_t switches = ProcessSwitches(pid) - switches0;
  const uint64_t out = program->output_bytes() - out0;
  program->Stop(kAltQ, 3000);
  sim.Stop();

  const double percent = cpu / window * 100;
  Say(Format("window %.2f s: tolvane used %.2f ms CPU = %.4f %% of a core", window / 1000, cpu,
             percent));
  Say(Format("wake-ups %.1f /s (context switches, all threads); terminal output %llu bytes",
             static_cast<double>(switches) / (window / 1000),
             static_cast<unsigned long long>(out)));
  Say(Format("gantrybox-sim meanwhile: %.2f ms CPU", sim_cpu));
  result.ratio = percent / kGoalPercent;
  result.met = percent < kGoalPercent;
  result.figure = Format("%.4f %% of a core", percent);
  result.ran = true;
  return result;
}

// ---- 2. Output throughput, beside picocom.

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
FloodRun Flood(PtyProgram& program, const SerialPair& line, const std::string& flood) {
  FloodRun run;
  program.SetScreen(false);
  const uint64_t screen0 = program.output_bytes();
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
      if (now - std::max(read_all, program.last_output_ms()) >= kQuietMs) break;
    } else {
      read_all = 0;
    }
    program.Pump(10);
  }
  run.cpu_ms = ProcessCpuMs(program.pid()) - cpu0;
  run.wall_ms = read_all - t0;
  run.screen_bytes = program.output_bytes() - screen0;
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

StreamRun StreamShare(PtyProgram& program, double seconds) {
  StreamRun run;
  program.SetScreen(false);
  const double settle = NowMs() + 2000;
  while (NowMs() < settle) program.Pump(static_cast<int>(settle - NowMs()) + 1);
  const double cpu0 = ProcessCpuMs(program.pid());
  const uint64_t switches0 = ProcessSwitches(program.pid());
  const uint64_t out0 = program.output_bytes();
  const double t0 = NowMs();
  const double end = t0 + seconds * 1000;
  double last_output = t0;
  while (NowMs() < end) {
    if (program.Pump(static_cast<int>(end - NowMs()) + 1) > 0) last_output = NowMs();
    if (NowMs() - last_output > 500) return run;  // the stream stopped
  }
  const double window = NowMs() - t0;
  run.share = (ProcessCpuMs(program.pid()) - cpu0) / window * 100;
  run.wakeups = static_cast<double>(ProcessSwitches(program.pid()) - switches0) / window * 1000;
  run.screen_rate = static_cast<double>(program.output_bytes() - out0) / window * 1000;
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
    SimProcess sim;
    const TempDir dir("stream");
    CopyDemo(config, dir);
    if (sim.Start(config.sim, {"--real-speed", "--flood", flood})) {
      if (auto program = StartTolvane(config, sim.path(), dir.path)) {
        ours = StreamShare(*program, config.stream_s);
        program->Stop(kAltQ, 3000);
      }
    }
  }
  {
    SimProcess sim;
    if (sim.Start(config.sim, {"--real-speed", "--flood", flood})) {
      PtyProgram::Options options;
      options.argv = {picocom, "-q", "-b", "9600", sim.path()};
      PtyProgram program(options);
      if (program.ok()) theirs = StreamShare(program, config.stream_s);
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
    auto program = StartOnLine(config, line, dir.path);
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
    PtyProgram::Options options;
    options.argv = {picocom, "-q", "-b", "9600", line.path()};
    PtyProgram program(options);
    if (!program.ok() || !program.PumpUntil([&] { return line.Raw(); }, kStartPatienceMs)) {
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

// ---- 3. Key-to-line latency.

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
  auto program = StartOnLine(config, line, dir.path);
  if (program == nullptr) return Failed(result, "tolvane did not start");
  std::vector<double> latencies;
  int wrong = 0;
  for (int i = 0; i < config.keys; ++i) {
    // A short gap lets the program settle into its idle wait before each key.
    program->Pump(3);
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

// ---- 4. Download pacing.

Result Download(const Config& config) {
  Result result{"download pacing",
                "",
                "1.00 to 1.03 of the pacing floor, never below it",
                0,
                false,
                false};
  // 453 records of 16 data bytes, one of 22 and the end record: 20,000 characters.
  std::vector<size_t> records(453, 16);
  records.push_back(22);
  const std::string text = MakeHex(records, 20000, nullptr);
  if (text.size() != 20000) return Failed(result, "the test file is not 20,000 characters");
  const size_t colons = static_cast<size_t>(std::count(text.begin(), text.end(), ':'));
  const std::vector<PacedByte> expected = DownloadPacing(text, '=');
  // What this machine's own sleeps cost, just before and just after the download.
  const double bare_before = BarePauseMs(1, 2000);

  SerialPair line;
  const TempDir dir("download");
  CopyDemo(config, dir);
  WriteFile(dir.path + "/bench20k.hex", text);
  auto program = StartOnLine(config, line, dir.path);
  if (program == nullptr) return Failed(result, "tolvane did not start");
  program->Send(kF4);
  if (!program->WaitForText("Type filename", 5000)) return Failed(result, "no file-name prompt");
  program->Send("bench20k\r");
  Wire wire;
  const double end = NowMs() + 120000;
  while (wire.bytes.size() < expected.size() && NowMs() < end && !program->Exited()) {
    PumpBoth(*program, line, wire, 100);
  }
  program->WaitQuiet(200, 2000);
  program->Stop(kAltQ, 3000);

  std::string want;
  for (const PacedByte& b : expected) want += static_cast<char>(b.byte);
  if (wire.bytes != want) {
    size_t at = 0;
    while (at < std::min(want.size(), wire.bytes.size()) && want[at] == wire.bytes[at]) ++at;
    return Failed(result, Format("the line carried %zu bytes, %zu expected, first difference at "
                                 "byte %zu",
                                 wire.bytes.size(), want.size(), at));
  }
  const double elapsed = wire.times.back() - wire.times.front();
  const double nominal = static_cast<double>(text.size()) * 1.0 + 100.0;
  const double floor = expected.back().earliest_ms;
  const double after_command = wire.times[4] - wire.times[3];
  // Pauses of 1 ms between the first record and the last byte, as the floor counts them.
  const double pauses = floor - 100.0;
  const double per_pause = (elapsed - after_command) / pauses;
  Say(Format("%zu characters, %zu records, %zu bytes on the line", text.size(), colons,
             want.size()));
  Say(Format("'d' to last byte: %.1f ms; n x 1 ms + 100 ms = %.0f ms -> ratio %.4f", elapsed,
             nominal, elapsed / nominal));
  Say(Format("floor of the pacing rules (1 ms more after each ':') = %.0f ms -> ratio %.4f", floor,
             elapsed / floor));
  Say(Format("pause after the command line %.3f ms (asked 100); mean 1 ms pause %.4f ms",
             after_command, per_pause));
  // Every gap between two bytes against the pauses between them. A byte that reaches this end
  // late (a pseudo-terminal passes bytes on from a kernel worker) lengthens the gap before it and
  // shortens the one after it, so single gaps say little; how far each byte stands from the
  // first, against what the pauses add up to, is the fair test of "never shorter".
  constexpr double kSlackMs = 0.05;
  size_t short_gaps = 0;
  double margin = 1e9;
  for (size_t i = 4; i < expected.size(); ++i) {
    const double asked = expected[i].earliest_ms - expected[i - 1].earliest_ms;
    if (wire.times[i] - wire.times[i - 1] < asked - kSlackMs) ++short_gaps;
    margin = std::min(margin, wire.times[i] - wire.times[0] - expected[i].earliest_ms);
  }
  Say(
      Format("single gaps shorter than their pauses: %zu of %zu; every byte at least %.3f ms "
             "after its earliest time",
             short_gaps, expected.size() - 4, margin));
  const double bare = (bare_before + BarePauseMs(1, 2000)) / 2;
  Say(
      Format("a bare 1 ms pause on this machine takes %.4f ms (mean of before and after): "
             "tolvane's 1 ms pause is %.4f of it",
             bare, per_pause / bare));
  // The pacing rules put 2 ms after each ':', so n x 1 ms + 100 ms is below what any correct
  // program can reach; the goal is measured against the floor the rules give.
  result.ratio = elapsed / floor;
  result.met = result.ratio >= 1.0 && result.ratio <= 1.03 && margin >= -kSlackMs;
  result.figure = Format("%.1f ms (%.4f of n x 1 ms + 100 ms)", elapsed, elapsed / nominal);
  result.ran = true;
  return result;
}

// ---- 5. Loader images at line speed.

Result Loader(const Config& config) {
  Result result{"loader images at 9600", "", "at most 1.03 of bytes x 10 / 9600", 0, false, false};
  const TempDir dir("loader");
  CopyDemo(config, dir);
  const std::string log = dir.path + "/line.log";
  const std::string tinyld = ReadFile(dir.path + "/tinyld.bin");
  const std::string pebblegx = ReadFile(dir.path + "/pebblegx.bin");
  if (tinyld.empty() || pebblegx.empty())
    return Failed(result, "no demo firmware in " + config.demo);
  {
    SimProcess sim;
    if (!sim.Start(config.sim, {"--real-speed", "--log", log})) {
      return Failed(result, "gantrybox-sim did not start");
    }
    auto program = StartTolvane(config, sim.path(), dir.path);
    if (program == nullptr) return Failed(result, "tolvane did not start");
    program->WaitQuiet(1000, 30000);
    program->Send(kF2);
    if (!program->WaitForText("Then Press Any Key", 5000)) {
      return Failed(result, "no reset prompt after F2");
    }
    program->Send(" ");
    if (!program->PumpUntil(
            [&] {
              const std::string screen = program->ScreenText();
              return screen.find("Bootstrap ends") != std::string::npos ||
                     screen.find("Bootstrap aborted") != std::string::npos;
            },
            30000)) {
      return Failed(result, "the bootstrap did not end");
    }
    if (program->ScreenText().find("Bootstrap aborted") != std::string::npos) {
      return Failed(result, "the handshake failed");
    }
    program->WaitQuiet(500, 5000);
    program->Stop(kAltQ, 3000);
    sim.Stop();
  }
  const std::vector<LogByte> in = BytesToBoard(log);
  // The images follow the zero byte of the handshake.
  size_t start = 0;
  while (start < in.size() && in[start].byte != 0x00) ++start;
  ++start;
  const std::string images = tinyld + pebblegx;
  if (in.size() < start + images.size() + 1) return Failed(result, "the log holds too few bytes");
  for (size_t i = 0; i < images.size(); ++i) {
    if (in[start + i].byte != static_cast<uint8_t>(images[i])) {
      return Failed(result, Format("image byte %zu differs on the line", i));
    }
  }
  // The log gives the time each byte's stop bit ended, in whole milliseconds.
  auto span = [&](size_t first, size_t count) {
    return static_cast<double>(in[first + count - 1].ms - in[first].ms) + kByteMs9600;
  };
  const double span1 = span(start, tinyld.size());
  const double span2 = span(start + tinyld.size(), pebblegx.size());
  const double ideal1 = static_cast<double>(tinyld.size()) * kByteMs9600;
  const double ideal2 = static_cast<double>(pebblegx.size()) * kByteMs9600;
  const size_t last = start + images.size() - 1;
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
  const double ratio = (span1 + span2) / (ideal1 + ideal2);
  result.ratio = ratio;
  result.met = ratio <= 1.03;
  result.figure = Format("%.1f ms for %.1f ms of line time", span1 + span2, ideal1 + ideal2);
  result.ran = true;
  return result;
}

// ---- 6. EEPROM burn.

Result Eeprom(const Config& config) {
  Result result{
      "EEPROM burn 4 KB", "", "at most 1.05 of the pauses and one poll per wait", 0, false, false};
  std::vector<uint8_t> data;
  const std::string text = MakeHex(std::vector<size_t>(256, 16), 4096, &data);
  size_t acks = 0;
  const std::vector<PacedByte> implied = BurnPacing(text, 0, &acks);
  const std::vector<PacedByte> one_poll = BurnPacing(text, 1, nullptr);
  const TempDir dir("eeprom");
  CopyDemo(config, dir);
  const std::string log = dir.path + "/line.log";
  const std::string dump = dir.path + "/eeprom.bin";
  WriteFile(dir.path + "/eep4k.hex", text);
  {
    SimProcess sim;
    if (!sim.Start(config.sim, {"--log", log, "--dump-eeprom", dump})) {
      return Failed(result, "gantrybox-sim did not start");
    }
    auto program = StartTolvane(config, sim.path(), dir.path);
    if (program == nullptr) return Failed(result, "tolvane did not start");
    program->WaitQuiet(1000, kStartPatienceMs);
    program->Send(kAltF3);
    if (!program->WaitForText("Type EEPROM filename", 5000)) {
      return Failed(result, "no file-name prompt");
    }
    program->Send("eep4k\r");
    bool failed_ack = false;
    program->PumpUntil(
        [&] {
          const std::string screen = program->ScreenText();
          failed_ack = screen.find("Handshake failed") != std::string::npos;
          return failed_ack || screen.find("burn done") != std::string::npos;
        },
        180000);
    if (failed_ack) {
      program->Send("\x1b");
      return Failed(result, "an acknowledgement did not come");
    }
    program->WaitQuiet(500, 5000);
    program->Stop(kAltQ, 3000);
    sim.Stop();
  }
  const std::vector<LogByte> in = BytesToBoard(log);
  const std::string eeprom = ReadFile(dump);

  std::string line;
  for (const LogByte& b : in) line += static_cast<char>(b.byte);
  std::string want;
  for (const PacedByte& b : implied) want += static_cast<char>(b.byte);
  const size_t first = line.find(want);
  if (first == std::string::npos) return Failed(result, "the burn is not on the line whole");
  if (eeprom.size() < data.size() ||
      !std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(eeprom.data()))) {
    return Failed(result, "the EEPROM does not hold the image");
  }
  const double elapsed =
      static_cast<double>(in[first + want.size() - 1].ms) - static_cast<double>(in[first].ms);
  const double pauses = implied.back().earliest_ms;
  const double floor = one_poll.back().earliest_ms;
  Say(Format("%zu characters, %zu acknowledgements awaited; the EEPROM holds the image",
             text.size(), acks));
  Say(Format("'e' to last byte: %.0f ms; pauses alone %.0f ms -> ratio %.4f", elapsed, pauses,
             elapsed / pauses));
  Say(Format("with one empty 1 ms poll per acknowledgement (%.0f ms) -> ratio %.4f", floor,
             elapsed / floor));
  Say(Format("mean cost of an acknowledgement wait: %.3f ms",
             (elapsed - pauses) / static_cast<double>(acks)));
  // A '+' cannot be back when the wait first looks, right after its byte went out: every wait
  // costs at least one empty 1 ms poll, which is part of the time the waits imply.
  result.ratio = elapsed / floor;
  result.met = result.ratio <= 1.05;
  result.figure = Format("%.0f ms (%.4f of the pauses alone)", elapsed, elapsed / pauses);
  result.ran = true;
  return result;
}

// ---- Driver.

void Usage() {
  std::fprintf(stderr,
               "usage: tolvane_bench [--idle-s S] [--flood-mb MB] [--stream-s S] [--keys N] "
               "[--picocom PATH]\n"
               "                     [idle|throughput|latency|download|loader|eeprom ...]\n");
}

void SayMachine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model;
  for (std::string text; std::getline(cpuinfo, text);) {
    if (text.rfind("model name", 0) == 0) {
      model = text.substr(text.find(':') + 2);
      break;
    }
  }
  utsname host{};
  uname(&host);
  std::printf("machine: %ld cores online, %s, Linux %s; %s build\n", sysconf(_SC_NPROCESSORS_ONLN),
              model.c_str(), host.release, BUILD_TYPE);
  if (std::string(BUILD_TYPE) != "Release") {
    std::printf("note: the figures in bench/README.md come from a Release build\n");
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Config config;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--idle-s" && has_value) {
      config.idle_s = std::atof(argv[++i]);
    } else if (arg == "--flood-mb" && has_value) {
      config.flood_mb = std::atof(argv[++i]);
    } else if (arg == "--stream-s" && has_value) {
      config.stream_s = std::atof(argv[++i]);
    } else if (arg == "--keys" && has_value) {
      config.keys = std::atoi(argv[++i]);
    } else if (arg == "--picocom" && has_value) {
      config.picocom = argv[++i];
    } else if (arg.rfind("-", 0) == 0) {
      Usage();
      return 2;
    } else {
      names.push_back(arg);
    }
  }
  struct Entry {
    const char* name;
    Result (*run)(const Config&);
  };
  static constexpr Entry kBenchmarks[] = {
      {"idle", Idle},         {"throughput", Throughput}, {"latency", Latency},
      {"download", Download}, {"loader", Loader},         {"eeprom", Eeprom},
  };
  for (const std::string& name : names) {
    if (std::none_of(std::begin(kBenchmarks), std::end(kBenchmarks),
                     [&](const Entry& e) { return name == e.name; })) {
      Usage();
      return 2;
    }
  }
  SayMachine();
  std::vector<Result> results;
  int number = 0;
  for (const Entry& entry : kBenchmarks) {
    ++number;
    if (!names.empty() && std::find(names.begin(), names.end(), entry.name) == names.end()) {
      continue;
    }
    std::printf("[%d] %s\n", number, entry.name);
    std::fflush(stdout);
    results.push_back(entry.run(config));
  }
  std::printf("\n%-22s %-44s %-8s %s\n", "benchmark", "figure", "ratio", "goal");
  int status = 0;
  for (const Result& r : results) {
    std::printf("%-22s %-44s %-8s %s: %s\n", r.name.c_str(), r.figure.c_str(),
                r.ran ? Format("%.3f", r.ratio).c_str() : "-", r.goal.c_str(),
                !r.ran ? "NOT RUN" : (r.met ? "met" : "MISSED"));
    if (!r.ran) {
      status = 2;
    } else if (!r.met && status == 0) {
      status = 1;
    }
  }
  return status;
}
