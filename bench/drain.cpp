// Benchmark 7, slow drains: the download, the EEPROM burn and the loader images through a serial
// stand-in whose drain takes 0, 1 and 4 ms, each against the floor its pauses and the line give;
// with no drain in the transfers, a guard that none comes back.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace bench {
namespace {

constexpr double kGoal = 1.03;

// Held while a run starts its programs and gives its first keys, so that runs side by side never
// fork while another is still setting up its descriptors, and only the commands themselves
// overlap.
std::mutex starting;

// The floor from the bytes of one command: the pause the program must make after each byte
// before the next one (0 for bytes sent back to back; for the burn the awaited acknowledgement
// counted in), laid on a 9600-baud 8N1 transmitter with a holding register and a shift register.
// A byte enters the holding register when it is handed over, but not before the byte ahead of
// it has moved on to the shift register; it moves on when the line is free, and its stop bit ends
// ten bit times later. A pause counts from its byte's entry. `entry` and `end` give each byte's
// earliest entry and earliest stop-bit end, from the first byte's entry.
struct LineFloor {
  std::vector<double> entry;
  std::vector<double> end;
};

LineFloor EarliestOnLine(const std::vector<double>& pause_after) {
  LineFloor floor;
  double shift = 0;  // when the byte before moved on to the shift register
  double free = 0;   // when the line finished the byte before
  for (size_t i = 0; i < pause_after.size(); ++i) {
    const double handed = i == 0 ? 0 : floor.entry[i - 1] + pause_after[i - 1];
    const double entry = i == 0 ? 0 : std::max(handed, shift);
    shift = std::max(entry, free);
    free = shift + kByteMs9600;
    floor.entry.push_back(entry);
    floor.end.push_back(free);
  }
  return floor;
}

// The pauses of a plan from its earliest times: the step from each byte's time to the next.
std::vector<double> PausesOf(const std::vector<support::TimedByte>& bytes) {
  std::vector<double> pauses;
  for (size_t i = 0; i < bytes.size(); ++i) {
    pauses.push_back(i + 1 < bytes.size() ? static_cast<double>(bytes[i + 1].at_ms - bytes[i].at_ms)
                                          : 0.0);
  }
  return pauses;
}

// What one run of one command found.
struct Outcome {
  bool ok = false;
  std::string why;     // when not ok
  double elapsed = 0;  // ms, first to last byte as measured
  double floor = 0;    // ms, the same span at the earliest
  double slack = 0;    // ms the measuring may show below the floor (its resolution)
  std::string note;    // shown beside the figures
  uint64_t slow_drains = 0;
  double slept_ms = 0;
};

Outcome Fail(const std::string& why) {
  Outcome outcome;
  outcome.why = why;
  return outcome;
}

// The stand-in for tolvane on `device` with drains of `drain_ms`; it counts into `counts`.
Env StandIn(const Config& config, const std::string& device, double drain_ms,
            const std::string& counts) {
  return {{"LD_PRELOAD", config.slow_drain},
          {"SLOW_DRAIN_DEVICE", device},
          {"SLOW_DRAIN_MS", Format("%g", drain_ms)},
          {"SLOW_DRAIN_COUNTS", counts}};
}

void ReadCounts(const std::string& path, Outcome& outcome) {
  const std::string counts = support::ReadFile(path);
  uint64_t values[3] = {0, 0, 0};
  if (counts.size() >= sizeof values)
    std::copy_n(counts.data(), sizeof values, reinterpret_cast<char*>(values));
  outcome.slow_drains = values[1];
  outcome.slept_ms = static_cast<double>(values[2]) / 1000.0;
}

// The bytes of `in` as text.
std::string Text(const std::vector<LogByte>& in) {
  std::string text;
  for (const LogByte& b : in) text += static_cast<char>(b.byte);
  return text;
}

// F4 with the 20,000-character file on a plain line; times where the bytes arrive.
Outcome DownloadRun(const Config& config, double drain_ms, const std::string& file) {
  const support::LinePlan plan = support::DownloadLine(file, '=');
  SerialPair line;
  const TempDir dir("drain-download");
  CopyDemo(config, dir);
  support::WriteFile(dir.Path() + "/bench20k.hex", file);
  const std::string counts = dir.Path() + "/drains";
  Outcome outcome;
  {
    std::unique_lock<std::mutex> start(starting);
    auto program =
        StartOnLine(config, line, dir.Path(), StandIn(config, line.path(), drain_ms, counts));
    if (program == nullptr) return Fail("tolvane did not start");
    program->Send(kF4);
    if (!program->WaitForText(0, "Type filename", 5000)) {
      return Fail("no file-name prompt; the screen was:\n" + program->Screen());
    }
    program->Send("bench20k\r");
    start.unlock();
    const Wire wire = CollectThenQuit(*program, line, plan.bytes.size(), 150000);
    if (wire.bytes != plan.Text()) {
      return Fail(
          Format("the line carried %zu bytes, %zu expected", wire.bytes.size(), plan.bytes.size()));
    }
    outcome.elapsed = wire.times.back() - wire.times.front();
  }
  outcome.floor = EarliestOnLine(PausesOf(plan.bytes)).entry.back();
  outcome.slack = 0.1;
  ReadCounts(counts, outcome);
  outcome.ok = true;
  return outcome;
}

// Alt+F3 with the 4 KB image against the simulator's monitor, which answers at once; times from
// the simulator's log (whole ms). `round_trip_ms` is what one acknowledgement costs at least.
Outcome BurnRun(const Config& config, double drain_ms, const std::string& file,
                const std::vector<uint8_t>& data, double round_trip_ms) {
  const support::LinePlan plan = support::BurnLine(file, 0);
  const TempDir dir("drain-eeprom");
  CopyDemo(config, dir);
  const std::string log = dir.Path() + "/line.log";
  const std::string dump = dir.Path() + "/eeprom.bin";
  const std::string counts = dir.Path() + "/drains";
  support::WriteFile(dir.Path() + "/eep4k.hex", file);
  {
    std::unique_lock<std::mutex> start(starting);
    Sim sim(config, {"--log", log, "--dump-eeprom", dump});
    if (sim.Device().empty()) return Fail("gantrybox-sim did not start");
    auto program = StartTolvane(config, sim.Device(), dir.Path(),
                                StandIn(config, sim.Device(), drain_ms, counts));
    if (program == nullptr) return Fail("tolvane did not start");
    program->WaitQuiet(1000, kStartPatienceMs);
    program->Send(kAltF3);
    if (!program->WaitForText(0, "Type EEPROM filename", 5000)) return Fail("no file-name prompt");
    program->Send("eep4k\r");
    start.unlock();
    if (const std::string why = AwaitBurnEnd(*program, 240000); !why.empty()) {
      return Fail(why);
    }
    program->WaitQuiet(500, 5000);
    program->Stop(kAltQ, 3000);
    sim.Terminate();
  }
  const std::vector<LogByte> in = BytesToBoard(log);
  const std::string eeprom = support::ReadFile(dump);
  const size_t first = Text(in).find(plan.Text());
  if (first == std::string::npos) return Fail("the burn is not on the line whole");
  if (eeprom.size() < data.size() ||
      !std::equal(data.begin(), data.end(), reinterpret_cast<const uint8_t*>(eeprom.data()))) {
    return Fail("the EEPROM does not hold the image");
  }
  Outcome outcome;
  const size_t last = first + plan.bytes.size() - 1;
  outcome.elapsed = static_cast<double>(in[last].ms) - static_cast<double>(in[first].ms);
  // The pauses, and a round trip where the plan with 1 ms acknowledgements is 1 ms longer.
  std::vector<double> pauses = PausesOf(plan.bytes);
  const std::vector<double> with_acks = PausesOf(support::BurnLine(file, 1).bytes);
  for (size_t i = 0; i < pauses.size(); ++i) {
    if (with_acks[i] > pauses[i]) pauses[i] += round_trip_ms;
  }
  outcome.floor = EarliestOnLine(pauses).entry.back();
  outcome.slack = 2;
  ReadCounts(counts, outcome);
  outcome.ok = true;
  return outcome;
}

// F2 against the simulator at line speed; times from the simulator's log, where each byte stands
// at the end of its stop bit (whole ms). From the 0x00 to the first byte after the last pause.
Outcome LoaderRun(const Config& config, double drain_ms) {
  const TempDir dir("drain-loader");
  CopyDemo(config, dir);
  const std::string log = dir.Path() + "/line.log";
  const std::string counts = dir.Path() + "/drains";
  const std::string tinyld = support::ReadFile(dir.Path() + "/tinyld.bin");
  const std::string pebblegx = support::ReadFile(dir.Path() + "/pebblegx.bin");
  if (tinyld.empty() || pebblegx.empty()) return Fail("no demo firmware in " + config.demo);
  {
    std::unique_lock<std::mutex> start(starting);
    Sim sim(config, {"--real-speed", "--log", log});
    if (sim.Device().empty()) return Fail("gantrybox-sim did not start");
    auto program = StartTolvane(config, sim.Device(), dir.Path(),
                                StandIn(config, sim.Device(), drain_ms, counts));
    if (program == nullptr) return Fail("tolvane did not start");
    program->WaitQuiet(1000, 30000);
    program->Send(kF2);
    if (!program->WaitForText(0, "Then Press Any Key", 5000)) return Fail("no reset prompt");
    program->Send(" ");
    start.unlock();
    if (const std::string why = AwaitBootstrapEnd(*program); !why.empty()) {
      return Fail(why);
    }
    program->WaitQuiet(500, 5000);
    program->Stop(kAltQ, 3000);
    sim.Terminate();
  }
  // The 0x00, the images back to back, 0x0A, then the command line "\r\n" and its CR.
  const std::string sent = std::string(1, '\0') + tinyld + pebblegx + "\n\r";
  std::vector<double> pauses(sent.size(), 0.0);
  pauses[0] = 100;
  pauses[tinyld.size()] = 100;
  pauses[tinyld.size() + pebblegx.size()] = 10;
  pauses[tinyld.size() + pebblegx.size() + 1] = 500;
  const std::vector<LogByte> in = BytesToBoard(log);
  const size_t first = Text(in).find(sent);
  if (first == std::string::npos) return Fail("the images are not on the line whole");
  const auto ms = [&](size_t i) { return static_cast<double>(in[first + i].ms); };
  Outcome outcome;
  outcome.elapsed = ms(sent.size() - 1) - ms(0);
  const LineFloor floor = EarliestOnLine(pauses);
  outcome.floor = floor.end.back() - floor.end.front();
  outcome.slack = 2;
  const double gap = ms(tinyld.size() + 1) - kByteMs9600 - ms(tinyld.size());
  outcome.note = Format("quiet line between the images %.0f ms (at the earliest %.1f)", gap,
                        floor.end[tinyld.size() + 1] - kByteMs9600 - floor.end[tinyld.size()]);
  ReadCounts(counts, outcome);
  outcome.ok = true;
  return outcome;
}

// Runs `run` for every drain time, side by side or one after the other.
std::vector<Outcome> ForEachDrain(const Config& config, const std::function<Outcome(double)>& run) {
  std::vector<Outcome> outcomes(config.drain_ms.size());
  const auto one = [&](size_t i) {
    try {
      outcomes[i] = run(config.drain_ms[i]);
    } catch (const std::exception& error) {
      outcomes[i] = Fail(error.what());
    }
  };
  if (config.drain_one_at_a_time) {
    for (size_t i = 0; i < outcomes.size(); ++i) one(i);
    return outcomes;
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outcomes.size(); ++i) threads.emplace_back(one, i);
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

}  // namespace

Result Drain(const Config& config) {
  Result result{"slow drains", "",   "at most 1.03 of the floor at every drain time", 0,
                false,         false};
  if (config.drain_ms.empty()) return Failed(result, "no drain times");
  if (access(config.slow_drain.c_str(), R_OK) != 0) {
    return Failed(result, "no serial stand-in at " + config.slow_drain);
  }
  // 453 records of 16 data bytes, one of 22 and the end record: 20,000 characters.
  std::vector<size_t> records(453, 16);
  records.push_back(22);
  const std::string download = support::MakeHex(records, 20000);
  std::vector<uint8_t> image;
  const std::string burn = support::MakeHex(std::vector<size_t>(256, 16), 4096, &image);
  const double round_trip = RoundTripMs(500);
  const double bare = BarePauseMs(1, 1000);
  std::string drains;
  for (double ms : config.drain_ms) drains += (drains.empty() ? "" : " / ") + Format("%g", ms);
  Say(
      Format("drains of %s ms %s; a pseudo-terminal round trip %.3f ms (median), a bare 1 ms "
             "pause %.4f ms",
             drains.c_str(), config.drain_one_at_a_time ? "one after the other" : "side by side",
             round_trip, bare));

  struct Row {
    const char* name;
    std::vector<Outcome> outcomes;
  };
  std::vector<Row> rows;
  Say("F4 download, 20,000 characters, plain line ...");
  rows.push_back({"F4 download 20,000", ForEachDrain(config, [&](double ms) {
                    return DownloadRun(config, ms, download);
                  })});
  Say("Alt+F3 burn, 4 KB image ...");
  rows.push_back({"Alt+F3 burn 4 KB", ForEachDrain(config, [&](double ms) {
                    return BurnRun(config, ms, burn, image, round_trip);
                  })});
  Say("F2 loader images at 9600 ...");
  rows.push_back(
      {"F2 loader images", ForEachDrain(config, [&](double ms) { return LoaderRun(config, ms); })});

  std::string head = Format("%-20s", "drain");
  for (double ms : config.drain_ms) head += Format(" %20s", Format("%g ms", ms).c_str());
  Say(head);
  bool all_met = true;
  bool all_ran = true;
  double worst = 0;
  std::string worst_at;
  std::string below;
  for (const Row& row : rows) {
    std::string ratios = Format("%-20s", row.name);
    std::string times = Format("%-20s", "  ms, floor ms");
    std::string slept = Format("%-20s", "  drains that slept");
    for (size_t i = 0; i < row.outcomes.size(); ++i) {
      const Outcome& o = row.outcomes[i];
      if (!o.ok) {
        all_ran = false;
        ratios += Format(" %20s", "failed");
        times += Format(" %20s", "-");
        slept += Format(" %20s", "-");
        continue;
      }
      const double ratio = o.elapsed / o.floor;
      const bool under = o.elapsed < o.floor - o.slack;
      const bool met = ratio <= kGoal && !under;
      all_met = all_met && met;
      ratios += Format(" %20s",
                       Format("%.3f%s", ratio, met ? "" : (under ? " BELOW" : " MISSED")).c_str());
      times += Format(" %20s", Format("%.0f / %.0f", o.elapsed, o.floor).c_str());
      slept += Format(" %20s", Format("%llu, %.0f ms",
                                      static_cast<unsigned long long>(o.slow_drains), o.slept_ms)
                                   .c_str());
      if (ratio > worst) {
        worst = ratio;
        worst_at = Format("%s at %g ms", row.name, config.drain_ms[i]);
      }
      if (under && below.empty()) {
        below = Format("; %s at %g ms below its floor (%.3f)", row.name, config.drain_ms[i], ratio);
      }
    }
    Say(ratios);
    Say(times);
    Say(slept);
  }
  for (const Row& row : rows) {
    for (size_t i = 0; i < row.outcomes.size(); ++i) {
      const Outcome& o = row.outcomes[i];
      if (!o.ok) Say(Format("%s at %g ms FAILED: ", row.name, config.drain_ms[i]) + o.why);
      if (o.ok && !o.note.empty()) {
        Say(Format("%s at %g ms: %s", row.name, config.drain_ms[i], o.note.c_str()));
      }
    }
  }
  // tolvane paces by the clock and never drains the serial device while it sends, so with no
  // drain that slept the drain times cannot show in the figures: what is left is a guard.
  uint64_t slept = 0;
  for (const Row& row : rows) {
    for (const Outcome& o : row.outcomes) slept += o.ok ? o.slow_drains : 0;
  }
  if (slept == 0) {
    Say("no drain slept: tolvane drained the serial device nowhere in these transfers, so the "
        "drain times do not reach the figures; this guards against a drain coming back into the "
        "transfer path (each would stretch the ratios by its drain time) rather than measuring "
        "a real adapter");
  } else {
    Say(
        Format("%llu drains slept during the transfers: each made tolvane wait for the "
               "stand-in's drain time, as a real adapter would",
               static_cast<unsigned long long>(slept)));
  }
  if (!all_ran) return Failed(result, "a run did not finish");
  result.ratio = worst;
  result.met = all_met;
  result.figure = Format("worst %s%s", worst_at.c_str(), below.c_str());
  result.ran = true;
  return result;
}

}  // namespace bench
