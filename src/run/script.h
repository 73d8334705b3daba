// Scripted runs without a screen: the steps of --run, read from the command line and run in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/headless_machine.h"

namespace run {

enum class StepKind {
  kBoot,
  kBootMon,
  kDownload,
  kBurn,
  kErase,
  kByte,
  kSend,
  kExpect,
  kWait,
  kReset,
  kExec
};

// One step as the command line gave it. `text` is in PC characters: the bytes sent, the text
// looked for, the byte entry; for download= and burn= the file name and for exec= the command as
// given.
struct Step {
  StepKind kind = StepKind::kWait;
  const char* word = "";
  std::string text;
  unsigned ms = 0;  // wait=: the pause; expect=: how long to look; reset=: how long the line is on
  pc::ModemLine line = pc::ModemLine::kDtr;  // reset=: the line switched
};

// What one step of a run came to: its line on standard error and its entry in the report.
struct StepResult {
  std::string word;  // the step as the command line gave it (UTF-8)
  bool ran = false;  // false for the steps after a failure, which are not run
  bool ok = false;
  uint64_t ms = 0;      // how long it took
  long characters = 0;  // characters that went out to the board
  long records = 0;     // Intel HEX records sent whole
  long acks = 0;        // acknowledgements awaited
  std::string error;    // why it failed (empty when ok)
};

// The run so far: one result per step word, in order, and the exit status once it is known.
struct RunRecord {
  std::vector<StepResult> steps;
  int current = -1;               // the step that is running, or -1
  int status = -1;                // -1 until the run ends
  uint64_t current_began_ms = 0;  // when the step that is running began (pc::NowMs)
};
const RunRecord& TheRunRecord();

// How long expect= looks when no time is given.
inline constexpr unsigned kExpectDefaultMs = 10000;
// How long reset= keeps its line on when no time is given.
inline constexpr unsigned kResetDefaultMs = 100;

// Reads one step word; false with a one-line reason in `message` when it is not a step.
bool ParseStep(const char* word, Step& step, char* message, size_t message_size);
// True when there is at least one step and every word is a step; else the reason.
bool CheckSteps(int count, const char* const* words, char* message, size_t message_size);

// The program in the scripted mode: start-up without the help screen, the port opened, the steps
// from argv[steps_from] on run in order on `machine` (installed). Returns the exit status: 0 when
// every step succeeded, 1 when one failed (the later ones are not run).
// `start_up` reads the command line into the settings and opens what they name (the log), as the
// interactive program's start does, without the help screen.
using StartUp = void (*)(int argc, const char* const* argv);
int RunMain(int argc, const char* const* argv, int steps_from, HeadlessMachine& machine,
            StartUp start_up);

}  // namespace run
