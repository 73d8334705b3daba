// Scripted runs without a screen: the steps of --run, read from the command line and run in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "line/port_names.h"
#include "logging/line_stamp.h"
#include "program/settings.h"
#include "run/headless_machine.h"
#include "run/steps.h"
#include "screen/screen.h"
#include "screen/transcript.h"
#include "serial/serial.h"
#include "transfer/hex_check.h"
#include "transfer/transfer.h"

namespace run {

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

// A failure of the run outside every step: before the first one (the port not opened, standard
// output lost, a signal during the quiet start) or after a step (standard output lost at the end,
// a signal between two steps).
struct RunFailure {
  std::string error;          // empty for none
  bool stopped = false;       // a signal's
  bool before_steps = false;  // no step had run
  uint64_t ms = 0;            // how long the start took, for one before the steps
};

// The run so far: one result per step word, in order, and the exit status once it is known.
struct RunRecord {
  std::vector<StepResult> steps;
  RunFailure failure;
  uint64_t began_ms = 0;           // when the run began (pc::NowMs)
  int current = -1;                // the step that is running, or -1
  int status = -1;                 // -1 until the run ends
  uint64_t current_began_ms = 0;   // when the step that is running began (pc::NowMs)
  uint64_t current_sent_from = 0;  // the bytes on the line before it (serial::Link::SentCount)
};

// What a run does first, as the interactive program's start does without the help screen: the
// command line's settings taken, the start-up report, and what they name opened. The settings it
// settled, or null when the program cannot go on, after saying why.
using StartUp = std::function<const program::Settings*()>;

// The file check of a run: a download or burn goes out only when its file is Intel HEX the board
// can take whole, so that nothing half-usable reaches it. It reads along in the transfer's one
// pass over the file.
class HexFileCheck final : public transfer::FileCheck {
 public:
  void Take(int c) override;
  bool Passed(bool opened, char* why, size_t why_size) override;

 private:
  transfer::HexChecker checker_;
};

// One scripted run on its machine: the record of its steps, its transcript on standard output and
// its lines on standard error. A signal from outside ends the run that is under way.
class Run : private screen::LineSink {
 public:
  Run(HeadlessMachine& machine, serial::Link& link, screen::Screen& screen);
  ~Run() override;
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The program in the scripted mode: start-up, the port opened, `steps` (read from the command
  // line) run in order on the machine (installed). `ports` are the names the machine was given
  // for its ports, as the start read them. Returns the exit status: 0 when every step succeeded,
  // 1 when one failed (the later ones are not run) or the port could not be opened, 2 when a step
  // needs what the port does not have.
  int Main(const std::vector<Step>& steps, const line::PortNames& ports, const StartUp& start_up);
  // The run so far; whole once Main has returned or the run was ended from inside.
  const RunRecord& Record() const { return record_; }

 private:
  // The transcript's lines on standard output, as UTF-8 with one newline each.
  void LineBegun() override;
  void Line(std::string_view text) override;

  void ShowProgress(const char* line);
  void Terminate(int signal);
  int EndedAtOpen(int status);
  void SayStopped(int signal);
  void FailOutsideSteps(const std::string& error, bool stopped);
  void End();
  bool TranscriptLost(char* reason, size_t size) const;

  HeadlessMachine& machine_;
  serial::Link& link_;
  screen::Screen& screen_;
  transfer::Transfers transfers_;  // the run's file check and progress line hooked in
  RunRecord record_;
  const std::vector<Step>* steps_ = nullptr;  // the steps under way, while Main runs
  program::Settings settings_;                // the start-up's settled settings
  bool progress_shown_ = false;               // a progress line stands on standard error
  std::string utf8_;
  logging::LineStamp stamp_;
  HexFileCheck hex_check_;
};

// A Run of `steps` on `machine` (whose ports `ports` name) over `link`, drawn on `screen`, from
// start to end.
int RunMain(const std::vector<Step>& steps, const line::PortNames& ports, HeadlessMachine& machine,
            serial::Link& link, screen::Screen& screen, const StartUp& start_up);

}  // namespace run
