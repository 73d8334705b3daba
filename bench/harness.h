// Building blocks of the benchmarks on top of the test-support library: the run's settings and
// results, tolvane started in its terminal, both ends of a line served at once, the simulator's
// log, bare pauses and percentiles.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/cpu_time.h"
#include "support/files.h"
#include "support/intel_hex.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"
#include "support/terminal_session.h"
#include "support/wine_prefix.h"
#include "support/xterm_child.h"

namespace bench {

using namespace xterm;  // the keys
using support::NowMs;
using support::ProcessCpuMs;
using support::ProcessSwitches;
using support::TempDir;
// A program in its own pseudo-terminal, as a user's xterm would run it.
using Program = support::TerminalSession;
// A pseudo-terminal that stands in for a serial port: the program under test opens its path, the
// benchmark reads and writes the master; nothing on it ever waits.
class SerialPair : public support::PtyPair {
 public:
  SerialPair() : support::PtyPair(true) {}
};

// One character on a line of 8N1 at 9600 baud: ten bit times.
inline constexpr double kByteMs9600 = 10.0 * 1000.0 / 9600.0;
inline constexpr int kStartPatienceMs = 15000;
// The first screen under wine: a wineserver whose services have not started yet takes a second or
// more before the program runs.
inline constexpr int kWineStartPatienceMs = 30000;
inline constexpr char kHelpEnd[] = "Press any key to continue...";
// A megabyte here is 10^6 bytes.
inline constexpr double kMB = 1e6;

struct Config {
  std::string tolvane = TOLVANE_BIN;
  std::string sim = SIM_BIN;
  std::string demo = DEMO_DIR;
  std::string picocom = "picocom";
  std::string slow_drain = SLOW_DRAIN_LIB;
  double idle_s = 10;
  double flood_mb = 32;
  double stream_s = 10;
  int keys = 300;
  // The drain times of the serial stand-in, in ms, and whether they run one after the other
  // rather than side by side.
  std::vector<double> drain_ms = {0, 1, 4};
  bool drain_one_at_a_time = false;
  // The Windows build, and the wine that runs it, for the benchmarks that also run under wine.
  std::string windows_exe;
  std::string wine = WINE_BIN;
  std::string wineserver = WINESERVER_BIN;
  // Set for a run under wine: tolvane is then `wine windows_exe` in this prefix, with its COM
  // links pointed at the benchmark's device.
  const wine::Prefix* wine_prefix = nullptr;
};

// Variables set in tolvane's environment on top of the benchmark's own.
using Env = std::vector<std::pair<std::string, std::string>>;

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

// The benchmarks, one file each.
Result Idle(const Config& config);
Result Throughput(const Config& config);
Result Latency(const Config& config);
Result Download(const Config& config);
Result Loader(const Config& config);
Result Eeprom(const Config& config);
Result Drain(const Config& config);
Result Network(const Config& config);
Result Panes(const Config& config);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The program `name` as found on PATH (or `name` itself when it names a path); "" when there is
// none.
std::string FindInPath(const std::string& name);
// One indented line of a benchmark's report.
void Say(const std::string& line);
// Says why the benchmark could not finish and marks its result so.
Result Failed(Result result, const std::string& why);

// The demo firmware in `dir`, where tolvane runs (it also writes btl.log there).
void CopyDemo(const Config& config, const TempDir& dir);

// Starts tolvane on the serial device `device` in directory `cwd`, with `env` added to its
// environment and `args` after the program's name, in a terminal of `rows` rows, and takes it past
// its help screen; null with a message when it does not get there. Under wine (a config with a
// prefix) the prefix's COM1 and COM2 name `device`, as TOLVANE_COM1 and TOLVANE_COM2 do for the
// Linux build.
std::unique_ptr<Program> StartTolvane(const Config& config, const std::string& device,
                                      const std::string& cwd, const Env& env = {},
                                      const std::vector<std::string>& args = {}, int rows = 25);
// tolvane on a plain line the benchmark holds, past its help screen and its opening command.
std::unique_ptr<Program> StartOnLine(const Config& config, const SerialPair& line,
                                     const std::string& cwd, const Env& env = {},
                                     const std::vector<std::string>& args = {}, int rows = 25);

// Waits up to `timeout_ms` for the end of a burn on the screen ("burn done"); a missed
// acknowledgement ("Handshake failed") is answered with Esc and reported. Empty otherwise: what a
// burn cut short by the time left on the line is found by the checks of the EEPROM that follow.
std::string AwaitBurnEnd(Program& program, int timeout_ms);
// Waits up to 30 s for the end of a bootstrap on the screen. Empty when it ended well, otherwise
// why not.
std::string AwaitBootstrapEnd(Program& program);

// Bytes seen on a serial line's far end, each with the time it was read.
struct Wire {
  std::string bytes;
  std::vector<double> times;
};
// One round of serving both ends: the program's terminal and the line. Waits up to `timeout_ms`.
void PumpBoth(Program& program, const SerialPair& line, Wire& wire, int timeout_ms);
// Serves both ends until `count` bytes have crossed the line (or `timeout_ms` passed, or the
// program ended), then lets the screen settle and quits the program with Alt+Q.
Wire CollectThenQuit(Program& program, const SerialPair& line, size_t count, int timeout_ms);

// gantrybox-sim as the benchmarks start it; Device() is empty when it did not start.
class Sim : public support::SimProcess {
 public:
  Sim(const Config& config, const std::vector<std::string>& args)
      : support::SimProcess(config.sim, args, 5000) {}
};

// One line of a gantrybox-sim log: when (ms from the simulator's start), which way, which byte.
struct LogByte {
  uint64_t ms;
  bool to_board;
  uint8_t byte;
};
std::vector<LogByte> ReadSimLog(const std::string& path);
// The bytes of the simulator's log that went to the board, in order.
std::vector<LogByte> BytesToBoard(const std::string& path);

// What a bare pause of `ms` costs on this machine: the mean length of `count` absolute-deadline
// sleeps, each deadline taken from that pause's own start, with 1 ns timer slack (the way the
// program pauses).
double BarePauseMs(unsigned ms, int count);

// The time for one byte to go through a pseudo-terminal and be answered at once by a thread on
// the far side, over `count` trips with `quiet_ms` of quiet before each: the least an
// acknowledgement from a board that answers at once costs. A trip after a longer quiet takes
// longer on a virtual machine (its processors sleep deeper), so the quiet is that of the
// acknowledgements measured against it.
struct RoundTrips {
  double median = 0;
  double mean = 0;
};
RoundTrips MeasureRoundTrips(int count, unsigned quiet_ms);
// The median of `count` trips with 1 ms of quiet before each.
double RoundTripMs(int count);

// Percentile `p` (0..1) of `values` (sorted in place).
double Percentile(std::vector<double>& values, double p);

}  // namespace bench
