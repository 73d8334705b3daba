// The steps of a scripted run as the command line gives them: their words, read and checked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pc/serial_device.h"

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

// One step as the command line gave it. `text` is in PC characters: the file name typed, the
// bytes sent, the text looked for, the byte entry; for exec= the command as given.
struct Step {
  StepKind kind = StepKind::kWait;
  const char* word = "";
  std::string text;
  // wait=: the pause; expect=: how long to look; reset=: how long the line is on; exec=: how long
  // a device lost during the command has to come back (0: nothing waits for it)
  unsigned ms = 0;
  pc::ModemLine line = pc::ModemLine::kDtr;  // reset=: the line switched
};

// How long expect= looks when no time is given.
inline constexpr unsigned kExpectDefaultMs = 10000;
// How long reset= keeps its line on when no time is given.
inline constexpr unsigned kResetDefaultMs = 100;

// Seconds with an optional fraction ("2", "0.5"), as milliseconds; false for anything else or
// more than a day.
bool ReadSeconds(std::string_view text, unsigned& ms);

// Reads one step word; false with a one-line reason in `message` when it is not a step.
bool ParseStep(const char* word, Step& step, char* message, size_t message_size);
// Reads every step word into `steps`: true when there is at least one step and every word is a
// step; else the reason.
bool ParseSteps(int count, const char* const* words, std::vector<Step>& steps, char* message,
                size_t message_size);

}  // namespace run
