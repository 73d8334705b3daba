// Commands run for a scripted run on Linux: /bin/sh -c in a process group of its own, waited for
// without holding the program's answer to a signal.
#pragma once

#include <cstddef>

namespace pc {

// How long a command that was passed on a signal to end has before it is killed.
inline constexpr int kCommandEndGraceMs = 2000;

// Runs `command` through /bin/sh -c with standard input from /dev/null and standard output and
// error on `output_fd`, in a process group of its own (the program's descriptors are all
// close-on-exec, so the command gets none of them). Waits until it ends; whenever `wake_fd`
// becomes readable `pending_signal()` is asked, and a signal it names is passed on to the
// command's process group, which is then killed if it has not ended within kCommandEndGraceMs.
// True when the command ended with status 0; otherwise false with the reason in `failure`.
bool RunShellCommand(const char* command, int output_fd, int wake_fd, int (*pending_signal)(),
                     void (*drain_wake)(), char* failure, size_t failure_size);

}  // namespace pc
