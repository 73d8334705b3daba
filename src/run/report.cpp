// The run's report: the record turned into JSON (nlohmann::json) or JUnit XML (tinyxml2), and
// the file put in place.
#include "run/report.h"

#include <tinyxml2.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "pc/pc.h"
#include "pc/replace_file.h"
#include "program/settings.h"
#include "text/cp437.h"

namespace run {

using program::kProgramName;
using program::kVersionName;
namespace {

// Text for the report in UTF-8. The step words are UTF-8 already; a reason that names a file in
// PC characters is not, and its characters from 0x80 on become the glyphs the PC shows for them.
std::string Utf8Text(std::string_view text) {
  // The check must come first: converting text that is UTF-8 already would turn each byte of a
  // multi-byte character into a glyph of its own.
  if (text::IsUtf8(text)) return std::string(text);
  std::string out;
  text::AppendUtf8(text, out);
  return out;
}

// XML 1.0 cannot hold control characters other than tab, line feed and carriage return, not even
// as references: they are shown as their Control Pictures (U+2401 for 0x01 ...).
std::string XmlText(const std::string& text) {
  std::string out;
  text::AppendControlPictures(text, out, "\t\n\r");
  return out;
}

const char* StatusWord(StepStatus status) {
  switch (status) {
    case StepStatus::kOk:
      return "ok";
    case StepStatus::kFailed:
      return "failed";
    case StepStatus::kNotRun:
      return "not run";
    case StepStatus::kStopped:
      return "stopped";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

double Seconds(uint64_t ms) {
  return static_cast<double>(ms) / 1000.0;
}

// 2026-12-25T14:03:05.123+01:00
std::string IsoTime(const pc::LocalTime& t) {
  // The sign is printed on its own, so the hours and minutes come from the absolute value. An
  // offset of -12600 s gives 12600 / 3600 = 3 and 12600 / 60 % 60 = 30, printed as -03:30;
  // dividing the negative number would put a minus sign in both fields.
  const long offset = t.utc_offset_s < 0 ? -t.utc_offset_s : t.utc_offset_s;
  char text[48];
  // The remainders bound the width of each field, so even odd clock values fit the buffer; a
  // normal time takes 29 characters.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                t.year % 10000, t.month % 100, t.day % 100, t.hour % 100, t.minute % 100,
                t.second % 100, t.millisecond % 1000, t.utc_offset_s < 0 ? '-' : '+',
                offset / 3600 % 100, offset / 60 % 60);
  return text;
}

// The board's name in the report: --name's label, or the port's device or address, so that the
// reports of several boards merged by a CI server keep apart.
std::string SuiteName(const RunReport& report) {
  return report.board.empty() ? report.device : report.board;
}

}  // namespace

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
      return "SIGHUP";
#endif
#ifdef SIGQUIT
    case SIGQUIT:
      return "SIGQUIT";
#endif
    default:
      return "a signal";
  }
}

RunReport ReportOfRun(const program::Settings& settings, const RunRecord& record, int status,
                      int signal) {
  RunReport report;
  report.program = kVersionName;
  report.port = settings.port_name != nullptr ? 0 : settings.port;
  report.device = Utf8Text(pc::SerialDeviceName(pc::PortIndex::OfNumber(settings.port)));
  if (settings.board_name != nullptr) report.board = Utf8Text(settings.board_name);
  report.ended = pc::LocalNow();
  report.status = status;
  report.failure = record.failure;
  report.failure.error = Utf8Text(record.failure.error);
  for (size_t i = 0; i < record.steps.size(); ++i) {
    ReportStep step;
    step.result = record.steps[i];
    step.result.word = Utf8Text(step.result.word);
    step.result.error = Utf8Text(step.result.error);
    // The step a signal stopped: its time and its error were recorded as it was stopped.
    if (signal != 0 && static_cast<int>(i) == record.current) {
      step.status = StepStatus::kStopped;
    } else if (step.result.ran) {
      step.status = step.result.ok ? StepStatus::kOk : StepStatus::kFailed;
    }
    report.steps.push_back(step);
  }
  return report;
}

std::string ReportJson(const RunReport& report) {
  nlohmann::ordered_json json;
  json["program"] = report.program;
  // A port named by --port is its name, as the command line gave it.
  if (report.port == 0) {
    json["port"] = report.device;
  } else {
    json["port"] = report.port;
  }
  json["device"] = report.device;
  json["name"] = SuiteName(report);
  json["ended"] = IsoTime(report.ended);
  json["steps"] = nlohmann::ordered_json::array();
  for (const ReportStep& step : report.steps) {
    const StepResult& r = step.result;
    json["steps"].push_back({{"step", r.word},
                             {"status", StatusWord(step.status)},
                             {"seconds", Seconds(r.ms)},
                             {"characters", r.characters},
                             {"records", r.records},
                             {"acks", r.acks},
                             {"error", r.error}});
  }
  json["error"] = report.failure.error;
  json["status"] = report.status;
  // Every text is UTF-8 by now; a byte that is not would be replaced rather than end the run.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

// A test case's failure or error element, with its message as the text as well: an attribute's
// line ends do not survive a parser.
void AddOutcome(tinyxml2::XMLElement* test, const char* outcome, const std::string& text,
                bool with_text) {
  tinyxml2::XMLElement* element = test->InsertNewChildElement(outcome);
  const std::string message = XmlText(text);
  element->SetAttribute("message", message.c_str());
  if (with_text) element->SetText(message.c_str());
}

// The test case of the run's failure outside its steps: "start-up" or "end".
void AddRunFailure(tinyxml2::XMLElement* suite, const RunFailure& failure,
                   const std::string& classname) {
  tinyxml2::XMLElement* test = suite->InsertNewChildElement("testcase");
  test->SetAttribute("classname", classname.c_str());
  test->SetAttribute("name", failure.before_steps ? "start-up" : "end");
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", Seconds(failure.ms));
  test->SetAttribute("time", time);
  AddOutcome(test, failure.stopped ? "error" : "failure", failure.error, true);
}

}  // namespace

std::string ReportJunitXml(const RunReport& report) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration());
  const bool failed_outside = !report.failure.error.empty();
  int failures = 0, errors = 0, skipped = 0;
  uint64_t total_ms = 0;
  for (const ReportStep& step : report.steps) {
    failures += step.status == StepStatus::kFailed ? 1 : 0;
    errors += step.status == StepStatus::kStopped ? 1 : 0;
    skipped += step.status == StepStatus::kNotRun ? 1 : 0;
    total_ms += step.result.ms;
  }
  if (failed_outside) {
    (report.failure.stopped ? errors : failures) += 1;
    total_ms += report.failure.ms;
  }
  const int tests = static_cast<int>(report.steps.size()) + (failed_outside ? 1 : 0);
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", Seconds(total_ms));
  tinyxml2::XMLElement* suites = doc.NewElement("testsuites");
  doc.InsertEndChild(suites);
  tinyxml2::XMLElement* suite = suites->InsertNewChildElement("testsuite");
  for (tinyxml2::XMLElement* e : {suites, suite}) {
    e->SetAttribute("name", e == suites ? "tolvane --run" : XmlText(SuiteName(report)).c_str());
    e->SetAttribute("tests", tests);
    e->SetAttribute("failures", failures);
    e->SetAttribute("errors", errors);
    e->SetAttribute("skipped", skipped);
    e->SetAttribute("time", time);
  }
  tinyxml2::XMLElement* properties = suite->InsertNewChildElement("properties");
  const std::string port = report.port == 0 ? report.device : std::to_string(report.port);
  const std::string classname = report.board.empty() ? "tolvane.run" : XmlText(report.board);
  const std::string ended = IsoTime(report.ended);
  const std::string status = std::to_string(report.status);
  const std::pair<const char*, const std::string*> values[] = {{"program", &report.program},
                                                               {"port", &port},
                                                               {"device", &report.device},
                                                               {"ended", &ended},
                                                               {"status", &status}};
  for (const auto& [name, value] : values) {
    tinyxml2::XMLElement* property = properties->InsertNewChildElement("property");
    property->SetAttribute("name", name);
    property->SetAttribute("value", XmlText(*value).c_str());
  }
  if (failed_outside && report.failure.before_steps)
    AddRunFailure(suite, report.failure, classname);
  for (size_t i = 0; i < report.steps.size(); ++i) {
    const ReportStep& step = report.steps[i];
    const StepResult& r = step.result;
    tinyxml2::XMLElement* test = suite->InsertNewChildElement("testcase");
    test->SetAttribute("classname", classname.c_str());
    test->SetAttribute("name", XmlText(std::to_string(i + 1) + " " + r.word).c_str());
    std::snprintf(time, sizeof time, "%.3f", Seconds(r.ms));
    test->SetAttribute("time", time);
    tinyxml2::XMLElement* counts = test->InsertNewChildElement("properties");
    const std::pair<const char*, long> numbers[] = {
        {"characters", r.characters}, {"records", r.records}, {"acks", r.acks}};
    for (const auto& [name, number] : numbers) {
      tinyxml2::XMLElement* property = counts->InsertNewChildElement("property");
      property->SetAttribute("name", name);
      property->SetAttribute("value", std::to_string(number).c_str());
    }
    const char* outcome = step.status == StepStatus::kFailed    ? "failure"
                          : step.status == StepStatus::kStopped ? "error"
                          : step.status == StepStatus::kNotRun  ? "skipped"
                                                                : nullptr;
    if (outcome == nullptr) continue;
    const char* not_run = failed_outside && report.failure.before_steps
                              ? "not run: the start-up failed"
                              : "not run: an earlier step did not succeed";
    AddOutcome(test, outcome, step.status == StepStatus::kNotRun ? not_run : r.error,
               step.status != StepStatus::kNotRun);
  }
  if (failed_outside && !report.failure.before_steps)
    AddRunFailure(suite, report.failure, classname);
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

bool IsXmlReportName(std::string_view path) {
  // For a shorter name size() - 4 would wrap round to a huge position and substr would throw.
  if (path.size() < 4) return false;
  const std::string_view end = path.substr(path.size() - 4);
  // Setting bit 0x20 turns an ASCII capital into its small letter: 'X' is 0x58 and becomes 0x78,
  // 'x'. No character other than the two forms of the letter gives that value, and the full stop
  // is compared as it stands.
  return end[0] == '.' && (end[1] | 0x20) == 'x' && (end[2] | 0x20) == 'm' &&
         (end[3] | 0x20) == 'l';
}

int FinishRunReport(const program::Settings& settings, const RunRecord& record, int status,
                    int signal) {
  if (settings.report_path == nullptr) return status;
  const RunReport report = ReportOfRun(settings, record, status, signal);
  const std::string text =
      IsXmlReportName(settings.report_path) ? ReportJunitXml(report) : ReportJson(report);
  char reason[256];
  if (pc::ReplaceFile(settings.report_path, text, reason, sizeof reason)) return status;
  char line[600];
  std::snprintf(line, sizeof line, "%s: cannot write the report %s: %s\n", kProgramName,
                settings.report_path, reason);
  pc::StderrWrite(line);
  return signal != 0 ? status : 1;
}

}  // namespace run
