// Scripted runs without a screen: the steps of --run, read from the command line and run in order.
#pragma once

#include <cstddef>
#include <string>

#include "pc/headless_machine.h"

namespace frame {

enum class StepKind { kBoot, kBootMon, kDownload, kBurn, kErase, kByte, kSend, kExpect, kWait };

// One step as the command line gave it. `text` is in PC characters: the file name typed, the
// bytes sent, the text looked for, the byte entry.
struct Step {
  StepKind kind = StepKind::kWait;
  const char* word = "";
  std::string text;
  unsigned ms = 0;  // wait=: the pause; expect=: how long to look
};

// How long expect= looks when no time is given.
inline constexpr unsigned kExpectDefaultMs = 10000;

// Reads one step word; false with a one-line reason in `message` when it is not a step.
bool ParseStep(const char* word, Step& step, char* message, size_t message_size);
// True when there is at least one step and every word is a step; else the reason.
bool CheckSteps(int count, const char* const* words, char* message, size_t message_size);

// The program in the scripted mode: start-up without the help screen, the port opened, the steps
// from argv[steps_from] on run in order on `machine` (installed). Returns the exit status: 0 when
// every step succeeded, 1 when one failed (the later ones are not run).
int RunMain(int argc, const char* const* argv, int steps_from, pc::HeadlessMachine& machine);

}  // namespace frame
