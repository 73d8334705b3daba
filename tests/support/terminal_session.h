// A program run in a pseudo-terminal whose screen is kept by libvterm, as a user's xterm would
// run it: the end-to-end tests read its screen, the benchmarks also just drain and count its
// output.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace support {

// How long a wait for the program may take before the caller gives up.
inline constexpr int kPatienceMs = 10000;

struct SessionOptions {
  int rows = 25;
  int cols = 80;
  std::vector<std::string> argv;                         // the command, argv[0] a path
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the caller's own
  std::string cwd;                                       // empty: the caller's own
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

class TerminalSession {
 public:
  // Starts the program; throws when no pseudo-terminal or process can be made.
  explicit TerminalSession(SessionOptions options);
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  pid_t pid() const { return pid_; }
  // The terminal's side of the pseudo-terminal, for callers that wait on more than one thing.
  int fd() const { return master_; }

  // Writes bytes to the terminal as typed keys.
  void Send(std::string_view keys);
  // Called with each piece of the program's output as it comes, before the terminal takes it in
  // and answers what it asks (Output() already holds the piece): a terminal that sends something
  // before it has read the program's last words.
  void OnOutput(std::function<void(std::string_view piece)> hook) { on_output_ = std::move(hook); }
  // What the terminal sent that no one has read: what a shell started after the program would
  // read first. Does not wait.
  std::string InputLeft();

  // Closes the terminal, as a user closing its window does: the program's side hangs up.
  void CloseTerminal();

  // Changes the terminal's size, as a user dragging the window's border does.
  void Resize(int rows, int cols);

  // With the screen off, output is read, counted and thrown away as fast as it comes (no
  // terminal queries are answered meanwhile).
  void SetScreen(bool on) { screen_on_ = on; }

  // Reads whatever output is there without waiting; returns the number of bytes.
  size_t Drain();
  // Waits up to `timeout_ms` for output, then drains it; returns the number of bytes.
  size_t PumpOnce(int timeout_ms);
  // Serves the terminal (reads the program's output, answers its queries) until `done` holds or
  // `timeout_ms` passes; returns whether it held.
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms = kPatienceMs);
  // Serves the terminal for `ms` milliseconds.
  void Pump(int ms);
  // Serves the terminal until the program has written nothing for `quiet_ms` (true) or
  // `timeout_ms` passed (false).
  bool WaitQuiet(int quiet_ms, int timeout_ms);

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

  // Every byte the program wrote to the terminal while the screen was on.
  const std::string& Output() const { return output_; }
  // Bytes the program wrote in all, and when it last wrote (support::NowMs).
  uint64_t OutputBytes() const { return output_bytes_; }
  double LastOutputMs() const { return last_output_ms_; }

  // The process named `program_name` (as /proc shows it): the child, or a child of the child
  // when the simulator started the program; -1 when none appears.
  pid_t ProgramPid(const std::string& program_name);

  // True once the program has ended (its waitpid status is then in `ExitStatus`).
  bool Exited();
  // Waits for the child to end; returns false on timeout.
  bool WaitExit(int timeout_ms = kPatienceMs);
  int ExitStatus() const { return status_; }
  // Sends `quit_keys` and waits up to `timeout_ms` for the end; then SIGTERM, then SIGKILL.
  // Returns whether it ended on the keys alone.
  bool Stop(std::string_view quit_keys, int timeout_ms);

  // The terminal's modes before the program started, and now.
  const termios& TermiosBefore() const { return termios_before_; }
  termios TermiosNow() const;

 private:
  void Feed(const char* data, size_t n);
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
  bool screen_on_ = true;
  std::string output_;
  std::string replies_;  // libvterm's answers, written back after each chunk
  std::function<void(std::string_view)> on_output_;
  bool alt_screen_ = false;
  uint64_t output_bytes_ = 0;
  double last_output_ms_ = 0;
};

}  // namespace support
