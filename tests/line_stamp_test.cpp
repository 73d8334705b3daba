// Timestamped lines under the virtual clock: each line of the session log and of a run's standard
// output gets the local time its first glyph was written, across midnight and in other zones.
#include "logging/line_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtual_machine.h"

namespace {

using vpc::CharKey;

// A line's bytes arriving in pieces: "fir" at 5 ms, "st\r\nsec" at 7 ms, "ond\r\n" at 12 ms, and
// a last line that has not ended when the program ends.
void ArriveInPieces(vpc::VirtualMachine& vm) {
  vm.Arrive("fir", 5);
  vm.Arrive("st\r\nsec", 7);
  vm.Arrive("ond\r\n\r\n", 12);
  vm.Arrive("last", 16);
}

// `tolvane --timestamps --run wait=30` on `vm` (no board: only the bytes scripted arrive).
std::string RunOutput(vpc::VirtualMachine& vm) {
  vm.stdout_is_terminal = false;
  vpc::ResetProgramState();
  EXPECT_EQ(vpc::RunCommandLine(vm, {"--timestamps", "--run", "wait=30"}), 0) << vm.stderr_text;
  return vm.stdout_text;
}

TEST(LineStamp, RunOutputLinesGetTheTimeTheirFirstGlyphWasWritten) {
  struct Case {
    const char* name;
    uint64_t wall_start_ms;
    long utc_offset_s;
    std::string expected;
  };
  const uint64_t kBeforeMidnight =
      vpc::VirtualMachine::kWallStartMs + (9 * 3600 + 56 * 60 + 54) * 1000 + 995;
  const Case cases[] = {
      {"Afternoon", vpc::VirtualMachine::kWallStartMs, 0,
       "[14:03:05.005] first\n[14:03:05.007] second\n[14:03:05.012] \n[14:03:05.016] last\n"},
      // An empty line has no first glyph: it gets the time it ended.
      {"AcrossMidnight", kBeforeMidnight, 0,
       "[00:00:00.000] first\n[00:00:00.002] second\n[00:00:00.007] \n[00:00:00.011] last\n"},
      {"ZoneWestOfUtc", vpc::VirtualMachine::kWallStartMs, -(5 * 3600 + 30 * 60),
       "[08:33:05.005] first\n[08:33:05.007] second\n[08:33:05.012] \n[08:33:05.016] last\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::VirtualMachine vm;
    vm.wall_start_ms = c.wall_start_ms;
    vm.utc_offset_s = c.utc_offset_s;
    ArriveInPieces(vm);
    EXPECT_EQ(RunOutput(vm), c.expected);
  }
}

TEST(LineStamp, SessionLogLinesAreStampedAfterTheUnstampedFirstLine) {
  vpc::ScratchDir dir;
  vpc::VirtualMachine vm;
  vpc::ResetProgramState();
  vm.Key(CharKey(' '));
  ArriveInPieces(vm);
  vm.Key(vpc::kKeyAltQ, 20);
  EXPECT_EQ(vpc::RunProgram({"--log=s.log", "--timestamps"}), 0);
  const std::string log = vpc::ReadFile("s.log").value_or("");
  ASSERT_EQ(log.rfind("TOLVANE session log, ", 0), 0u) << log;
  EXPECT_EQ(log.substr(log.find('\n') + 1),
            "[14:03:05.005] first\n[14:03:05.007] second\n[14:03:05.012] \n"
            "[14:03:05.016] last\n");
}

TEST(LineStamp, FormatsTheTimeOfDayToTheMillisecond) {
  pc::LocalTime t;
  t.hour = 9;
  t.minute = 5;
  t.second = 60;  // a leap second
  t.millisecond = 7;
  EXPECT_EQ(logging::LineStampOf(t), "[09:05:60.007] ");
}

}  // namespace
