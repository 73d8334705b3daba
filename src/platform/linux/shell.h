// Commands run for a scripted run on Linux: /bin/sh -c in a process group of its own, waited for
// without holding the program's answer to a signal.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// What a command's wait listens to besides the command: signals to the program and bytes from the
// board. A descriptor of -1 is not listened to.
struct CommandWait {
  int signal_fd = -1;                 // readable when a signal came
  void (*drain_signal)() = nullptr;   // empties it
  int (*pending_signal)() = nullptr;  // the signal to end that came, or 0
  int received_fd = -1;               // readable when bytes came from the board
  std::function<void()> drain_received;
  void (*received)() = nullptr;  // told after they came
};

// Runs `command` through /bin/sh -c with standard input from /dev/null and standard output and
// error on `output_fd`, in a process group of its own (the program's descriptors are all
// close-on-exec, so the command gets none of them). Waits until it ends. A signal to end that
// comes meanwhile is passed on to the command's process group, which is killed if it has not
// ended within kCommandEndGraceMs. True when the command ended with status 0; otherwise false
// with the reason in `failure`.
bool RunShellCommand(const char* command, int output_fd, const CommandWait& wait, char* failure,
                     size_t failure_size);

}  // namespace platform
