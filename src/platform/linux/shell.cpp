// Commands run through /bin/sh for a scripted run: spawned, waited for and ended on a signal.
#include "platform/linux/shell.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include "machine/ending.h"
#include "platform/linux/clock.h"
#include "platform/linux/waiter.h"

extern char** environ;

namespace platform {
namespace {

int PidFdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits up to `ms` (-1: without end) for the process behind `pid_fd` to end.
bool WaitEnded(int pid_fd, int ms) {
  const uint64_t deadline = MonotonicNs() + static_cast<uint64_t>(ms < 0 ? 0 : ms) * 1'000'000;
  for (;;) {
    int timeout = -1;
    if (ms >= 0) {
      const uint64_t now = MonotonicNs();
      if (now >= deadline) return false;
      timeout = static_cast<int>((deadline - now + 999'999) / 1'000'000);
    }
    Waiter wait;
    wait.Listen(pid_fd, POLLIN);
    const int ready = wait.WaitMs(timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool RunShellCommand(const char* command, int output_fd, const CommandWait& wait, char* failure,
                     size_t failure_size) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  if (output_fd != 2) posix_spawn_file_actions_adddup2(&actions, output_fd, 2);
  // The command starts with ordinary signals: nothing blocked, and SIGPIPE (which the program
  // ignores) back to its default.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  char sh[] = "/bin/sh";
  char dash_c[] = "-c";
  char* const argv[] = {sh, dash_c, const_cast<char*>(command), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    std::snprintf(failure, failure_size, "cannot start /bin/sh: %s", strerrordesc_np(spawned));
    return false;
  }
  const int pid_fd = PidFdOpen(pid);
  int passed_on = 0;
  if (pid_fd < 0) {
    // Without a descriptor to wait on (a kernel before 5.3) the wait cannot hear signals.
    std::snprintf(failure, failure_size, "cannot wait for the command: %s", strerrordesc_np(errno));
    kill(-pid, SIGTERM);
  } else {
    for (;;) {
      Waiter waiter;
      const int ended = waiter.Listen(pid_fd, POLLIN);
      const int signals = waiter.Listen(wait.signal_fd, POLLIN);
      const int received = waiter.Listen(wait.received_fd, wait.received != nullptr ? POLLIN : 0);
      const int ready = waiter.WaitMs(-1);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      if (waiter.Fired(ended) != 0) break;
      if (waiter.Fired(received) != 0) {
        // Drained first, then taken: a byte that comes in between leaves it readable.
        if (wait.drain_received) wait.drain_received();
        wait.received();
      }
      if (waiter.Fired(signals) != 0) {
        if (wait.drain_signal != nullptr) wait.drain_signal();
        const int sig = wait.pending_signal != nullptr ? wait.pending_signal() : 0;
        if (sig == 0) continue;
        // The program is asked to end: the command is asked too, and given a little time.
        passed_on = sig;
        kill(-pid, sig);
        if (!WaitEnded(pid_fd, static_cast<int>(machine::kCommandEndGraceMs))) kill(-pid, SIGKILL);
        break;
      }
    }
    close(pid_fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Whatever the command left behind in its group goes with it.
  if (passed_on != 0) kill(-pid, SIGKILL);
  if (pid_fd < 0) return false;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFEXITED(status)) {
    std::snprintf(failure, failure_size, "the command ended with status %d", WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::snprintf(failure, failure_size, "the command was ended by signal %d (SIG%s)", sig,
                  sigabbrev_np(sig) != nullptr ? sigabbrev_np(sig) : "?");
  } else {
    std::snprintf(failure, failure_size, "the command ended abnormally");
  }
  return false;
}

}  // namespace platform
