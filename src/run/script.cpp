// Scripted runs: the steps run one after another, the transcript on standard output, a line on
// standard error for each step, and a signal that ends the run the orderly way.
#include "run/script.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/pc.h"
#include "program/settings.h"
#include "run/report.h"
#include "run/step_runner.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "text/cp437.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace run {

namespace {

// A line of standard error with step words and reasons in it: a control character in them as its
// picture, as the JUnit report shows it, so that a word's ESC never sets the terminal's title
// and its newline never splits the line.
void SayLine(const char* line) {
  std::string_view text(line);
  const bool ended = !text.empty() && text.back() == '\n';
  if (ended) text.remove_suffix(1);
  std::string shown;
  text::AppendControlPictures(text, shown);
  if (ended) shown += '\n';
  pc::StderrWrite(shown.c_str());
}

}  // namespace

Run::Run(HeadlessMachine& machine, serial::Link& link, screen::Screen& screen)
    : machine_(machine), link_(link), screen_(screen), transfers_(link, screen) {}

Run::~Run() {
  if (steps_ == nullptr) return;
  // A run given up halfway (a test's machine that ran out) leaves nothing that calls back into it.
  pc::SetTerminateHook(nullptr);
  screen_.Transcript().SetSink(nullptr);
}

void Run::LineBegun() {
  stamp_.Begun();
}

void Run::Line(std::string_view text) {
  screen::Utf8LineOf(text, utf8_);
  stamp_.Prefix(utf8_);
  machine_.WriteTranscript(utf8_.data(), utf8_.size());
}

// The progress line as one line of standard error that is written over (a terminal only). The
// file's name in it is in PC characters: they go out as the transcript's do, as their glyphs.
void Run::ShowProgress(const char* line) {
  progress_shown_ = line[0] != '\0';
  std::string shown;
  text::AppendUtf8(line, shown);
  pc::StderrWriteOverLine(shown.c_str());
}

void Run::End() {
  // The window's last line goes out to the transcript; nothing hears it after.
  screen_.Transcript().Finish();
  screen_.Transcript().SetSink(nullptr);
  link_.ComClose();
  screen::RestoreScreen();
}

// The last line of standard error when a signal ends the run: the step it stopped, with its
// time, as the step's record says too.
void Run::SayStopped(int signal) {
  if (progress_shown_) ShowProgress("");
  char line[640];
  const int current = record_.current;
  if (current >= 0) {
    StepResult& result = record_.steps[static_cast<size_t>(current)];
    const uint64_t took_ms = pc::NowMs() - record_.current_began_ms;
    result.ran = true;
    result.ok = false;
    result.ms = took_ms;
    result.error = std::string("stopped by ") + SignalName(signal);
    // What went out before the stop, counted as a step that ends counts it.
    const Step& step = (*steps_)[static_cast<size_t>(current)];
    TakeCountsSoFar(link_, transfers_, step, record_.current_sent_from, result);
    char went_out[128];
    SayWhatWentOut(step, result, went_out, sizeof went_out);
    const std::string counts = std::string(went_out) == "ok" ? "" : std::string(", ") + went_out;
    std::snprintf(line, sizeof line, "%d %s: %s%s, %llu.%03llu s\n", current + 1,
                  result.word.c_str(), result.error.c_str(), counts.c_str(),
                  static_cast<unsigned long long>(took_ms / 1000),
                  static_cast<unsigned long long>(took_ms % 1000));
  } else {
    size_t ran = 0;
    while (ran < record_.steps.size() && record_.steps[ran].ran) ++ran;
    std::string stopped = std::string("stopped by ") + SignalName(signal);
    stopped += ran == 0 ? " before the first step" : " after step " + std::to_string(ran);
    FailOutsideSteps(stopped, true);
    std::snprintf(line, sizeof line, "tolvane: %s\n", stopped.c_str());
  }
  SayLine(line);
}

// The run's failure outside its steps, for the report: the first one found.
void Run::FailOutsideSteps(const std::string& error, bool stopped) {
  RunFailure& failure = record_.failure;
  if (!failure.error.empty()) return;
  failure.error = error;
  failure.stopped = stopped;
  failure.before_steps = record_.steps.empty() || !record_.steps[0].ran;
  if (failure.before_steps) failure.ms = pc::NowMs() - record_.began_ms;
}

// A signal from outside ends the run the orderly way, from wherever it waits.
void Run::Terminate(int signal) {
  SayStopped(signal);
  End();
  pc::Exit(FinishRunReport(settings_, record_, 128 + signal, signal));
}

// A port that cannot be opened ends the run before its first step; ComOpen has said why.
int Run::EndedAtOpen(int status) {
  const std::string& why = link_.OpenFailure();
  FailOutsideSteps(why.empty() ? "the serial port could not be opened" : why, false);
  pc::StderrWrite(("tolvane: no step was run: " + record_.failure.error + "\n").c_str());
  record_.status = status;
  return FinishRunReport(settings_, record_, status, 0);
}

// Why the transcript is lost, as a step's or the run's reason; false while it goes out.
bool Run::TranscriptLost(char* reason, size_t size) const {
  const char* why = machine_.TranscriptFailure();
  if (why == nullptr) return false;
  std::snprintf(reason, size, "standard output failed (%s): the transcript is lost", why);
  return true;
}

int Run::Main(const std::vector<Step>& steps, const line::PortNames& ports,
              const StartUp& start_up) {
  steps_ = &steps;
  pc::SetTerminateHook([this](int signal) { Terminate(signal); });
  pc::SpeakerOff();
  record_ = RunRecord{};
  const program::Settings* settled = start_up();
  if (settled == nullptr) {
    End();
    record_.status = 1;
    return 1;
  }
  settings_ = *settled;
  stamp_.SwitchOn(settings_.timestamps);
  record_.began_ms = pc::NowMs();
  for (const Step& step : steps) {
    StepResult result;
    result.word = step.word;
    record_.steps.push_back(result);
  }
  screen_.Draw();
  screen_.Transcript().SetSink(this);
  transfer::ProgressListener show;
  if (machine_.StderrIsTerminal()) show = [this](const char* line) { ShowProgress(line); };
  transfers_.SetProgressListener(show, "Ctrl+C stops");
  transfers_.SetFileCheck(&hex_check_);
  if (!PortHasTheLines(ports, settings_, steps)) {
    End();
    record_.status = 2;
    return 2;
  }
  // A port that cannot be opened ends the run with its report, as the program's exit did.
  serial::Link& link = link_;
  if (!link.ComOpen(settings_)) return EndedAtOpen(1);
  screen::FlushKeys();
  link.ComPutLine("h");
  AwaitQuietLine(machine_, link);

  int status = 0;
  uint64_t previous_began = 0;
  char lost[256];
  if (TranscriptLost(lost, sizeof lost)) {
    pc::StderrWrite((std::string("tolvane: ") + lost + "\n").c_str());
    FailOutsideSteps(lost, false);
    status = 1;
  }
  for (size_t i = 0; i < steps.size() && status == 0; ++i) {
    StepResult& result = record_.steps[i];
    Step step = steps[i];
    // A device that goes away during a command is waited for only when a step follows that needs
    // it: a last command may switch the board off for good.
    if (step.kind == StepKind::kExec && i + 1 < steps.size()) step.ms = settings_.replug_wait_ms;
    link.EchoReceived();
    const uint64_t began = machine_.ReceivedCount();
    machine_.ForgetReceivedBefore(previous_began);
    record_.current = static_cast<int>(i);
    record_.current_began_ms = pc::NowMs();
    record_.current_sent_from = link.SentCount();
    transfers_.ForgetCounts();
    char reason[256] = {};
    bool ok = RunStep(machine_, transfers_, step, previous_began, result, reason, sizeof reason);
    if (ok && TranscriptLost(reason, sizeof reason)) ok = false;
    const uint64_t took_ms = pc::NowMs() - record_.current_began_ms;
    result.ran = true;
    result.ok = ok;
    result.ms = took_ms;
    if (!ok) result.error = reason;
    record_.current = -1;
    char went_out[128];
    if (ok) SayWhatWentOut(step, result, went_out, sizeof went_out);
    char line[640];
    std::snprintf(line, sizeof line, "%zu %s: %s, %llu.%03llu s\n", i + 1, step.word,
                  ok ? went_out : reason, static_cast<unsigned long long>(took_ms / 1000),
                  static_cast<unsigned long long>(took_ms % 1000));
    SayLine(line);
    previous_began = began;
    if (!ok) status = 1;
  }
  End();
  // The end writes out the window's last line, which may fail too.
  if (status == 0 && TranscriptLost(lost, sizeof lost)) {
    pc::StderrWrite((std::string("tolvane: ") + lost + "\n").c_str());
    FailOutsideSteps(lost, false);
    status = 1;
  }
  record_.status = status;
  return FinishRunReport(settings_, record_, status, 0);
}

int RunMain(const std::vector<Step>& steps, const line::PortNames& ports, HeadlessMachine& machine,
            serial::Link& link, screen::Screen& screen, const StartUp& start_up) {
  Run run(machine, link, screen);
  return run.Main(steps, ports, start_up);
}

}  // namespace run
