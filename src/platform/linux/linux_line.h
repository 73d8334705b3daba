// What the Linux serial piece needs of either of its lines beyond the portable calls: the
// descriptor its receiver and its waits watch, and threads that leave signals to the program's.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <thread>
#include <utility>

#include "line/drain.h"
#include "line/line.h"
#include "platform/linux/clock.h"

namespace platform {

class LinuxLine : public line::Line {
 public:
  // The open descriptor, or -1 (closed, or let go of after a loss).
  virtual int fd() const = 0;
};

// A drain on CLOCK_MONOTONIC, pausing with nanosleep; the line says what it still holds.
class MonotonicDrain : public line::DrainSteps {
 public:
  uint64_t NowNs() override { return MonotonicNs(); }
  void Pause(uint64_t ns) override {
    const timespec pause{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
    nanosleep(&pause, nullptr);
  }
};

// A thread started with every asynchronous signal blocked, so that they all reach the program's
// thread and interrupt its waits there.
template <class Body>
std::thread ThreadWithoutSignals(Body&& body) {
  sigset_t all, old;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, sig);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread thread(std::forward<Body>(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace platform
