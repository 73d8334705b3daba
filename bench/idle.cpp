// Benchmark 1, idle CPU: tolvane against gantrybox-sim with nothing happening for a while.
#include <string>

#include "harness.h"

namespace bench {

// Reads each counter just before and just after the window and reports the differences, so the
// cost of starting up and drawing the help stays out of the figure.
Result Idle(const Config& config) {
  Result result{"idle CPU", "", "below 0.5 % of a core", 0, false, false};
  const double kGoalPercent = 0.5;
  Sim sim(config, {});
  if (sim.Device().empty()) return Failed(result, "gantrybox-sim did not start");
  const TempDir dir("idle");
  CopyDemo(config, dir);
  auto program = StartTolvane(config, sim.Device(), dir.Path());
  if (program == nullptr) return Failed(result, "tolvane did not start");
  // The board answers the opening "h" with its help; idle begins once that has been shown.
  program->WaitQuiet(1000, kStartPatienceMs);

  const pid_t pid = program->pid();
  const double cpu0 = ProcessCpuMs(pid);
  const double sim0 = ProcessCpuMs(sim.pid());
  const uint64_t switches0 = ProcessSwitches(pid);
  const uint64_t out0 = program->OutputBytes();
  const double t0 = NowMs();
  const double end = t0 + config.idle_s * 1000;
  while (NowMs() < end) program->PumpOnce(static_cast<int>(end - NowMs()) + 1);
  // The last pump's timeout is rounded and may end a little past idle_s, so the CPU time is
  // divided by the window as measured, not as asked.
  const double window = NowMs() - t0;
  const double cpu = ProcessCpuMs(pid) - cpu0;
  const double sim_cpu = ProcessCpuMs(sim.pid()) - sim0;
  const uint64_t switches = ProcessSwitches(pid) - switches0;
  const uint64_t out = program->OutputBytes() - out0;
  // The second readings come before this, as they need the process alive and quitting costs CPU
  // time too.
  program->Stop(kAltQ, 3000);
  sim.Terminate();

  // Both are in ms: 5 ms of CPU in a 10000 ms window gives 0.05 %, a ratio of 0.1 to the goal.
  const double percent = cpu / window * 100;
  Say(Format("window %.2f s: tolvane used %.2f ms CPU = %.4f %% of a core", window / 1000, cpu,
             percent));
  Say(Format("wake-ups %.1f /s (context switches, all threads); terminal output %llu bytes",
             static_cast<double>(switches) / (window / 1000),
             static_cast<unsigned long long>(out)));
  Say(Format("gantrybox-sim meanwhile: %.2f ms CPU", sim_cpu));
  result.ratio = percent / kGoalPercent;
  result.met = percent < kGoalPercent;
  result.figure = Format("%.4f %% of a core", percent);
  result.ran = true;
  return result;
}

}  // namespace bench
