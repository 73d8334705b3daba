// Benchmark 9, bytes to the terminal in a tmux pane: tolvane beside a board that streams text at
// 9600 baud, in a real tmux pane under each TERM the README names, counting what tolvane writes
// to its pseudo-terminal against what the board sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace bench {
namespace {

// The goal: at most this many bytes to the terminal for each byte received.
constexpr double kGoalPerByte = 1.5;

// Runs a program to its end with its standard output in `out` (standard error to /dev/null);
// its exit status, or -1.
int RunTool(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return -1;
  }
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One tmux server of the benchmark's own, on a socket in a directory of its own.
class Tmux {
 public:
  Tmux(std::string binary, std::string socket)
      : binary_(std::move(binary)), socket_(std::move(socket)) {}
  ~Tmux() { Run({"kill-server"}); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  int Run(std::vector<std::string> args, std::string* out = nullptr) const {
    args.insert(args.begin(), {binary_, "-S", socket_, "-f", "/dev/null"});
    return RunTool(args, out);
  }
  std::string Screen() const {
    std::string text;
    Run({"capture-pane", "-p"}, &text);
    return text;
  }
  // Polls the pane (every 50 ms) until it shows `text`, for at most `timeout_ms`.
  bool WaitForText(const std::string& text, int timeout_ms) const {
    const double end = NowMs() + timeout_ms;
    for (;;) {
      if (Screen().find(text) != std::string::npos) return true;
      if (NowMs() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::string binary_;
  std::string socket_;
};

// A terminal tolvane may find itself in: its TERM, and what else its environment says.
struct Pane {
  const char* name;
  const char* term;
  const char* colorterm;  // nullptr: unset
  bool tmux;              // TMUX left as tmux sets it
  bool sty;               // STY set, as GNU screen does
};

constexpr Pane kPanes[] = {
    {"tmux, TERM=tmux-256color", "tmux-256color", nullptr, true, false},
    {"tmux, TERM=screen-256color (its default entry)", "screen-256color", nullptr, true, false},
    {"TERM=xterm-256color", "xterm-256color", nullptr, true, false},
    {"TERM=xterm (16 colours)", "xterm", nullptr, true, false},
    {"TERM=xterm-kitty, COLORTERM=truecolor", "xterm-kitty", "truecolor", true, false},
    {"TERM=linux", "linux", nullptr, true, false},
    {"GNU screen, TERM=screen-256color", "screen-256color", nullptr, false, true},
    {"GNU screen with defbce on, TERM=screen-256color-bce", "screen-256color-bce", nullptr, false,
     true},
};

struct PaneRun {
  bool ok = false;
  uint64_t written = 0;  // bytes tolvane wrote to its terminal in the window
  size_t received = 0;   // bytes the board sent in the same window
  double window_ms = 0;
  bool shows_stream = false;  // the pane showed the board's text at the end
};

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

PaneRun MeasurePane(const Config& config, const std::string& tmux_binary, const Pane& pane,
                    int rows) {
  PaneRun run;
  const TempDir dir("pane");
  CopyDemo(config, dir);
  const std::string log = dir.File("sim.log");
  const std::string flood = std::to_string(static_cast<int>((config.stream_s + 30) * 960));
  const double spawned = NowMs();
  Sim sim(config, {"--real-speed", "--flood", flood, "--log", log});
  const double sim_start = (spawned + NowMs()) / 2;
  if (sim.Device().empty()) return run;
  {
    Tmux tmux(tmux_binary, dir.File("tmux.sock"));
    std::vector<std::string> command = {
        "new-session", "-d",  "-x", "80",        "-y", std::to_string(rows),
        "--",          "env", "-u", "COLORTERM", "-u", "STY"};
    if (!pane.tmux) command.insert(command.end(), {"-u", "TMUX"});
    command.push_back(std::string("TERM=") + pane.term);
    if (pane.colorterm != nullptr) command.push_back(std::string("COLORTERM=") + pane.colorterm);
    if (pane.sty) command.push_back("STY=4242.pts-0.bench");
    command.insert(command.end(), {"TOLVANE_COM1=" + sim.Device(), "TOLVANE_COM2=" + sim.Device(),
                                   config.tolvane});
    if (tmux.Run(command) != 0) {
      Say("tmux did not start its session");
      return run;
    }
    if (!tmux.WaitForText(kHelpEnd, kStartPatienceMs)) {
      Say("tolvane did not show its help screen in the pane; the pane showed:\n" + tmux.Screen());
      return run;
    }
    tmux.Run({"send-keys", " "});
    if (!tmux.WaitForText("flood ", kStartPatienceMs)) {
      Say("the board's text did not reach the pane");
      return run;
    }
    // Let the window fill and the stream settle, then count what tolvane writes to the pane.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const std::string output = dir.File("pane.out");
    const double t0 = NowMs();
    tmux.Run({"pipe-pane", "-O", "cat > '" + output + "'"});
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int>(config.stream_s * 1000)));
    tmux.Run({"pipe-pane"});
    const double t1 = NowMs();
    // The copy ends when tmux closes its pipe; give it a moment to write what it holds.
    uint64_t size = FileSize(output);
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const uint64_t now = FileSize(output);
      if (now == size && i >= 4) break;
      size = now;
    }
    run.written = size;
    run.window_ms = t1 - t0;
    const std::string screen = tmux.Screen();
    run.shows_stream = std::count(screen.begin(), screen.end(), '\n') >= rows - 1 &&
                       screen.find("flood ") != std::string::npos;
    const double from = t0 - sim_start;
    const double to = t1 - sim_start;
    tmux.Run({"kill-server"});
    sim.Terminate();
    for (const LogByte& b : ReadSimLog(log)) {
      const double at = static_cast<double>(b.ms);
      if (!b.to_board && at >= from && at < to) ++run.received;
    }
  }
  run.ok = run.received > 0 && run.written > 0;
  return run;
}

}  // namespace

Result Panes(const Config& config) {
  Result result{"bytes to the terminal in tmux",
                "",
                Format("at most %.1f bytes to the terminal per byte the board sends, under every "
                       "TERM, at 25 and 50 rows",
                       kGoalPerByte),
                0,
                false,
                false};
  const std::string tmux = FindInPath("tmux");
  if (tmux.empty()) return Failed(result, "tmux not found (apt-get install -y tmux)");
  double worst = 0;
  std::string worst_name;
  for (const Pane& pane : kPanes) {
    for (int rows : {25, 50}) {
      const PaneRun run = MeasurePane(config, tmux, pane, rows);
      if (!run.ok) return Failed(result, std::string(pane.name) + ": no figure");
      const double per_byte = static_cast<double>(run.written) / static_cast<double>(run.received);
      Say(Format("%-52s %d rows: %.2f bytes per byte received (%llu bytes for %zu in %.1f s)%s",
                 pane.name, rows, per_byte, static_cast<unsigned long long>(run.written),
                 run.received, run.window_ms / 1000,
                 run.shows_stream ? "" : "; the pane did not show the stream at the end"));
      if (per_byte > worst) {
        worst = per_byte;
        worst_name = Format("%s, %d rows", pane.name, rows);
      }
      if (!run.shows_stream) return Failed(result, std::string(pane.name) + ": stream not shown");
    }
  }
  result.ratio = worst / kGoalPerByte;
  result.met = worst <= kGoalPerByte;
  result.figure = Format("at most %.2f bytes per byte received (%s)", worst, worst_name.c_str());
  result.ran = true;
  return result;
}

}  // namespace bench
