// Short pauses that aim before their deadline by what the clock has been late: never short,
// close to the deadline once learnt, each length on its own, quick to step back.
#include "machine/wake_advance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using machine::WakeAdvance;

// A clock whose sleeps wake `late(n)` nanoseconds after the instant asked for, n counting the
// sleeps from 0. It may also be told to cut the next sleeps short, as a signal does.
struct LateClock {
  uint64_t now = 1000000000;
  std::function<uint64_t(int)> late = [](int) { return uint64_t{0}; };
  int sleeps = 0;
  int cut_short = 0;  // sleeps still to be interrupted
  int interruptions = 0;

  bool SleepUntil(uint64_t instant) {
    const int n = sleeps++;
    if (cut_short > 0) {
      --cut_short;
      now += 1000;  // a little of the way
      return false;
    }
    if (instant > now) now = instant;
    now += late(n);
    return true;
  }
};

// One pause of `ms` from the clock's now; how late it ended after its deadline.
int64_t Pause(WakeAdvance& advance, LateClock& clock, unsigned ms, bool stop = false) {
  const uint64_t deadline = clock.now + ms * 1000000ull;
  advance.Pause(
      ms, deadline, [&] { return clock.now; },
      [&](uint64_t instant) { return clock.SleepUntil(instant); }, [&] { return stop; },
      [&] { ++clock.interruptions; });
  return static_cast<int64_t>(clock.now) - static_cast<int64_t>(deadline);
}

// Per pause of a run: how late it ended and how many sleeps it took.
struct Pauses {
  std::vector<int64_t> overshoot;
  std::vector<int> sleeps;
  int Doubles(size_t from) const {
    int n = 0;
    for (size_t i = from; i < sleeps.size(); ++i) n += sleeps[i] > 1 ? 1 : 0;
    return n;
  }
  double MeanOvershoot(size_t from) const {
    double sum = 0;
    for (size_t i = from; i < overshoot.size(); ++i) sum += static_cast<double>(overshoot[i]);
    return sum / static_cast<double>(overshoot.size() - from);
  }
};

Pauses PauseMany(WakeAdvance& advance, LateClock& clock, unsigned ms, int count) {
  Pauses run;
  for (int i = 0; i < count; ++i) {
    const int before = clock.sleeps;
    run.overshoot.push_back(Pause(advance, clock, ms));
    run.sleeps.push_back(clock.sleeps - before);
  }
  return run;
}

TEST(WakeAdvanceTest, APauseNeverEndsBeforeItsDeadline) {
  // Lateness that is steady, jittery, that drops from large to nothing, and none at all.
  const struct {
    const char* name;
    std::function<uint64_t(int)> late;
  } cases[] = {
      {"steady 40 us", [](int) { return uint64_t{40000}; }},
      {"jitter 20-80 us",
       [](int n) { return uint64_t{20000} + static_cast<uint64_t>(n * 7919 % 60000); }},
      {"200 us then none", [](int n) { return n < 400 ? uint64_t{200000} : uint64_t{0}; }},
      {"none", [](int) { return uint64_t{0}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WakeAdvance advance;
    LateClock clock;
    clock.late = c.late;
    for (unsigned ms : {1u, 2u, 5u, 10u}) {
      const Pauses run = PauseMany(advance, clock, ms, 500);
      for (size_t i = 0; i < run.overshoot.size(); ++i) {
        ASSERT_GE(run.overshoot[i], 0) << "pause " << i << " of " << ms << " ms";
      }
    }
  }
}

TEST(WakeAdvanceTest, SteadyLatenessIsLearntAndEarlyWakesStayRare) {
  WakeAdvance advance;
  LateClock clock;
  clock.late = [](int) { return uint64_t{40000}; };
  const Pauses run = PauseMany(advance, clock, 1, 2000);
  // At first each pause ends the whole lateness late.
  EXPECT_EQ(run.overshoot[0], 40000);
  // Once learnt (40 us at 1 us a pause), a pause ends within a few microseconds of its
  // deadline, and a second sleep is needed in about one in nine.
  EXPECT_LT(run.MeanOvershoot(1000), 10000.0);
  EXPECT_LE(run.Doubles(1000), 1000 / 8);
  EXPECT_LE(advance.AdvanceNs(1), 40000u + WakeAdvance::kStepForwardNs);
}

TEST(WakeAdvanceTest, EachLengthLearnsItsOwnLateness) {
  WakeAdvance advance;
  LateClock clock;
  // 1 ms sleeps wake 30 us late, 5 ms ones 100 us, taking turns.
  uint64_t next_late = 0;
  clock.late = [&](int) { return next_late; };
  for (int i = 0; i < 1500; ++i) {
    next_late = 30000;
    Pause(advance, clock, 1);
    next_late = 100000;
    Pause(advance, clock, 5);
  }
  constexpr uint64_t kBand = WakeAdvance::kStepBackNs;
  EXPECT_GT(advance.AdvanceNs(1) + kBand, 30000u);
  EXPECT_LE(advance.AdvanceNs(1), 30000u + WakeAdvance::kStepForwardNs);
  EXPECT_GT(advance.AdvanceNs(5) + kBand, 100000u);
  EXPECT_LE(advance.AdvanceNs(5), 100000u + WakeAdvance::kStepForwardNs);
  EXPECT_EQ(advance.AdvanceNs(2), 0u);
}

TEST(WakeAdvanceTest, AMachineThatWakesSoonerIsFollowedQuickly) {
  WakeAdvance advance;
  LateClock clock;
  bool quiet = false;
  clock.late = [&](int) { return quiet ? uint64_t{5000} : uint64_t{100000}; };
  PauseMany(advance, clock, 1, 1000);
  ASSERT_GT(advance.AdvanceNs(1), 90000u);
  quiet = true;
  // Each early wake steps back 8 us: from about 100 us to 5 us within a dozen pauses, each of
  // which sleeps twice and still ends after its deadline.
  const Pauses settling = PauseMany(advance, clock, 1, 13);
  EXPECT_LE(advance.AdvanceNs(1), 5000u + WakeAdvance::kStepBackNs);
  EXPECT_GE(*std::min_element(settling.overshoot.begin(), settling.overshoot.end()), 0);
  // Then the second sleeps are the few of a steady lateness again.
  const Pauses settled = PauseMany(advance, clock, 1, 100);
  EXPECT_LE(settled.Doubles(0), 100 / 5);
}

TEST(WakeAdvanceTest, TheAdvanceIsBounded) {
  const struct {
    unsigned ms;
    uint64_t limit;
  } cases[] = {{0, 0}, {1, 250000}, {2, 500000}, {16, 500000}, {100, 500000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    WakeAdvance advance;
    LateClock clock;
    clock.late = [](int) { return uint64_t{5000000}; };  // 5 ms late, every time
    PauseMany(advance, clock, c.ms, 4000);
    const uint64_t deadline = clock.now + c.ms * 1000000ull;
    EXPECT_EQ(deadline - advance.Aim(c.ms, deadline), c.limit);
  }
}

TEST(WakeAdvanceTest, InterruptedSleepsGoOnAndAStopEndsThePause) {
  WakeAdvance advance;
  LateClock clock;
  clock.cut_short = 3;
  EXPECT_GE(Pause(advance, clock, 2), 0);
  EXPECT_EQ(clock.interruptions, 3);
  EXPECT_EQ(clock.sleeps, 4);
  // A pause whose device is gone does not sleep at all.
  const int sleeps = clock.sleeps;
  Pause(advance, clock, 2, true);
  EXPECT_EQ(clock.sleeps, sleeps);
}

}  // namespace
