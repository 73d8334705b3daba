// The report of a scripted run (--report=FILE): what each step came to, as JSON or as JUnit XML
// for CI servers, written when the run ends, however it ends.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "program/settings.h"
#include "run/script.h"

namespace run {

enum class StepStatus { kOk, kFailed, kNotRun, kStopped };

struct ReportStep {
  StepResult result;  // its texts in UTF-8
  StepStatus status = StepStatus::kNotRun;
};

struct RunReport {
  std::string program;  // the version line
  int port = 0;         // 1 or 2; 0 for a port named by --port
  std::string device;   // its device path or network address
  std::string board;    // --name's label, empty without it
  pc::LocalTime ended;  // when the report was made
  std::vector<ReportStep> steps;
  RunFailure failure;  // the run's own, outside every step (its error empty for none)
  int status = 0;      // the run's exit status
};

// The report of `record` for a run that ends with `status`; `signal` (0 for none) stopped the
// step that was running.
RunReport ReportOfRun(const program::Settings& settings, const RunRecord& record, int status,
                      int signal);

// "SIGTERM" for SIGTERM, as the run's lines name a signal.
const char* SignalName(int signal);

// The report as text: JSON, or JUnit XML with one test case per step. A failure of the run outside
// its steps is the JSON's "error", and in the XML a test case of its own: "start-up" before the
// steps, or "end" after them.
std::string ReportJson(const RunReport& report);
std::string ReportJunitXml(const RunReport& report);
// True when the file name asks for JUnit XML: it ends in ".xml" (in any case).
bool IsXmlReportName(std::string_view path);

// At the end of a run, once the port has been released: writes the report of `record` the
// command line asked for. Returns the run's exit status: `status`, or 1 when the report cannot be
// written (a line on standard error says why) and the run was not ended by a signal, whose status
// stays.
int FinishRunReport(const program::Settings& settings, const RunRecord& record, int status,
                    int signal);

}  // namespace run
