// What a process has cost so far: CPU time of every thread and its context switches.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace support {

// Monotonic time in milliseconds, with microsecond resolution.
double NowMs();
// CPU time (user + system, every thread) process `pid` has used so far, in milliseconds; -1 when
// it cannot be read.
double ProcessCpuMs(pid_t pid);
// The same for this process.
double OwnCpuMs();
// Context switches of every thread of a process so far: each is a wake-up or a preemption.
uint64_t ProcessSwitches(pid_t pid);

}  // namespace support
