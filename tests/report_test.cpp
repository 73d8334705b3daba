// The run's report read back through real parsers (nlohmann::json, tinyxml2): awkward texts and
// every step status come back as written, and under virtual time a run's end, however it comes,
// leaves the report in place, or a line and status 1 when it cannot be written.
#include "run/report.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pc/file_calls.h"
#include "pc/replace_file.h"
#include "sim/board.h"
#include "virtual_machine.h"

namespace {

using run::StepStatus;

// The flags in the result are derived from the status, so a step's status and its result cannot
// disagree in these tests.
run::ReportStep Step(const std::string& word, StepStatus status, uint64_t ms,
                     const std::string& error, long characters, long records, long acks) {
  run::ReportStep step;
  step.result.word = word;
  // A stopped step counts as not having run to its end: kStopped with 500 ms and 100 characters
  // still gets ran and ok false. Only kOk sets both; kFailed sets ran alone.
  step.result.ran = status == StepStatus::kOk || status == StepStatus::kFailed;
  step.result.ok = status == StepStatus::kOk;
  step.result.ms = ms;
  step.result.characters = characters;
  step.result.records = records;
  step.result.acks = acks;
  step.result.error = error;
  step.status = status;
  return step;
}

// Quotes, markup, ampersands, control characters and text beyond ASCII, in every field.
run::RunReport AwkwardReport() {
  run::RunReport report;
  report.program = "TOLVANE V2.2";
  report.port = 1;
  report.device = "rfc2217://b\u00FCro:2217/\"<&>\"";
  // Year, month, day, hour, minute, second, millisecond and the offset from UTC in seconds. 3600
  // is one hour east, so the report must say 2026-12-25T14:03:05.007+01:00, with the milliseconds
  // padded to three digits.
  report.ended = {2026, 12, 25, 14, 3, 5, 7, 3600};
  // 128 plus 15, the usual exit status of a program ended by SIGTERM, which matches the stopped
  // step below.
  report.status = 143;
  // One step of each status, in the order both format tests rely on: their tables of expected
  // values are matched to these steps by index. The times add up to 11734 ms, which the JUnit test
  // expects as the suite's time, so a change here must be carried over there.
  report.steps = {
      Step("send=\"quoted\" <tag> & 'apos'", StepStatus::kOk, 1234, "", 12, 0, 0),
      Step("expect=\x01\x1F\x7F \u00E9\u0398\u2588 \U0001F600", StepStatus::kFailed, 10000,
           "not seen within 10.000 s\nsecond line <&> \"\x02\"", 0, 0, 0),
      Step("download=gr\u00FC\u00DFe", StepStatus::kStopped, 500, "stopped by SIGTERM", 100, 7, 3),
      Step("wait=5", StepStatus::kNotRun, 0, "", 0, 0, 0),
  };
  return report;
}

TEST(Report, JsonGivesEveryTextBackExactly) {
  const run::RunReport report = AwkwardReport();
  const nlohmann::json json = nlohmann::json::parse(run::ReportJson(report));
  EXPECT_EQ(json["program"], "TOLVANE V2.2");
  EXPECT_EQ(json["port"], 1);
  EXPECT_EQ(json["device"], report.device);
  EXPECT_EQ(json["ended"], "2026-12-25T14:03:05.007+01:00");
  EXPECT_EQ(json["status"], 143);
  // In the order of the steps in AwkwardReport; the loop below picks the expected word by the
  // step's index.
  const char* const statuses[] = {"ok", "failed", "stopped", "not run"};
  // An assertion that ends the test, because the loop indexes the parsed array by the report's
  // step numbers and must not run past its end.
  ASSERT_EQ(json["steps"].size(), report.steps.size());
  for (size_t i = 0; i < report.steps.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& step = json["steps"][i];
    const run::StepResult& r = report.steps[i].result;
    // Control characters come back unchanged here, since JSON can escape them. The JUnit test has
    // to expect substitutes for the same word.
    EXPECT_EQ(step["step"], r.word);
    EXPECT_EQ(step["status"], statuses[i]);
    // The comparison is exact, so a time rounded more coarsely than a millisecond fails: 1234 ms
    // has to be written as 1.234.
    EXPECT_EQ(step["seconds"].get<double>() * 1000, static_cast<double>(r.ms));
    EXPECT_EQ(step["characters"], r.characters);
    EXPECT_EQ(step["records"], r.records);
    EXPECT_EQ(step["acks"], r.acks);
    EXPECT_EQ(step["error"], r.error);
  }
}

// The testcase element of step `number` (1-based).
const tinyxml2::XMLElement* TestCase(const tinyxml2::XMLElement* suite, int number) {
  const tinyxml2::XMLElement* test = suite->FirstChildElement("testcase");
  // The walk ends early with null when the suite has fewer testcases than asked for, so a missing
  // step shows up as a null result and not as the wrong element.
  for (int i = 1; i < number && test != nullptr; ++i) test = test->NextSiblingElement("testcase");
  return test;
}

TEST(Report, JunitXmlGivesTextsBackWithControlCharactersAsTheirPictures) {
  const run::RunReport report = AwkwardReport();
  const std::string text = run::ReportJunitXml(report);
  tinyxml2::XMLDocument doc;
  // The length is passed along, so the parser gets the whole text whatever bytes it holds. On
  // failure the text itself is printed.
  ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << text;
  // XML 1.0 allows no other character below 0x20 than tab, line feed and carriage return.
  for (char c : text) {
    // Made unsigned first: where char is signed, the UTF-8 bytes from 0x80 up would be negative
    // and fail the comparison with 0x20.
    const auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(b >= 0x20 || b == '\t' || b == '\n' || b == '\r') << static_cast<int>(b);
  }
  const tinyxml2::XMLElement* suite =
      doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
  ASSERT_NE(suite, nullptr);
  // All four steps count as tests. The failed step is the one failure, the stopped step the one
  // error and the step never reached the one skipped; the successful step adds to no other count.
  EXPECT_EQ(suite->IntAttribute("tests"), 4);
  EXPECT_EQ(suite->IntAttribute("failures"), 1);
  EXPECT_EQ(suite->IntAttribute("errors"), 1);
  EXPECT_EQ(suite->IntAttribute("skipped"), 1);
  // The sum of the steps' times: 1.234 + 10.000 + 0.500 + 0.000.
  EXPECT_STREQ(suite->Attribute("time"), "11.734");
  std::vector<std::pair<std::string, std::string>> properties;
  for (const tinyxml2::XMLElement* p = suite->FirstChildElement("properties")->FirstChildElement();
       p != nullptr; p = p->NextSiblingElement()) {
    properties.emplace_back(p->Attribute("name"), p->Attribute("value"));
  }
  // Compared as a list, so the order of the properties and the absence of extra ones are checked
  // along with their values.
  EXPECT_EQ(properties, (std::vector<std::pair<std::string, std::string>>{
                            {"program", "TOLVANE V2.2"},
                            {"port", "1"},
                            {"device", report.device},
                            {"ended", "2026-12-25T14:03:05.007+01:00"},
                            {"status", "143"}}));

  struct Case {
    const char* name;
    std::string time;
    const char* outcome;  // the element below the testcase, null for none
    std::string message;
  };
  // Each name is the step's number, counted from 1, a space and its word. A control character
  // becomes the picture at 0x2400 plus its code: 0x01 turns into U+2401 and 0x1F into U+241F. 0x7F
  // stays as it is, because XML 1.0 allows it, and so does the line feed in the message.
  const Case cases[] = {
      {"1 send=\"quoted\" <tag> & 'apos'", "1.234", nullptr, ""},
      {"2 expect=\u2401\u241F\x7F \u00E9\u0398\u2588 \U0001F600", "10.000", "failure",
       "not seen within 10.000 s\nsecond line <&> \"\u2402\""},
      {"3 download=gr\u00FC\u00DFe", "0.500", "error", "stopped by SIGTERM"},
      {"4 wait=5", "0.000", "skipped", "not run: an earlier step did not succeed"},
  };
  for (int i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const tinyxml2::XMLElement* test = TestCase(suite, i + 1);
    ASSERT_NE(test, nullptr);
    EXPECT_STREQ(test->Attribute("name"), c.name);
    EXPECT_STREQ(test->Attribute("time"), c.time.c_str());
    const run::StepResult& r = report.steps[static_cast<size_t>(i)].result;
    const tinyxml2::XMLElement* counts = test->FirstChildElement("properties")->FirstChildElement();
    // The testcase's own properties are walked in step with this list, so they must stand in the
    // order characters, records, acks.
    for (const long count : {r.characters, r.records, r.acks}) {
      ASSERT_NE(counts, nullptr);
      EXPECT_EQ(counts->Int64Attribute("value"), count) << counts->Attribute("name");
      counts = counts->NextSiblingElement();
    }
    // All three outcomes are looked up for each step, so a step with the right element and a
    // second, wrong one fails too. A successful step must have none of them.
    for (const char* outcome : {"failure", "error", "skipped"}) {
      const tinyxml2::XMLElement* e = test->FirstChildElement(outcome);
      if (c.outcome == nullptr || std::string(outcome) != c.outcome) {
        EXPECT_EQ(e, nullptr) << outcome;
        continue;
      }
      ASSERT_NE(e, nullptr) << outcome;
      // The attribute may lose its line ends to a parser; the text keeps them.
      EXPECT_STREQ(e->Attribute("message"), c.message.c_str());
      // Only a skipped element may go without text; if it has some, it must equal the message. A
      // failure or error without text goes into the comparison as null and fails there.
      if (e->GetText() != nullptr || c.outcome != std::string("skipped")) {
        EXPECT_STREQ(e->GetText(), c.message.c_str());
      }
    }
  }
}

TEST(Report, XmlIsChosenByTheNamesEnding) {
  // The ending must include the dot and be the last thing in the whole path, in upper or lower
  // case. So "xml" alone, "r.xml.json" and a directory named dir.xml do not count.
  const std::pair<const char*, bool> cases[] = {
      {"r.xml", true},       {"out/R.XML", true},  {"r.json", false}, {"xml", false},
      {"r.xml.json", false}, {"dir.xml/r", false}, {"", false},       {"r.Xml", true},
  };
  for (const auto& [name, xml] : cases) EXPECT_EQ(run::IsXmlReportName(name), xml) << name;
}

// Runs `tolvane options... --run steps...` on a virtual PC wired to the simulated board, whose
// monitor already runs; the run's files are in a scratch directory.
class ReportRunTest : public ::testing::Test {
 protected:
  static int Run(vpc::VirtualMachine& vm, const std::vector<std::string>& args) {
    sim::Board board{};
    vm.board = &board;
    vm.stdout_is_terminal = false;
    vpc::ResetProgramState();
    const int status = vpc::RunCommandLine(vm, args);
    vm.board = nullptr;
    EXPECT_FALSE(vm.serial_is_open);
    return status;
  }
  static nlohmann::json Json(const std::string& name) {
    return nlohmann::json::parse(vpc::ReadFile(name).value_or("not written"));
  }
  // The names in the scratch directory, sorted.
  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The tests and Names use relative paths, so they rely on this being the current directory for
  // as long as the test runs.
  vpc::ScratchDir dir;
};

TEST_F(ReportRunTest, SuccessAndFailureAreReportedStepByStep) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    int status;
    std::vector<std::string> statuses;
    std::vector<uint64_t> ms;  // each step's time, exactly
    std::string error;         // of the step that failed
  };
  // Virtual time makes the times exact: wait=250 takes 250 ms, an expect with a limit of 1.5
  // seconds gives up after 1500, and a step after a failed one stays at 0.
  const Case cases[] = {
      {"AllOk", {"send=h\\r", "wait=250"}, 0, {"ok", "ok"}, {0, 250}, ""},
      {"ExpectMissed",
       {"send=h\\r", "expect=never,1.5", "wait=5"},
       1,
       {"ok", "failed", "not run"},
       {0, 1500, 0},
       "not seen within 1.500 s"},
      // The name is in PC characters on its way to the prompt; the report has it in UTF-8.
      {"NotFound", {"download=pr\u00FCf"}, 1, {"failed"}, {200}, "pr\u00FCf not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--report=r.json", "--run"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    vpc::VirtualMachine vm;
    EXPECT_EQ(Run(vm, args), c.status) << vm.stderr_text;
    const nlohmann::json json = Json("r.json");
    EXPECT_EQ(json["status"], c.status);
    EXPECT_EQ(json["device"], "/dev/vpc1");
    EXPECT_EQ(json["port"], 2);
    ASSERT_EQ(json["steps"].size(), c.steps.size());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(json["steps"][i]["step"], c.steps[i]);
      EXPECT_EQ(json["steps"][i]["status"], c.statuses[i]) << i;
      EXPECT_EQ(json["steps"][i]["seconds"], static_cast<double>(c.ms[i]) / 1000) << i;
      // Only the failed step carries an error text; the steps after it are marked "not run" with
      // an empty one.
      EXPECT_EQ(json["steps"][i]["error"], c.statuses[i] == "failed" ? c.error : "") << i;
    }
    // Nothing but the report may be left, so a temporary file used while writing it would show up
    // here.
    EXPECT_EQ(Names(), std::vector<std::string>{"r.json"});
    // Removed so that the next case cannot pass by reading this one's report.
    std::filesystem::remove("r.json");
  }
}

TEST_F(ReportRunTest, SignalStopsTheRunningStepAndTheReportSaysSo) {
  // SIGTERM while the second character of send= goes out.
  vpc::VirtualMachine vm;
  uint64_t first_at = 0;
  vm.on_send = [&](uint8_t byte) {
    if (byte == 'A') first_at = vm.now;
    if (byte == 'B') pc::GetTerminateHook()(15);
  };
  EXPECT_EQ(Run(vm, {"--report=r.xml", "--run", "wait=100", "send=AB", "wait=5"}), 143);
  const std::string text = vpc::ReadFile("r.xml").value_or("");
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << text;
  const tinyxml2::XMLElement* suite =
      doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
  EXPECT_EQ(TestCase(suite, 1)->FirstChildElement("failure"), nullptr);
  EXPECT_STREQ(TestCase(suite, 1)->Attribute("time"), "0.100");
  const tinyxml2::XMLElement* stopped = TestCase(suite, 2);
  ASSERT_NE(stopped->FirstChildElement("error"), nullptr);
  EXPECT_STREQ(stopped->FirstChildElement("error")->GetText(), "stopped by SIGTERM");
  // The A went out before the signal; the B it came with did not.
  const tinyxml2::XMLElement* characters =
      stopped->FirstChildElement("properties")->FirstChildElement("property");
  EXPECT_STREQ(characters->Attribute("name"), "characters");
  EXPECT_EQ(characters->IntAttribute("value"), 1);
  char time[16];
  std::snprintf(time, sizeof time, "%.3f", static_cast<double>(vm.now - first_at) / 1000);
  EXPECT_STREQ(stopped->Attribute("time"), time);
  EXPECT_NE(TestCase(suite, 3)->FirstChildElement("skipped"), nullptr);
}

// A port that cannot be opened ends the run from where it is opened; the report is there all the
// same, with no step run.
TEST_F(ReportRunTest, PortThatCannotBeOpenedIsReportedWithNoStepRun) {
  vpc::VirtualMachine vm;
  vm.serial_open_fails = true;
  EXPECT_EQ(Run(vm, {"--report=r.json", "--run", "send=h\\r", "wait=5"}), 1);
  const nlohmann::json json = Json("r.json");
  EXPECT_EQ(json["status"], 1);
  // Both steps must be listed although neither was started; the size is asserted before they are
  // indexed.
  ASSERT_EQ(json["steps"].size(), 2u);
  EXPECT_EQ(json["steps"][0]["status"], "not run");
  EXPECT_EQ(json["steps"][1]["status"], "not run");
}

// A run that fails before its first step has the cause in the report as a failure of its own, an
// error for a signal: the JSON's error, and a "start-up" test case ahead of the steps, which are
// skipped; a CI server must not show such a run as passed.
TEST_F(ReportRunTest, FailureBeforeTheFirstStepIsReportedWithItsCause) {
  struct Case {
    const char* name;
    std::function<void(vpc::VirtualMachine&)> prepare;
    int status;
    const char* outcome;  // of the start-up test case
    std::string error;
  };
  const Case cases[] = {
      {"PortCannotBeOpened", [](vpc::VirtualMachine& vm) { vm.serial_open_fails = true; }, 1,
       "failure", "cannot open serial port 2 (/dev/ttyS1): No such file or directory"},
      // SIGTERM as the start-up "h" goes out, before the line is quiet.
      {"SignalDuringTheQuietStart",
       [](vpc::VirtualMachine& vm) {
         vm.on_send = [](uint8_t byte) {
           if (byte == 'h') pc::GetTerminateHook()(SIGTERM);
         };
       },
       143, "error", "stopped by SIGTERM before the first step"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"r.json", "r.xml"}) {
      SCOPED_TRACE(name);
      vpc::VirtualMachine vm;
      c.prepare(vm);
      EXPECT_EQ(Run(vm, {std::string("--report=") + name, "--run", "send=h\\r", "wait=5"}),
                c.status);
      // Standard error says it too.
      EXPECT_NE(vm.stderr_text.find(c.error + "\n"), std::string::npos) << vm.stderr_text;
      const std::string text = vpc::ReadFile(name).value_or("not written");
      if (name[2] == 'j') {
        const nlohmann::json json = nlohmann::json::parse(text);
        EXPECT_EQ(json["error"], c.error);
        EXPECT_EQ(json["status"], c.status);
        ASSERT_EQ(json["steps"].size(), 2u);
        for (const nlohmann::json& step : json["steps"]) EXPECT_EQ(step["status"], "not run");
        continue;
      }
      tinyxml2::XMLDocument doc;
      ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << text;
      const tinyxml2::XMLElement* suite =
          doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
      EXPECT_EQ(suite->IntAttribute("tests"), 3);
      EXPECT_EQ(suite->IntAttribute("failures"), std::string(c.outcome) == "failure" ? 1 : 0);
      EXPECT_EQ(suite->IntAttribute("errors"), std::string(c.outcome) == "error" ? 1 : 0);
      EXPECT_EQ(suite->IntAttribute("skipped"), 2);
      const tinyxml2::XMLElement* start = TestCase(suite, 1);
      EXPECT_STREQ(start->Attribute("name"), "start-up");
      ASSERT_NE(start->FirstChildElement(c.outcome), nullptr) << text;
      EXPECT_EQ(start->FirstChildElement(c.outcome)->Attribute("message"), c.error);
      EXPECT_EQ(start->FirstChildElement(c.outcome)->GetText(), c.error);
      for (int i = 2; i <= 3; ++i) {
        const tinyxml2::XMLElement* skipped = TestCase(suite, i)->FirstChildElement("skipped");
        ASSERT_NE(skipped, nullptr) << i;
        EXPECT_STREQ(skipped->Attribute("message"), "not run: the start-up failed");
      }
    }
  }
}

// A failure after the steps (standard output lost with the window's last line, a signal between
// two steps) is a test case "end" after them; the steps keep what they came to.
TEST(Report, FailureAfterTheStepsIsATestCaseAfterThem) {
  struct Case {
    const char* name;
    bool stopped;
    const char* outcome;
  };
  const Case cases[] = {{"Failure", false, "failure"}, {"Signal", true, "error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run::RunReport report = AwkwardReport();
    report.steps.resize(1);
    report.failure.error = "it ended <badly>\x01";
    report.failure.stopped = c.stopped;
    const std::string text = run::ReportJunitXml(report);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << text;
    const tinyxml2::XMLElement* suite =
        doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
    EXPECT_EQ(suite->IntAttribute("tests"), 2);
    EXPECT_EQ(suite->IntAttribute("failures"), c.stopped ? 0 : 1);
    EXPECT_EQ(suite->IntAttribute("errors"), c.stopped ? 1 : 0);
    EXPECT_EQ(TestCase(suite, 1)->FirstChildElement(c.outcome), nullptr);
    const tinyxml2::XMLElement* end = TestCase(suite, 2);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end->Attribute("name"), "end");
    ASSERT_NE(end->FirstChildElement(c.outcome), nullptr) << text;
    EXPECT_STREQ(end->FirstChildElement(c.outcome)->GetText(), "it ended <badly>\u2401");
    EXPECT_EQ(nlohmann::json::parse(run::ReportJson(report))["error"], report.failure.error);
  }
}

// A stand-in for the virtual PC that notes whether the port was still open whenever standard
// error was written.
class PortWatch : public vpc::VirtualMachine {
 public:
  void WriteStderr(const char* text, size_t n) override {
    VirtualMachine::WriteStderr(text, n);
    if (serial_is_open) open_at_stderr = true;
    // Each call replaces the text, so the tests that compare it with a whole message also require
    // that message to be written in one call.
    last_stderr.assign(text, n);
  }
  bool open_at_stderr = false;
  std::string last_stderr;
};

TEST_F(ReportRunTest, ReportThatCannotBeWrittenFailsTheRunAfterThePortIsReleased) {
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
  };
  std::filesystem::create_directory("adir");
  // In one case the folder is missing, in the other the name belongs to a folder. The step itself
  // succeeds in both, so the status 1 can come only from the report.
  const Case cases[] = {
      {"MissingDirectory", "nowhere/r.json", "No such file or directory"},
      {"Directory", "adir", "it is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortWatch watch;
    EXPECT_EQ(Run(watch, {"--report=" + c.path, "--run", "wait=5"}), 1);
    EXPECT_EQ(watch.last_stderr,
              "tolvane: cannot write the report " + c.path + ": " + c.reason + "\n");
    // The step's line is written while the port is open; the report's only after.
    EXPECT_EQ(watch.stderr_text.substr(watch.stderr_text.size() - watch.last_stderr.size()),
              watch.last_stderr);
    EXPECT_FALSE(watch.serial_is_open);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"adir"});  // nothing left behind
  EXPECT_TRUE(std::filesystem::is_empty("adir"));
}

TEST_F(ReportRunTest, WriteThatFailsHalfWayLeavesTheOldReportAsItWas) {
  vpc::WriteFile("r.json", "the last run's report");
  // Half the report goes out, then the disk is full.
  static int writes;
  writes = 0;
  pc::SetReplaceWrite([](int fd, const void* data, size_t n) -> long {
    if (++writes > 1) {
      errno = ENOSPC;
      return -1;
    }
    return pc::WriteTo(fd, data, n / 2);
  });
  PortWatch watch;
  EXPECT_EQ(Run(watch, {"--report=r.json", "--run", "wait=5"}), 1);
  pc::SetReplaceWrite(nullptr);
  EXPECT_EQ(watch.last_stderr,
            "tolvane: cannot write the report r.json: No space left on device\n");
  EXPECT_EQ(vpc::ReadFile("r.json"), "the last run's report");
  EXPECT_EQ(Names(), std::vector<std::string>{"r.json"});
}

#ifndef _WIN32  // symbolic links and lstat are Linux's
TEST_F(ReportRunTest, ReportReplacesAFileOrALinkWholeAndNeverWritesThroughTheLink) {
  vpc::WriteFile("old.json", std::string(10000, 'x'));
  vpc::WriteFile("target.txt", "keep");
  ASSERT_EQ(symlink("target.txt", "link.json"), 0);
  for (const char* name : {"old.json", "link.json"}) {
    SCOPED_TRACE(name);
    vpc::VirtualMachine vm;
    EXPECT_EQ(Run(vm, {std::string("--report=") + name, "--run", "wait=5"}), 0) << vm.stderr_text;
    struct stat st {};
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Json(name)["steps"][0]["status"], "ok");
  }
  EXPECT_EQ(vpc::ReadFile("target.txt"), "keep");
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.json", "old.json", "target.txt"}));
}

// A FIFO, a device, or a link to one is written where it leads and stays what it was: a pipe to
// a collector, a terminal, /dev/null. One that cannot take the report fails the run with the
// reason, and nothing is left beside it.
TEST_F(ReportRunTest, ReportToAFifoOrADeviceIsWrittenInPlace) {
  ASSERT_EQ(mkfifo("r.fifo", 0600), 0);
  ASSERT_EQ(symlink("r.fifo", "fifo-link"), 0);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  ASSERT_EQ(symlink(ptsname(terminal), "tty-link"), 0);
  // The terminal's slave stays open here, so that what reaches it waits to be read.
  const int slave = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(symlink("/dev/null", "null-link"), 0);
  struct Case {
    const char* name;
    int reader;   // where the report is read back, -1 for nowhere
    mode_t type;  // what the name is before and after (lstat)
  };
  const int fifo_reader = open("r.fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);
  const Case cases[] = {
      {"r.fifo", fifo_reader, S_IFIFO},
      {"fifo-link", fifo_reader, S_IFLNK},
      {"tty-link", terminal, S_IFLNK},
      {"null-link", -1, S_IFLNK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::VirtualMachine vm;
    EXPECT_EQ(Run(vm, {std::string("--report=") + c.name, "--run", "wait=5"}), 0) << vm.stderr_text;
    struct stat st {};
    ASSERT_EQ(lstat(c.name, &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    if (c.reader < 0) continue;
    std::string text(65536, '\0');
    const ssize_t n = read(c.reader, text.data(), text.size());
    ASSERT_GT(n, 0);
    text.resize(static_cast<size_t>(n));
    // A terminal turns line feeds into CR LF on their way out.
    std::erase(text, '\r');
    const nlohmann::json json = nlohmann::json::parse(text);
    EXPECT_EQ(json["steps"][0]["status"], "ok");
  }
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
  close(fifo_reader);

  // Nobody reads the FIFO now.
  PortWatch watch;
  EXPECT_EQ(Run(watch, {"--report=fifo-link", "--run", "wait=5"}), 1);
  EXPECT_EQ(watch.last_stderr, "tolvane: cannot write the report fifo-link: nobody reads it\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"fifo-link", "null-link", "r.fifo", "tty-link"}));
  close(slave);
  close(terminal);
}

// /dev/stdout and its kind lead to a descriptor the program has: the report goes after what the
// file behind it holds, and the name stays a link.
TEST_F(ReportRunTest, ReportToOneOfTheProgramsDescriptorsGoesThroughIt) {
  const int file = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "transcript\n", 11), 11);
  ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(file)).c_str(), "stdout-link"), 0);
  vpc::VirtualMachine vm;
  EXPECT_EQ(Run(vm, {"--report=stdout-link", "--run", "wait=5"}), 0) << vm.stderr_text;
  close(file);
  struct stat st {};
  ASSERT_EQ(lstat("stdout-link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  const std::string text = vpc::ReadFile("out.txt").value_or("");
  ASSERT_EQ(text.rfind("transcript\n", 0), 0u) << text;
  EXPECT_EQ(nlohmann::json::parse(text.substr(11))["steps"][0]["status"], "ok");

  // A descriptor that is not open: the report fails and the link is not replaced.
  ASSERT_EQ(symlink("/proc/self/fd/987", "closed-link"), 0);
  PortWatch watch;
  EXPECT_EQ(Run(watch, {"--report=closed-link", "--run", "wait=5"}), 1);
  EXPECT_EQ(watch.last_stderr,
            "tolvane: cannot write the report closed-link: No such file or directory\n");
  ASSERT_EQ(lstat("closed-link", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Names(), (std::vector<std::string>{"closed-link", "out.txt", "stdout-link"}));
}
#endif

}  // namespace
