// A program run in a pseudo-terminal whose screen is kept by libvterm, as a user's terminal would.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xterm_child.h"

struct VTerm;
struct VTermScreen;

namespace e2e {

using namespace xterm;  // the keys

// Left Alt pressed and released, as a terminal with the kitty keyboard protocol reports it.
inline constexpr char kKittyAltPress[] = "\x1b[57443;3u";
inline constexpr char kKittyAltRelease[] = "\x1b[57443;3:3u";

// How long a wait for the program may take before the test gives up.
inline constexpr int kPatienceMs = 10000;

struct SessionOptions {
  int rows = 25;
  int cols = 80;
  std::vector<std::string> argv;                         // the command, argv[0] a path
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the test's own
  std::string cwd;                                       // empty: the test's own
  bool kitty = false;       // answer the kitty keyboard protocol query, as kitty or foot do
  bool truecolor = false;   // COLORTERM=truecolor
  std::string stdout_path;  // when set, the program's standard output goes to this file
  std::string stderr_path;  // when set, its standard error goes to this file
};

// One colour of a cell as text: "idx:N", "rgb:RRGGBB" or "default", so that a failed comparison
// says what the terminal shows.
struct CellColors {
  std::string fg;
  std::string bg;
};

class Session {
 public:
  explicit Session(SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Writes bytes to the terminal as typed keys.
  void Send(std::string_view keys);

  // Closes the terminal, as a user closing its window does: the program's side hangs up.
  void CloseTerminal();

  // Changes the terminal's size, as a user dragging the window's border does.
  void Resize(int rows, int cols);

  // Serves the terminal (reads the program's output, answers its queries) until `done` holds or
  // `timeout_ms` passes; returns whether it held.
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms = kPatienceMs);
  // Serves the terminal for `ms` milliseconds.
  void Pump(int ms);

  // Waits until row `row` (1-based) contains `text`, or any row when `row` is 0.
  bool WaitForText(int row, std::string_view text, int timeout_ms = kPatienceMs);

  // The screen as libvterm shows it: one row's text (UTF-8, `cols` cells, blanks as spaces),
  // every row joined by '\n', one cell's colours (row and column 1-based).
  std::string Row(int row) const;
  std::string Screen() const;
  CellColors Colors(int row, int col) const;
  // Position (1-based column) of `text` in `row`, or 0.
  int Column(int row, std::string_view text) const;
  // Whether the alternate screen is shown now.
  bool AltScreen() const { return alt_screen_; }

  // Every byte the program wrote to the terminal.
  const std::string& Output() const { return output_; }

  // The process named `program_name` (as /proc shows it): the child, or a child of the child
  // when the simulator started the program; -1 when none appears.
  pid_t ProgramPid(const std::string& program_name);

  // Waits for the child to end; returns false on timeout. Then `ExitStatus` is its waitpid status.
  bool WaitExit(int timeout_ms = kPatienceMs);
  int ExitStatus() const { return status_; }

  // The terminal's modes before the program started, and now.
  const termios& TermiosBefore() const { return termios_before_; }
  termios TermiosNow() const;

 private:
  void ReadAvailable(int wait_ms);
  void Feed(const char* data, size_t n);
  void CheckExit();
  static void OnVtermOutput(const char* s, size_t len, void* user);

  SessionOptions options_;
  int master_ = -1;
  int slave_ = -1;  // kept open so that the last output can be read after the program ends
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  termios termios_before_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string output_;
  std::string replies_;  // libvterm's answers, written back after each chunk
  bool alt_screen_ = false;
};

// gantrybox-sim on its own, for a program started separately: the device it serves is named by
// the line it prints. Stopped with SIGTERM when the object goes.
class BackgroundSim {
 public:
  explicit BackgroundSim(const std::vector<std::string>& options = {});
  ~BackgroundSim();
  BackgroundSim(const BackgroundSim&) = delete;
  BackgroundSim& operator=(const BackgroundSim&) = delete;
  const std::string& Device() const { return device_; }
  // Ends it with SIGTERM; true when it ended with status 0 (its dumps are then written).
  bool Stop();

 private:
  pid_t pid_ = -1;
  std::string device_;
};

// A fresh directory for one test, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Copies a file of the demo firmware into the directory.
  void CopyDemo(std::string_view name) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view contents);

// The data bytes of an Intel HEX text by address (extended segment and extended linear address
// records taken into account); throws on a malformed record or a wrong checksum.
std::map<uint32_t, uint8_t> HexData(std::string_view hex);
// `size` bytes of 0xFF with `data` laid in, each address reduced modulo `size`.
std::vector<uint8_t> Image(const std::map<uint32_t, uint8_t>& data, size_t size);

// Sums of user and system CPU time of a process, in clock ticks.
long CpuTicks(pid_t pid);

}  // namespace e2e
