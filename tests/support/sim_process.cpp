// Starting, waiting for and stopping gantrybox-sim.
#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the simulator as a child and follows it through three channels: a pipe for its first output
// line, inotify for its link and a pidfd for its end. Waits that may wake several times fix one
// steady-clock deadline and ask for the time left, so repeated wake-ups do not stretch them. Once
// Wait or Terminate has reaped the child, ended_ and status_ hold the result, and later calls
// answer from them without touching the pid.
int MsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool AwaitChild(pid_t pid, int timeout_ms, int& status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, 1, timeout_ms);
    close(pidfd);
  }
  // Where no pidfd could be opened the wait is skipped, and this non-blocking check alone decides.
  return waitpid(pid, &status, WNOHANG) == pid;
}

SimProcess::SimProcess(const std::string& binary, const std::vector<std::string>& args,
                       int patience_ms) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  bool command = false;
  for (size_t i = 0; i < args.size() && !command; ++i) {
    // The scan ends at "--", so a --link among the command's own arguments is not taken for the
    // simulator's.
    command = args[i] == "--";
    if (args[i] == "--link" && i + 1 < args.size()) link_ = args[i + 1];
    if (args[i].rfind("--link=", 0) == 0) link_ = args[i].substr(7);
  }
  std::vector<std::string> all = {binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // A command's output is its own (the path then goes to standard error): both streams stay
    // the test's.
    if (!command) dup2(out[1], 1);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 when the simulator exits without printing,
  // instead of waiting out the patience.
  close(out[1]);
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  if (command) {
    close(out[0]);
    return;
  }
  // The first line of its output is the path of its terminal.
  const auto deadline = Clock::now() + std::chrono::milliseconds(patience_ms);
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd in{out[0], POLLIN, 0};
    const int left = MsLeft(deadline);
    if (left <= 0 || poll(&in, 1, left) <= 0) break;
    char buffer[256];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // A partial line without its newline is not accepted and device_ stays empty; pid_ is kept, so
  // Wait can still fetch the exit status.
  if (line.find('\n') != std::string::npos) device_ = line.substr(0, line.find('\n'));
}

SimProcess::~SimProcess() {
  Terminate();
}

std::string SimProcess::LinkTarget() const {
  if (link_.empty()) return "";
  char target[4096];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t n = readlink(link_.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

std::string SimProcess::AwaitLinkChange(const std::string& from, int timeout_ms) const {
  if (link_.empty()) return from;
  const size_t slash = link_.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : link_.substr(0, slash + 1);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return from;
  // Watching first, then looking: a change between the two is not missed.
  inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string now = LinkTarget();
  while (now == from) {
    pollfd p{watch, POLLIN, 0};
    const int left = MsLeft(deadline);
    if (left <= 0 || poll(&p, 1, left) <= 0) break;
    char events[4096];
    // A change to another entry of the directory wakes the poll too. Unread events would make the
    // next poll return at once, so they are emptied before the link is read again.
    while (read(watch, events, sizeof events) > 0) {
    }
    now = LinkTarget();
  }
  close(watch);
  return now;
}

bool SimProcess::Unplug() {
  return pid_ > 0 && !ended_ && kill(pid_, SIGUSR1) == 0;
}

int SimProcess::Wait(int timeout_ms) {
  if (pid_ <= 0) return -1;
  if (!ended_) {
    int status = 0;
    if (!AwaitChild(pid_, timeout_ms, status)) return -1;
    ended_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return status_;
}

int SimProcess::Terminate(int timeout_ms) {
  if (pid_ <= 0) return -1;
  if (ended_) return status_;
  kill(pid_, SIGTERM);
  const int status = Wait(timeout_ms);
  // Wait gives -1 both for a timeout and for death by a signal; ended_ tells them apart, so only a
  // child still running is killed.
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true;
    status_ = -1;
  }
  return status;
}

}  // namespace support
