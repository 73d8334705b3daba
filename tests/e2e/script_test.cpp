// Scripted runs end to end: the built tolvane with no terminal at all (standard input, output and
// error redirected, no controlling terminal) against gantrybox-sim, its exit status and the board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "session.h"

namespace e2e {
namespace {

// A tolvane started in a session of its own (so without a controlling terminal) with standard
// input from /dev/null and standard output and error into files of `dir`.
class DetachedRun {
 public:
  DetachedRun(const TempDir& dir, const std::string& device, const std::vector<std::string>& args)
      : dir_(dir) {
    std::vector<std::string> argv{TOLVANE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dir.File("stdout.txt");
    const std::string err = dir.File("stderr.txt");
    // An earlier run's output must not be read as this one's before the child empties the files.
    std::remove(out.c_str());
    std::remove(err.c_str());
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      if (chdir(dir.Path().c_str()) != 0) _exit(120);
      setenv("TOLVANE_COM2", device.c_str(), 1);
      const int in = open("/dev/null", O_RDONLY);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || o < 0 || e < 0) _exit(121);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(122);
    }
  }
  ~DetachedRun() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  pid_t pid() const { return pid_; }
  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Out() const { return ReadFile(dir_.File("stdout.txt")); }
  std::string Err() const { return ReadFile(dir_.File("stderr.txt")); }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// True when `line` opens with a time of day to the millisecond: "[hh:mm:ss.mmm] ".
bool OpensWithTime(const std::string& line) {
  constexpr char kShape[] = "[##:##:##.###] ";
  if (line.size() < sizeof kShape - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const bool ok = kShape[i] == '#' ? line[i] >= '0' && line[i] <= '9' : line[i] == kShape[i];
    if (!ok) return false;
  }
  return std::stoi(line.substr(1, 2)) < 24 && std::stoi(line.substr(4, 2)) < 60 &&
         std::stoi(line.substr(7, 2)) <= 60;
}

// Waits until the run's standard output holds `text`; false when it does not come in time.
bool WaitForOutput(const DetachedRun& run, const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (run.Out().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return run.Out().find(text) != std::string::npos;
}

// What a report file says of the run: each step's status and error, the exit status and the
// device, read from JSON or from JUnit XML.
struct ReportRead {
  std::vector<std::string> statuses;
  std::vector<std::string> errors;
  std::vector<double> seconds;
  int status = -1;
  std::string device;
};

ReportRead ReadReport(const std::string& path) {
  const std::string text = ReadFile(path);
  ReportRead read;
  if (!path.ends_with(".xml")) {
    const nlohmann::json json = nlohmann::json::parse(text);
    for (const nlohmann::json& step : json["steps"]) {
      read.statuses.push_back(step["status"]);
      read.errors.push_back(step["error"]);
      read.seconds.push_back(step["seconds"]);
    }
    read.status = json["status"];
    read.device = json["device"];
    return read;
  }
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << text;
  const tinyxml2::XMLElement* suites = doc.FirstChildElement("testsuites");
  const tinyxml2::XMLElement* suite =
      suites != nullptr ? suites->FirstChildElement("testsuite") : nullptr;
  if (suite == nullptr) return read;
  for (const tinyxml2::XMLElement* p = suite->FirstChildElement("properties")->FirstChildElement();
       p != nullptr; p = p->NextSiblingElement()) {
    if (std::string(p->Attribute("name")) == "status") read.status = p->IntAttribute("value");
    if (std::string(p->Attribute("name")) == "device") read.device = p->Attribute("value");
  }
  for (const tinyxml2::XMLElement* test = suite->FirstChildElement("testcase"); test != nullptr;
       test = test->NextSiblingElement("testcase")) {
    const tinyxml2::XMLElement* failure = test->FirstChildElement("failure");
    const tinyxml2::XMLElement* error = test->FirstChildElement("error");
    const tinyxml2::XMLElement* problem = failure != nullptr ? failure : error;
    read.statuses.push_back(failure != nullptr                              ? "failed"
                            : error != nullptr                              ? "stopped"
                            : test->FirstChildElement("skipped") != nullptr ? "not run"
                                                                            : "ok");
    read.errors.push_back(problem != nullptr ? problem->GetText() : "");
    read.seconds.push_back(test->DoubleAttribute("time"));
  }
  return read;
}

class ScriptRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"}) {
      dir_.CopyDemo(name);
    }
  }
  TempDir dir_;
};

TEST_F(ScriptRunTest, BootsDownloadsAndChecksTheBoardWithoutATerminal) {
  BackgroundSim sim({"--reset", "--dump-memory", dir_.File("memory.bin")});
  DetachedRun run(dir_, sim.Device(),
                  {"--run", "bootmon", "download=sample.hex", "send=m 10000\\r",
                   "expect=10000: 54 4F 4C 56 41 4E 45"});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  ASSERT_TRUE(sim.Stop());
  const std::string err = run.Err();
  EXPECT_NE(err.find("Currently Selected Options"), std::string::npos) << err;
  EXPECT_NE(err.find("\n1 bootmon: ok, "), std::string::npos) << err;
  EXPECT_NE(err.find("\n4 expect=10000: 54 4F 4C 56 41 4E 45: ok, "), std::string::npos) << err;
  // Not a terminal: no progress line.
  EXPECT_EQ(err.find('\r'), std::string::npos);
  const std::string out = run.Out();
  EXPECT_NE(out.find("Successful Bootstrap\n"), std::string::npos) << out;
  EXPECT_NE(out.find("10000: 54 4F 4C 56"), std::string::npos) << out;
  // The board holds the sample program where its HEX file puts it.
  const std::string memory = ReadFile(dir_.File("memory.bin"));
  const auto hex = HexData(ReadFile(dir_.File("sample.hex")));
  ASSERT_FALSE(hex.empty());
  ASSERT_EQ(memory.size(), size_t{1} << 20);
  for (const auto& [address, byte] : hex) {
    ASSERT_EQ(static_cast<uint8_t>(memory[address]), byte) << "at " << std::hex << address;
  }
}

TEST_F(ScriptRunTest, MissedAcknowledgementEndsWithStatusOne) {
  BackgroundSim sim({"--withhold-ack", "3"});
  DetachedRun run(dir_, sim.Device(), {"--run", "burn=sample.hex", "send=Q"});
  EXPECT_EQ(run.Wait(), 1);
  const std::string err = run.Err();
  EXPECT_NE(err.find("\n1 burn=sample.hex: acknowledgement missed, "), std::string::npos) << err;
  EXPECT_EQ(err.find("send=Q"), std::string::npos) << err;
}

TEST_F(ScriptRunTest, UsageErrorEndsWithStatusTwoBeforeThePortIsTouched) {
  // A port that cannot be opened would end with status 1 and its own message.
  DetachedRun run(dir_, dir_.File("no-such-device"), {"/c=2", "--run", "boot", "byte=1FF"});
  EXPECT_EQ(run.Wait(), 2);
  EXPECT_EQ(run.Out(), "");
  EXPECT_EQ(run.Err(),
            "tolvane: \"byte=1FF\": not a byte in hexadecimal (00 to FF) (see tolvane --help)\n");
}

TEST_F(ScriptRunTest, HelpAndVersionNeedNoTerminalNorPort) {
  DetachedRun help(dir_, dir_.File("no-such-device"), {"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("--run STEP [STEP ...]"), std::string::npos) << help.Out();
  EXPECT_NE(help.Out().find("expect=TEXT[,SECONDS]"), std::string::npos);
  DetachedRun version(dir_, dir_.File("no-such-device"), {"--version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Out().rfind("TOLVANE V2.2 ", 0), 0u) << version.Out();
}

TEST_F(ScriptRunTest, SignalsEndTheRunWithTheirStatusAndReleaseThePort) {
  for (const int signal : {SIGINT, SIGTERM}) {
    BackgroundSim sim;
    DetachedRun run(dir_, sim.Device(), {"--run", "send=m 10000\\r", "wait=60000"});
    // The monitor's answer shown up to its last full line means the wait step is running; the
    // prompt after it is a line not ended yet.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (run.Out().find("10030: ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(run.Out().find("10030: "), std::string::npos) << run.Out() << run.Err();
    ASSERT_EQ(kill(run.pid(), signal), 0);
    EXPECT_EQ(run.Wait(), 128 + signal);
    // The orderly end writes out the line being written too.
    const std::string out = run.Out();
    EXPECT_EQ(out.substr(out.size() - 3), "\n>\n") << out;
    // The port was let go: another program can take it at once.
    DetachedRun next(dir_, sim.Device(), {"--run", "send=h\\r", "expect=Wardenflow,5"});
    EXPECT_EQ(next.Wait(), 0) << next.Err();
  }
}

TEST_F(ScriptRunTest, ReportAndTimestampedOutputAfterSuccessAndFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_options;
    std::vector<std::string> steps;
    int status;
    std::string report;
    std::vector<std::string> statuses;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"Success",
       {"--reset"},
       {"bootmon", "download=sample.hex", "send=m 10000\\r", "expect=10000: 54 4F 4C 56,5"},
       0,
       "r.json",
       {"ok", "ok", "ok", "ok"},
       {"", "", "", ""}},
      {"Failure",
       {"--withhold-ack", "3"},
       {"burn=sample.hex", "send=Q"},
       1,
       "r.xml",
       {"failed", "not run"},
       {"acknowledgement missed", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundSim sim(c.sim_options);
    std::vector<std::string> args{"--timestamps", "--report=" + c.report, "--run"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    DetachedRun run(dir_, sim.Device(), args);
    ASSERT_EQ(run.Wait(), c.status) << run.Err();
    const ReportRead report = ReadReport(dir_.File(c.report));
    EXPECT_EQ(report.statuses, c.statuses);
    EXPECT_EQ(report.errors, c.errors);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.device, sim.Device());
    EXPECT_GT(report.seconds[0], 0.0);
    const std::string out = run.Out();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    size_t lines = 0;
    for (size_t start = 0; start < out.size(); ++lines) {
      const size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      // Every line of standard output opens with the local time of day to the millisecond.
      ASSERT_TRUE(OpensWithTime(line)) << "line " << lines + 1 << ": " << line;
      start = end + 1;
    }
    EXPECT_GT(lines, 3u) << out;
  }
}

TEST_F(ScriptRunTest, ReportAfterSigtermNamesTheStoppedStep) {
  for (const char* name : {"r.json", "r.xml"}) {
    SCOPED_TRACE(name);
    BackgroundSim sim;
    DetachedRun run(
        dir_, sim.Device(),
        {std::string("--report=") + name, "--run", "send=m 10000\\r", "wait=60000", "send=Z"});
    ASSERT_TRUE(WaitForOutput(run, "10030: ")) << run.Out() << run.Err();
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    EXPECT_EQ(run.Wait(), 143);
    const ReportRead report = ReadReport(dir_.File(name));
    EXPECT_EQ(report.statuses, (std::vector<std::string>{"ok", "stopped", "not run"}));
    EXPECT_EQ(report.errors, (std::vector<std::string>{"", "stopped by SIGTERM", ""}));
    EXPECT_EQ(report.status, 143);
    EXPECT_GE(report.seconds[1], 0.0);
  }
}

}  // namespace
}  // namespace e2e
