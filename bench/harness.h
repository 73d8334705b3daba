// Building blocks of the benchmarks: programs in pseudo-terminals, serial line pairs, the board
// simulator as a process, CPU clocks, HEX files and the pacing the transfers must keep.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/xterm_child.h"

struct VTerm;
struct VTermScreen;

namespace bench {

using namespace xterm;  // the keys

// One character on a line of 8N1 at 9600 baud: ten bit times.
inline constexpr double kByteMs9600 = 10.0 * 1000.0 / 9600.0;

// Monotonic time in milliseconds, with microsecond resolution.
double NowMs();
// CPU time (user + system, every thread) a process has used so far, in milliseconds; -1 when it
// cannot be read.
double ProcessCpuMs(pid_t pid);
// Context switches of every thread of a process so far: each is a wake-up or a preemption.
uint64_t ProcessSwitches(pid_t pid);
// Writes all of `data` to a descriptor that may be non-blocking.
bool WriteAll(int fd, const void* data, size_t n);
// A fresh directory under $TMPDIR (or /tmp), removed by RemoveTree.
std::string MakeTempDir(const char* tag);
void RemoveTree(const std::string& path);
bool WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool CopyFile(const std::string& from, const std::string& to);

// A program in its own pseudo-terminal, as a user's xterm would run it. Its output is either
// kept on a libvterm screen (which also answers the terminal queries an xterm answers) or only
// drained and counted.
class PtyProgram {
 public:
  struct Options {
    std::vector<std::string> argv;                         // argv[0] is a path
    std::vector<std::pair<std::string, std::string>> env;  // on top of TERM=xterm-256color
    std::string cwd;
    int rows = 25;
    int cols = 80;
  };

  explicit PtyProgram(Options options);
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  int fd() const { return master_; }

  // With the screen off, output is read and thrown away as fast as it comes.
  void SetScreen(bool on) { screen_on_ = on; }
  void Send(std::string_view keys) { WriteAll(master_, keys.data(), keys.size()); }
  // Reads whatever output is there without waiting; returns the number of bytes.
  size_t Drain();
  // Waits up to `timeout_ms` for output, then drains it.
  size_t Pump(int timeout_ms);
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms);
  // Waits until some row of the screen contains `text`.
  bool WaitForText(std::string_view text, int timeout_ms);
  // Waits until the program has written nothing for `quiet_ms`.
  bool WaitQuiet(int quiet_ms, int timeout_ms);
  std::string ScreenText() const;
  uint64_t output_bytes() const { return output_bytes_; }
  double last_output_ms() const { return last_output_ms_; }

  // True once the program has ended (its status is then in `status`).
  bool Exited();
  int status() const { return status_; }
  // Sends `quit_keys` and waits for the end; then SIGTERM, then SIGKILL. Returns whether it ended
  // on the keys alone.
  bool Stop(std::string_view quit_keys, int timeout_ms);

 private:
  static void OnVtermOutput(const char* s, size_t len, void* user);

  Options options_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  bool screen_on_ = true;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string replies_;
  uint64_t output_bytes_ = 0;
  double last_output_ms_ = 0;
};

// A pseudo-terminal that stands in for a serial port: the program under test opens `path()`,
// the benchmark reads and writes the other end. A descriptor of its own on the program's side
// keeps the line alive and lets the benchmark see what the program has not read yet.
class SerialPair {
 public:
  SerialPair();
  ~SerialPair();
  SerialPair(const SerialPair&) = delete;
  SerialPair& operator=(const SerialPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // True once the program has put the line into raw mode.
  bool Raw() const;
  // Bytes written to the line that the program has not read yet.
  size_t Unread() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// gantrybox-sim as a separate process, serving its pseudo-terminal until stopped.
class SimProcess {
 public:
  SimProcess() = default;
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts the simulator with `args` and reads the path of its terminal; false on failure.
  bool Start(const std::string& binary, const std::vector<std::string>& args);
  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }
  // SIGTERM and wait: the simulator writes its log and dumps on the way out.
  bool Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string path_;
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

// Intel HEX text with line-feed line ends: one data record per entry of `record_sizes`, at
// consecutive addresses from 0, then the end-of-file record. The data bytes are returned in
// `data` when it is not null.
std::string MakeHex(const std::vector<size_t>& record_sizes, uint32_t seed,
                    std::vector<uint8_t>* data);

// What a HEX download puts on the line and the least time each byte can go out, from the
// pacing rules: 100 ms after the command line, 1 ms after every character of the file and 1 ms
// more after each ':'.
struct PacedByte {
  uint8_t byte;
  double earliest_ms;  // from the first byte of the command line
};
std::vector<PacedByte> DownloadPacing(std::string_view file_text, uint8_t marker);

// What an EEPROM burn puts on the line and the least time each byte can go out: 10 ms after the
// command line, 10 ms before every ':', 5 ms after each odd-count character, and `ack_ms` for
// every acknowledgement awaited after an even-count one.
std::vector<PacedByte> BurnPacing(std::string_view file_text, double ack_ms, size_t* acks);

// What a bare pause of `ms` costs on this machine: the mean length of `count` absolute-deadline
// sleeps, each deadline taken from that pause's own start, with 1 ns timer slack (the way the
// program pauses).
double BarePauseMs(unsigned ms, int count);

// Percentile `p` (0..1) of `values` (sorted in place).
double Percentile(std::vector<double>& values, double p);

}  // namespace bench
