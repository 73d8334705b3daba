// CPU clocks of processes, read through the kernel's per-process clock or /proc.
#include "support/cpu_time.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace support {
namespace {

// Reads running totals from the kernel and hands them back as plain numbers, so a caller takes the
// difference of two readings to get a cost. Clock readings share one conversion from seconds and
// nanoseconds to milliseconds, while the /proc readings are parsed from text.
double Ms(const timespec& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

double NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return Ms(t);
}

double ProcessCpuMs(pid_t pid) {
  clockid_t clock = 0;
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &t) == 0) return Ms(t);
  // Clock ticks from /proc: utime and stime are fields 14 and 15, after the name in brackets.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name may itself hold spaces and brackets, so the last ')' is the one that ends it; the
  // first token after it is field 3.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  // With 100 ticks a second, 250 ticks make 2500 ms.
  return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double OwnCpuMs() {
  timespec t{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return -1;
  return Ms(t);
}

uint64_t ProcessSwitches(pid_t pid) {
  uint64_t total = 0;
  // With an error code the iterator's constructor does not throw: a process that is gone gives no
  // tasks and a total of 0.
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      // Matches both the voluntary and the nonvoluntary line of a thread's status.
      if (line.find("ctxt_switches:") != std::string::npos) {
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
  }
  return total;
}

}  // namespace support
