// Scripted runs end to end: the built tolvane with no terminal at all (standard input, output and
// error redirected, no controlling terminal) against gantrybox-sim, its exit status and the board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "support/delayed_link.h"
#include "support/intel_hex.h"
#include "support/rfc2217_stand_in.h"
#include "support/ser2net_process.h"
#include "support/silent_resolver.h"

namespace e2e {
namespace {

// A tolvane started in a session of its own (so without a controlling terminal) with standard
// input from /dev/null and standard output and error into files of `dir`; `in_child`, when
// given, changes the streams after that (another standard output, for one).
class DetachedRun {
 public:
  DetachedRun(const TempDir& dir, const std::string& device, const std::vector<std::string>& args,
              const std::function<void()>& in_child = nullptr)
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
      if (in_child) in_child();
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
  // The same, waiting at most `ms`: -1 when it still runs then (a hang), and it is killed.
  int WaitAtMost(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        Wait();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Out() const { return ReadFile(dir_.File("stdout.txt")); }
  std::string Err() const { return ReadFile(dir_.File("stderr.txt")); }
  // Standard error's last line.
  std::string LastErrLine() const {
    std::string err = Err();
    if (!err.empty() && err.back() == '\n') err.pop_back();
    return err.substr(err.find_last_of('\n') + 1);
  }

 private:
  const TempDir& dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// For a run that a signal may end with a core dump (SIGQUIT): the dump is not written, the
// signal still ends the process.
void NoCoreFiles() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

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
  // Each step line says what went out: for the download the file's characters and its records.
  const std::string sample = ReadFile(dir_.File("sample.hex"));
  const std::string monitor = ReadFile(dir_.File("wardengx.hex"));
  EXPECT_NE(err.find("\n1 bootmon: "), std::string::npos) << err;
  EXPECT_NE(err.find(" characters, " + std::to_string(support::DataRecordCount(monitor)) +
                     " records sent, "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\n2 download=sample.hex: " + std::to_string(sample.size()) + " characters, " +
                     std::to_string(support::DataRecordCount(sample)) + " records sent, "),
            std::string::npos)
      << err;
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

// Beyond ASCII a run does what the keys do: β goes out as the PC character its key types (ß,
// 0xE1), é as 0x82, and a file name is the one the file system spells so.
TEST_F(ScriptRunTest, CharactersAndNamesBeyondAsciiAsTheKeysHaveThem) {
  WriteFile(dir_.File("\u00E9t\u00E9.hex"), ReadFile(dir_.File("sample.hex")));
  BackgroundSim sim({"--log", dir_.File("line.log")});
  DetachedRun run(dir_, sim.Device(), {"--run", "send=\u03B2\u00E9", "download=\u00E9t\u00E9"});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  ASSERT_TRUE(sim.Stop());
  const std::string sample = ReadFile(dir_.File("sample.hex"));
  const std::string err = run.Err();
  EXPECT_NE(
      err.find("\n2 download=\u00E9t\u00E9: " + std::to_string(sample.size()) + " characters, "),
      std::string::npos)
      << err;
  const std::string log = ReadFile(dir_.File("line.log"));
  const size_t beta = log.find(" in E1\n");
  ASSERT_NE(beta, std::string::npos) << log;
  // The next byte the board heard is é's.
  const size_t next = log.find(" in ", beta + 1);
  ASSERT_NE(next, std::string::npos) << log;
  EXPECT_EQ(log.compare(next, 7, " in 82\n"), 0) << log;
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

// Nothing listens on the port: had the run tried to connect, it would end with status 1.
TEST_F(ScriptRunTest, ResetOnARawTcpPortIsAUsageErrorBeforeConnecting) {
  DetachedRun run(dir_, "tcp://127.0.0.1:9", {"--run", "reset=dtr", "boot"});
  EXPECT_EQ(run.Wait(), 2) << run.Err();
  EXPECT_EQ(run.Out(), "");
  EXPECT_NE(run.Err().find("tolvane: reset=dtr: serial port 2 (tcp://127.0.0.1:9) is a raw TCP "
                           "port without modem lines; use rfc2217:// (see tolvane --help)\n"),
            std::string::npos)
      << run.Err();
  EXPECT_EQ(run.Err().find("cannot connect"), std::string::npos) << run.Err();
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

// The port list opens nothing: the port named is missing, which any open would report with
// status 1, and there is no terminal.
TEST_F(ScriptRunTest, ThePortListNeedsNoTerminalNorPort) {
  DetachedRun list(dir_, dir_.File("no-such-device"), {"/c=2", "--list-ports"});
  EXPECT_EQ(list.Wait(), 0) << list.Err();
  EXPECT_EQ(list.Err(), "");
  ASSERT_FALSE(list.Out().empty());
  EXPECT_EQ(list.Out().back(), '\n') << list.Out();
  EXPECT_EQ(list.Out().find("\n\n"), std::string::npos) << list.Out();
  EXPECT_EQ(list.Out().find("TOLVANE"), std::string::npos) << "no start-up report: " << list.Out();
}

TEST_F(ScriptRunTest, SignalsEndTheRunWithTheirStatusAndReleaseThePort) {
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    BackgroundSim sim;
    DetachedRun run(dir_, sim.Device(), {"--run", "send=m 10000\\r", "wait=60000"}, NoCoreFiles);
    // The monitor's answer shown up to its last full line means the wait step is running; the
    // prompt after it is a line not ended yet.
    ASSERT_TRUE(WaitForOutput(run, "10030: ")) << run.Out() << run.Err();
    ASSERT_EQ(kill(run.pid(), signal), 0);
    EXPECT_EQ(run.Wait(), 128 + signal);
    // The last word names the step the signal stopped.
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGQUIT";
    EXPECT_EQ(run.LastErrLine().rfind(std::string("2 wait=60000: stopped by ") + name + ", ", 0),
              0u)
        << run.Err();
    // The orderly end writes out the line being written too.
    const std::string out = run.Out();
    EXPECT_EQ(out.substr(out.size() - 3), "\n>\n") << out;
    // The port was let go: another program can take it at once.
    DetachedRun next(dir_, sim.Device(), {"--run", "send=h\\r", "expect=Wardenflow,5"});
    EXPECT_EQ(next.Wait(), 0) << next.Err();
  }
}

// The process `pid` has ended (it is gone, or a zombie nobody has collected yet).
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end + 2, 1, "Z") == 0;
}

// A command runs with the port held: its output goes to standard error, the transcript stays the
// board's, and it gets none of the program's descriptors (the port, its wake-ups).
TEST_F(ScriptRunTest, CommandsRunWithTheirOutputOnStandardErrorAndNoneOfTheProgramsDescriptors) {
  BackgroundSim sim;
  DetachedRun run(dir_, sim.Device(),
                  {"--run", "exec=echo relay on; echo relay says >&2; ls -l /proc/$$/fd > fds.txt",
                   "send=h\\r", "expect=Wardenflow,5"});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string err = run.Err();
  EXPECT_NE(err.find("relay on\nrelay says\n1 exec=echo relay on; "), std::string::npos) << err;
  EXPECT_EQ(run.Out().find("relay"), std::string::npos) << run.Out();
  const std::string fds = ReadFile(dir_.File("fds.txt"));
  ASSERT_NE(fds.find(" 0 -> /dev/null"), std::string::npos) << fds;
  EXPECT_EQ(fds.find(sim.Device()), std::string::npos) << fds;
  EXPECT_EQ(fds.find("anon_inode"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

// What the board says while a command runs is on standard output at once, not after it: here the
// monitor's late answer, which the command waits for in the transcript.
TEST_F(ScriptRunTest, TheBoardsTextIsShownWhileACommandRuns) {
  BackgroundSim sim({"--reply-delay", "300"});
  DetachedRun run(dir_, sim.Device(),
                  {"--run", "send=h\\r",
                   "exec=for i in $(seq 200); do grep -q Wardenflow stdout.txt && exit 0; "
                   "sleep 0.05; done; exit 1"});
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_NE(run.Out().find("Wardenflow V2.0 commands"), std::string::npos) << run.Out();
}

TEST_F(ScriptRunTest, ACommandThatFailsEndsTheRunWithItsReason) {
  struct Case {
    const char* step;
    const char* reason;
  };
  const Case cases[] = {
      {"exec=exit 3", "the command ended with status 3"},
      {"exec=kill -TERM $$", "the command was ended by signal 15 (SIGTERM)"},
      {"exec=./no-such-switch", "the command ended with status 127"},
  };
  for (const Case& c : cases) {
    BackgroundSim sim;
    DetachedRun run(dir_, sim.Device(), {"--run", "wait=1", c.step, "send=Z"});
    EXPECT_EQ(run.Wait(), 1) << c.step;
    const std::string err = run.Err();
    EXPECT_NE(err.find(std::string("\n2 ") + c.step + ": " + c.reason + ", "), std::string::npos)
        << err;
    EXPECT_EQ(err.find("send=Z"), std::string::npos) << err;
  }
}

// A signal while a command runs reaches the command too (the whole of it, here a shell waiting
// for a child of its own that ignores SIGINT), and the run ends the orderly way with the port let
// go.
TEST_F(ScriptRunTest, ASignalDuringACommandEndsTheCommandAndTheRun) {
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    BackgroundSim sim;
    std::remove(dir_.File("sleep.pid").c_str());
    DetachedRun run(dir_, sim.Device(),
                    {"--run",
                     "exec=sleep 600 & echo $! > sleep.pid.new; mv sleep.pid.new sleep.pid; "
                     "wait",
                     "send=Z"},
                    NoCoreFiles);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (ReadFile(dir_.File("sleep.pid")).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string pid_text = ReadFile(dir_.File("sleep.pid"));
    ASSERT_FALSE(pid_text.empty()) << run.Err();
    const pid_t sleeper = static_cast<pid_t>(std::stol(pid_text));
    ASSERT_FALSE(Ended(sleeper));
    ASSERT_EQ(kill(run.pid(), signal), 0);
    // A command left running would hold the run for its ten minutes.
    EXPECT_EQ(run.WaitAtMost(kPatienceMs), 128 + signal) << run.Err();
    EXPECT_TRUE(Ended(sleeper)) << "signal " << signal;
    if (!Ended(sleeper)) kill(sleeper, SIGKILL);
    EXPECT_EQ(run.Err().find("send=Z"), std::string::npos) << run.Err();
    DetachedRun next(dir_, sim.Device(), {"--run", "send=h\\r", "expect=Wardenflow,5"});
    EXPECT_EQ(next.Wait(), 0) << next.Err();
  }
}

// A board behind ser2net on a slow network: the loader's answer to the zero byte takes its own
// time plus the round trip, longer than the 100 ms a local line gets, and the bootstrap still
// succeeds because the handshake waits for the round trip measured at connect too.
TEST_F(ScriptRunTest, BootstrapsABoardBehindASlowNetworkPort) {
  if (!support::Ser2netProcess::Installed()) GTEST_SKIP() << "ser2net is not installed";
  constexpr unsigned kOneWayMs = 80;
  BackgroundSim sim({"--reply-delay", "40"});
  support::Ser2netProcess server(dir_.Path(), sim.Device(),
                                 support::Ser2netProcess::Mode::kRfc2217);
  ASSERT_TRUE(server.started());
  support::DelayedLink link(server.port(), kOneWayMs);
  ASSERT_NE(link.port(), 0);
  const auto started = std::chrono::steady_clock::now();
  DetachedRun run(dir_, "rfc2217://127.0.0.1:" + std::to_string(link.port()), {"--run", "boot"});
  ASSERT_EQ(run.Wait(), 0) << run.Err() << run.Out();
  // At least the set-up's round trip and the handshake's wait for it went by.
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(2 * kOneWayMs + 100 + 2 * kOneWayMs));
  EXPECT_NE(run.Out().find("Initiating Handshake... [0xC5]\nSuccessful Handshake...\n"),
            std::string::npos)
      << run.Out();
  EXPECT_NE(run.Err().find("\n1 boot: "), std::string::npos) << run.Err();
  EXPECT_NE(run.Err().find(" characters sent, "), std::string::npos) << run.Err();
}

// rfc2217:// to a raw port: the run's output says that the server did not take the line
// settings, as the window does, and the line still carries the board's text.
TEST_F(ScriptRunTest, AServerWithoutLineSettingsIsSaidInTheRunsOutput) {
  if (!support::Ser2netProcess::Installed()) GTEST_SKIP() << "ser2net is not installed";
  BackgroundSim sim({"--no-auto-reset"});
  support::Ser2netProcess server(dir_.Path(), sim.Device(), support::Ser2netProcess::Mode::kRaw,
                                 "9600n81");
  ASSERT_TRUE(server.started());
  DetachedRun run(dir_, "rfc2217://127.0.0.1:" + std::to_string(server.port()),
                  {"--run", "wait=2500", "send=h\\r", "expect=Wardenflow,5"});
  ASSERT_EQ(run.Wait(), 0) << run.Err() << run.Out();
  EXPECT_NE(run.Out().find(": the server did not take line\nsettings (RFC 2217) ***"),
            std::string::npos)
      << run.Out();
}

// exec= that power-cycles a board whose USB adapter is on it: the simulator's adapter goes away
// during the command (SIGUSR1, for --unplug-ms) and the run waits for it behind its link before
// the next step, which then finds the monitor; one that stays away longer than --replug-wait
// fails the exec= step saying so.
TEST_F(ScriptRunTest, AnAdapterUnpluggedDuringACommandIsWaitedFor) {
  struct Case {
    const char* name;
    const char* unplug_ms;
    std::vector<std::string> options;
    int status;
    std::string said;  // what the exec= step's line says after its word
  };
  const Case cases[] = {
      {"back within the default wait", "1500", {}, 0, "ok, "},
      {"away beyond the wait asked for",
       "8000",
       {"--replug-wait=1"},
       1,
       "serial device lost during the command and not back within 1.000 s ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = dir_.File("gantrybox-link");
    BackgroundSim sim({"--link", link, "--unplug-ms", c.unplug_ms});
    // The command pulls the adapter out and ends once the run has seen it go (its line in the
    // transcript), as a power switch would: however busy the machine, the loss falls inside it.
    const std::string command = "exec=kill -USR1 " + std::to_string(sim.pid()) +
                                " && for i in $(seq 400); do grep -q ' lost: ' stdout.txt && break;"
                                " sleep 0.05; done";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--run", command, "send=h\\r", "expect=Wardenflow V2.0 commands,10"});
    const auto started = std::chrono::steady_clock::now();
    DetachedRun run(dir_, link, args);
    EXPECT_EQ(run.Wait(), c.status) << run.Err();
    const std::string err = run.Err();
    EXPECT_NE(err.find("\n1 " + command + ": " + c.said), std::string::npos) << err;
    if (c.status == 0) {
      EXPECT_NE(err.find("\n3 expect=Wardenflow V2.0 commands,10: ok, "), std::string::npos) << err;
      // The device was away for its whole time before the next step could run.
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    } else {
      EXPECT_EQ(err.find("\n2 send="), std::string::npos) << err;
    }
  }
}

// A network port whose host name never resolves (a name server that keeps silent, which the
// resolver would try for a minute): the run gives the look-up up after 5 s with a clear error,
// and a signal during it ends the run at once, as it does anywhere else.
TEST_F(ScriptRunTest, AHostNameThatNeverResolvesHoldsNeitherTheRunNorItsSignals) {
  support::SilentResolver resolver(dir_.Path());
  std::string why;
  if (!resolver.Usable(why)) GTEST_SKIP() << why;
  const std::string url = "rfc2217://board.gantrybox.test:2217";
  const auto in_namespace = [&resolver] {
    if (!resolver.EnterNamespace()) _exit(125);
  };
  {
    const auto started = std::chrono::steady_clock::now();
    DetachedRun run(dir_, url, {"--run", "send=h\\r"}, in_namespace);
    EXPECT_EQ(run.WaitAtMost(4 * kPatienceMs), 1) << run.Err();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
    EXPECT_NE(run.Err().find("cannot find serial port 2 (" + url +
                             "): the host name was not found within 5.000 s"),
              std::string::npos)
        << run.Err();
  }
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGTERM, "SIGTERM"}, Case{SIGINT, "SIGINT"}, Case{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(c.name);
    resolver.Forget();
    DetachedRun run(dir_, url, {"--run", "send=h\\r"}, in_namespace);
    ASSERT_TRUE(resolver.AwaitQuery(kPatienceMs)) << "the name was never looked up";
    ASSERT_EQ(kill(run.pid(), c.signal), 0);
    // Before the look-up's bound would have ended the run with status 1.
    EXPECT_EQ(run.WaitAtMost(kPatienceMs), 128 + c.signal) << run.Err();
    EXPECT_NE(run.Err().find(std::string("stopped by ") + c.name + " before the first step"),
              std::string::npos)
        << run.Err();
  }
}

// reset= through a port server: ok only when the server confirmed the switches on and off. A
// stand-in server that answers them, one that keeps silent about them, and ser2net in front of
// the simulator's pseudo-terminal (which has no modem lines, so ser2net cannot switch them).
TEST_F(ScriptRunTest, ResetThroughAServerNeedsItsAnswers) {
  struct Case {
    const char* name;
    int server;  // 0: stand-in answering, 1: stand-in silent, 2: ser2net
    int status;
    std::string line;  // standard error's last line, up to its time
  };
  const Case cases[] = {
      {"a server that answers", 0, 0, "1 reset=dtr,50: ok, "},
      {"a server silent about modem lines", 1, 1,
       "1 reset=dtr,50: the server did not confirm DTR on (no answer within "},
      {"ser2net in front of a pseudo-terminal", 2, 1,
       "1 reset=dtr,50: the server did not confirm DTR on (no answer within "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<support::Rfc2217StandIn> stand_in;
    std::unique_ptr<BackgroundSim> sim;
    std::unique_ptr<support::Ser2netProcess> ser2net;
    int port = 0;
    if (c.server == 2) {
      if (!support::Ser2netProcess::Installed()) {
        std::printf("ser2net is not installed: %s not tried\n", c.name);
        continue;
      }
      sim = std::make_unique<BackgroundSim>(std::vector<std::string>{"--no-auto-reset"});
      ser2net = std::make_unique<support::Ser2netProcess>(dir_.Path(), sim->Device(),
                                                          support::Ser2netProcess::Mode::kRfc2217);
      ASSERT_TRUE(ser2net->started());
      port = ser2net->port();
    } else {
      stand_in = std::make_unique<support::Rfc2217StandIn>(c.server == 0);
      port = stand_in->port();
    }
    ASSERT_NE(port, 0);
    const auto started = std::chrono::steady_clock::now();
    DetachedRun run(dir_, "rfc2217://127.0.0.1:" + std::to_string(port),
                    {"--run", "reset=dtr,50", "send=Z"});
    EXPECT_EQ(run.Wait(), c.status) << run.Err();
    EXPECT_NE(run.Err().find("\n" + c.line), std::string::npos) << run.Err();
    if (c.status != 0) {
      // The answers had their whole bound after the pulse.
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(550));
      EXPECT_EQ(run.Err().find("send=Z"), std::string::npos) << run.Err();
    }
    if (stand_in) {
      // After the set-up's flow control, DTR off and RTS off: the pulse, DTR on then off.
      const std::vector<uint8_t> controls = stand_in->Controls();
      const std::vector<uint8_t> pulse = {8, 9};
      ASSERT_GE(controls.size(), 5u);
      EXPECT_EQ(std::vector<uint8_t>(controls.begin() + 3, controls.begin() + 5), pulse);
    }
  }
}

// The bytes the simulated board took, from its --log: "MS in XX" lines; a line the log is still
// writing does not count yet.
std::string BytesToTheBoard(const std::string& log) {
  std::string bytes;
  for (size_t start = 0, end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const size_t at = log.find(" in ", start);
    if (at == std::string::npos || at + 6 != end) continue;
    bytes += static_cast<char>(std::stoi(log.substr(at + 4, 2), nullptr, 16));
  }
  return bytes;
}

TEST_F(ScriptRunTest, StepsThatOnceSaidOkForNothingSentFail) {
  struct Case {
    const char* name;
    std::vector<std::string> sim_options;
    std::function<void(const TempDir&)> files;
    std::vector<std::string> steps;
    std::string line;      // standard error's last line, up to its time
    std::string to_board;  // all the board took ("": not looked at)
    std::string never;     // a demo file whose bytes must not have reached the board
  };
  const Case cases[] = {
      {"boot without its first loader",
       {"--reset"},
       [](const TempDir& d) { ASSERT_EQ(unlink(d.File("tinyld.bin").c_str()), 0); },
       {"boot"},
       "1 boot: tinyld.bin not sent (cannot open it: No such file or directory), ",
       "",
       "tinyld.bin"},
      {"a download with wrong checksums",
       {},
       [](const TempDir& d) {
         WriteFile(d.File("bad.hex"), ":0400000001020304F1\r\n:00000001FF\r\n");
       },
       {"download=bad"},
       "1 download=bad: nothing sent: not Intel HEX, line 1: checksum F1, should be F2, ",
       "h\r",
       ""},
      {"a burn cut by a Ctrl-Z",
       {},
       [](const TempDir& d) { WriteFile(d.File("cut.hex"), ":0400000001020304F2\r\n:0400\x1a"); },
       {"burn=cut.hex"},
       "1 burn=cut.hex: nothing sent: not Intel HEX, line 2: the text ends inside a record, ",
       "h\r",
       ""},
  };
  for (const Case& c : cases) {
    c.files(dir_);
    std::vector<std::string> options = c.sim_options;
    options.insert(options.end(), {"--log", dir_.File("board.log")});
    BackgroundSim sim(options);
    std::vector<std::string> args{"--run"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    args.push_back("send=Z");
    DetachedRun run(dir_, sim.Device(), args);
    EXPECT_EQ(run.Wait(), 1) << c.name << "\n" << run.Err();
    ASSERT_TRUE(sim.Stop());
    EXPECT_EQ(run.LastErrLine().substr(0, c.line.size()), c.line) << c.name << "\n" << run.Err();
    const std::string to_board = BytesToTheBoard(ReadFile(dir_.File("board.log")));
    if (!c.to_board.empty()) {
      EXPECT_EQ(to_board, c.to_board) << c.name;
    }
    if (!c.never.empty()) {
      const std::string image = ReadFile(std::string(DEMO_DIR) + "/" + c.never);
      ASSERT_FALSE(image.empty());
      EXPECT_EQ(to_board.find(image), std::string::npos) << c.name;
    }
    EXPECT_EQ(run.Err().find("send=Z"), std::string::npos) << c.name;
  }
}

// The device gone during the quiet start: the send= after it fails, and neither its line nor the
// report counts what the lost device dropped.
TEST_F(ScriptRunTest, ASendToALostDeviceCountsNothingSent) {
  BackgroundSim sim({"--vanish-after", "100", "--log", dir_.File("board.log")});
  DetachedRun run(dir_, sim.Device(), {"--report=r.json", "--run", "send=AB", "send=Z"});
  EXPECT_EQ(run.Wait(), 1) << run.Err();
  sim.Stop();
  EXPECT_EQ(run.LastErrLine().rfind("1 send=AB: serial device lost (", 0), 0u) << run.Err();
  const nlohmann::json step = nlohmann::json::parse(ReadFile(dir_.File("r.json")))["steps"][0];
  EXPECT_EQ(step["status"], "failed");
  EXPECT_EQ(step["characters"], 0);
  EXPECT_EQ(BytesToTheBoard(ReadFile(dir_.File("board.log"))), "h\r");
}

TEST_F(ScriptRunTest, LostTranscriptFailsTheRun) {
  struct Case {
    const char* name;
    std::function<void()> stdout_to;
    std::string reason;
  };
  const Case cases[] = {
      {"a full disk", [] { dup2(open("/dev/full", O_WRONLY), 1); }, "No space left on device"},
      {"closed", [] { close(1); }, "closed"},
      {"a reader gone",
       [] {
         int p[2];
         if (pipe(p) != 0) _exit(123);
         dup2(p[1], 1);
         close(p[0]);
         close(p[1]);
       },
       "Broken pipe"},
  };
  for (const Case& c : cases) {
    BackgroundSim sim;
    DetachedRun run(dir_, sim.Device(), {"--run", "send=h\\r", "expect=Wardenflow,5"}, c.stdout_to);
    EXPECT_EQ(run.Wait(), 1) << c.name << "\n" << run.Err();
    EXPECT_NE(run.Err().find("standard output failed (" + c.reason + "): the transcript is lost"),
              std::string::npos)
        << c.name << "\n"
        << run.Err();
    EXPECT_EQ(run.Err().find(": ok, "), std::string::npos) << c.name << "\n" << run.Err();
  }
}

TEST_F(ScriptRunTest, SignalIsHeardWhileStandardOutputIsStalled) {
  // Standard output is a pipe nobody reads: once it is full the run's writes wait, and SIGTERM
  // must still end the run the orderly way.
  int stalled[2];
  ASSERT_EQ(pipe(stalled), 0);
  BackgroundSim sim({"--flood-on-help", "200000"});
  DetachedRun run(dir_, sim.Device(), {"--run", "wait=60000"}, [&] { dup2(stalled[1], 1); });
  close(stalled[1]);
  // The pipe fills up; then its writer is held: what is queued stops growing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  int queued = 0;
  int before = -1;
  while (std::chrono::steady_clock::now() < deadline && (queued < 32768 || queued != before)) {
    before = queued;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ioctl(stalled[0], FIONREAD, &queued);
  }
  ASSERT_GE(queued, 32768);
  ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
  ASSERT_EQ(run.WaitAtMost(kPatienceMs), 128 + SIGTERM) << run.Err();
  EXPECT_NE(run.Err().find(": stopped by SIGTERM"), std::string::npos) << run.Err();
  close(stalled[0]);
  // The port was let go.
  DetachedRun next(dir_, sim.Device(), {"--run", "send=h\\r", "expect=Wardenflow,5"});
  EXPECT_EQ(next.Wait(), 0) << next.Err();
}

TEST_F(ScriptRunTest, TheDocumentedExampleRunsAsWritten) {
  // The README's and the manual page's run against the simulated board, word for word.
  const std::string line = "cd '" + dir_.Path() + "' && " + SIM_BIN + " -- " + TOLVANE_BIN +
                           " --run bootmon download=sample.hex 'expect=load done: 20 records'"
                           " 'send=m 10000\\r' 'expect=10000: 54 4F 4C 56 41 4E 45'"
                           " >out.txt 2>err.txt </dev/null";
  EXPECT_EQ(std::system(line.c_str()), 0) << ReadFile(dir_.File("err.txt"));
  const std::string err = ReadFile(dir_.File("err.txt"));
  EXPECT_NE(err.find("\n3 expect=load done: 20 records: ok, "), std::string::npos) << err;
  EXPECT_NE(err.find("\n5 expect=10000: 54 4F 4C 56 41 4E 45: ok, "), std::string::npos) << err;
  // The simulator's path went to standard error: standard output is the transcript alone.
  EXPECT_EQ(ReadFile(dir_.File("out.txt")).rfind("h\nWardenflow V2.0 commands\n", 0), 0u)
      << ReadFile(dir_.File("out.txt"));
}

TEST_F(ScriptRunTest, BootMonFirstShowsNoScanOfTheStartUpAnswer) {
  // The board answers the start-up "h" with its help text; the run waits for the line to go
  // quiet, so the handshake scan shows the identification alone.
  BackgroundSim sim;
  DetachedRun run(dir_, sim.Device(), {"--run", "bootmon", "expect=>,5"});
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  const std::string out = run.Out();
  EXPECT_NE(out.find("Wardenflow V2.0 commands"), std::string::npos) << out;
  EXPECT_NE(out.find("[0xC5]"), std::string::npos) << out;
  size_t scans = 0;
  for (size_t at = out.find("[0x"); at != std::string::npos; at = out.find("[0x", at + 1)) ++scans;
  EXPECT_EQ(scans, 1u) << out;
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
  const std::pair<int, const char*> signals[] = {{SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"}};
  for (const auto& [signal, signal_name] : signals) {
    for (const char* name : {"r.json", "r.xml"}) {
      SCOPED_TRACE(std::string(name) + " " + signal_name);
      BackgroundSim sim;
      DetachedRun run(
          dir_, sim.Device(),
          {std::string("--report=") + name, "--run", "send=m 10000\\r", "wait=60000", "send=Z"},
          NoCoreFiles);
      ASSERT_TRUE(WaitForOutput(run, "10030: ")) << run.Out() << run.Err();
      ASSERT_EQ(kill(run.pid(), signal), 0);
      EXPECT_EQ(run.Wait(), 128 + signal);
      const ReportRead report = ReadReport(dir_.File(name));
      EXPECT_EQ(report.statuses, (std::vector<std::string>{"ok", "stopped", "not run"}));
      EXPECT_EQ(report.errors,
                (std::vector<std::string>{"", std::string("stopped by ") + signal_name, ""}));
      EXPECT_EQ(report.status, 128 + signal);
      EXPECT_GE(report.seconds[1], 0.0);
    }
  }
}

// A run that fails before its first step says why on standard error and in the report, where a
// CI server shows it as a failed "start-up" test case, never as a run that passed.
TEST_F(ScriptRunTest, ARunThatFailsBeforeItsFirstStepReportsTheCause) {
  struct Case {
    const char* name;
    bool hold_the_port;  // another run holds it meanwhile
    bool device_missing;
    std::function<void()> in_child;
    std::string error;  // %s: the device
  };
  const Case cases[] = {
      {"PortMissing", false, true, nullptr,
       "cannot open serial port 2 (%s): No such file or directory"},
      {"PortInUse", true, false, nullptr, "serial port 2 (%s) is in use by another program"},
      {"StandardOutputFull", false, false, [] { dup2(open("/dev/full", O_WRONLY), 1); },
       "standard output failed (No space left on device): the transcript is lost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundSim sim;
    const std::string device = c.device_missing ? dir_.File("no-such-device") : sim.Device();
    std::string error = c.error;
    if (const size_t at = error.find("%s"); at != std::string::npos) error.replace(at, 2, device);
    std::unique_ptr<DetachedRun> holder;
    if (c.hold_the_port) {
      holder = std::make_unique<DetachedRun>(dir_, device,
                                             std::vector<std::string>{"--run", "wait=60000"});
      // The holder's quiet start has begun once the board's answer to its "h" is shown.
      ASSERT_TRUE(WaitForOutput(*holder, "Wardenflow V2.0 commands")) << holder->Err();
    }
    for (const char* name : {"r.json", "r.xml"}) {
      SCOPED_TRACE(name);
      std::remove(dir_.File(name).c_str());
      // Not the holder's files: a directory of its own.
      TempDir own;
      DetachedRun run(
          own, device,
          {std::string("--report=") + dir_.File(name), "--run", "send=h\\r", "expect=Wardenflow,5"},
          c.in_child);
      EXPECT_EQ(run.Wait(), 1) << run.Err();
      EXPECT_NE(run.Err().find(error + "\n"), std::string::npos) << run.Err();
      const ReportRead report = ReadReport(dir_.File(name));
      EXPECT_EQ(report.status, 1);
      if (name[2] == 'j') {
        EXPECT_EQ(nlohmann::json::parse(ReadFile(dir_.File(name)))["error"], error);
        EXPECT_EQ(report.statuses, (std::vector<std::string>{"not run", "not run"}));
      } else {
        // The start-up test case first, then the steps.
        EXPECT_EQ(report.statuses, (std::vector<std::string>{"failed", "not run", "not run"}));
        ASSERT_FALSE(report.errors.empty());
        EXPECT_EQ(report.errors[0], error);
      }
    }
    if (holder) {
      kill(holder->pid(), SIGTERM);
      EXPECT_EQ(holder->Wait(), 143);
    }
  }
}

// A signal in the middle of a download or burn: the step's line and report say what reached the
// board, as its log has it: the records it got whole, the file's characters up to the last byte
// it got, the acknowledgements it sent (one more while it is awaited).
TEST_F(ScriptRunTest, ATransferStoppedBySignalReportsWhatReachedTheBoard) {
  struct Case {
    const char* step;
    int signal;
    std::string command;  // the monitor command before the file
  };
  const Case cases[] = {{"download=big.hex", SIGTERM, "d\r\n\r"},
                        {"burn=big.hex", SIGHUP, "e\r\n\r"}};
  // Long enough that the signal comes well before its end, however slow the machine.
  const std::string hex = support::MakeHex(std::vector<size_t>(200, 16), 7);
  WriteFile(dir_.File("big.hex"), hex);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    const std::string log_name = dir_.File("board.log");
    std::remove(log_name.c_str());
    BackgroundSim sim({"--log", log_name});
    DetachedRun run(dir_, sim.Device(), {"--report=r.json", "--run", c.step, "send=Z"});
    // Well into the file: 120 bytes of it on the line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    auto file_bytes = [&] {
      const std::string in = BytesToTheBoard(ReadFile(log_name));
      const size_t command = in.find(c.command, 2);
      return command == std::string::npos ? std::string() : in.substr(command + c.command.size());
    };
    while (file_bytes().size() < 120 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(file_bytes().size(), 120u) << run.Err();
    ASSERT_EQ(kill(run.pid(), c.signal), 0);
    EXPECT_EQ(run.Wait(), 128 + c.signal);
    ASSERT_TRUE(sim.Stop());
    const std::string got = file_bytes();
    const bool burn = c.command[0] == 'e';
    // What the log holds, read against the file: the characters each byte stands for, the data
    // records whose checksum arrived.
    long lowest = 0, highest = 0, records = 0;
    size_t at = 0;  // in the file
    size_t bytes = 0;
    int digits = 0, length = 0, type = 0;
    std::string record;
    while (at < hex.size()) {
      const char ch = hex[at];
      const bool crlf = burn && ch == '\r' && at + 1 < hex.size() && hex[at + 1] == '\n';
      bool emits = burn || ch == ':';
      if (ch == ':') {
        digits = length = type = 0;
      } else if (std::isxdigit(static_cast<unsigned char>(ch))) {
        const int value = std::stoi(std::string(1, ch), nullptr, 16);
        if (digits < 2) length = length * 16 + value;
        if (digits == 6 || digits == 7) type = type * 16 + value;
        ++digits;
        emits = emits || digits % 2 == 0;
      }
      if (emits && bytes == got.size()) {
        highest = static_cast<long>(at);
        break;
      }
      at += crlf ? 2 : 1;
      if (emits) {
        ++bytes;
        lowest = static_cast<long>(at);
        if (std::isxdigit(static_cast<unsigned char>(ch)) && digits == 10 + 2 * length &&
            type == 0) {
          ++records;
        }
      }
    }
    const std::string log = ReadFile(log_name);
    long acks = 0;
    for (size_t p = log.find(" out 2B"); p != std::string::npos; p = log.find(" out 2B", p + 1)) {
      ++acks;
    }
    const nlohmann::json step = nlohmann::json::parse(ReadFile(dir_.File("r.json")))["steps"][0];
    EXPECT_EQ(step["status"], "stopped");
    EXPECT_EQ(step["records"], records) << got.size() << " bytes reached the board";
    EXPECT_GE(step["characters"], burn ? highest : lowest);
    EXPECT_LE(step["characters"], highest);
    EXPECT_GE(step["acks"], acks);
    EXPECT_LE(step["acks"], acks + 1);
    EXPECT_GT(records, 0);
    EXPECT_TRUE(!burn || acks > 0) << acks;
    // The step's line says the same.
    const std::string line = run.LastErrLine();
    EXPECT_NE(
        line.find(std::string(": stopped by ") + (c.signal == SIGTERM ? "SIGTERM, " : "SIGHUP, ") +
                  std::to_string(step["characters"].get<long>()) + " characters, " +
                  std::to_string(records) + " records sent"),
        std::string::npos)
        << line;
  }
}

// A report name that leads to a FIFO, a device or the run's own standard output is written there
// and stays what it was; the transcript and the report then share standard output, the report
// last.
TEST_F(ScriptRunTest, AReportToAFifoOrStandardOutputIsWrittenInPlace) {
  const std::string fifo = dir_.File("r.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* name;
    const char* link_to;  // null: the name is the FIFO itself
  };
  const Case cases[] = {
      {"r.fifo", nullptr},
      {"fifo-link", "r.fifo"},
      {"stdout-link", "/proc/self/fd/1"},
      {"null-link", "/dev/null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir_.File(c.name);
    if (c.link_to != nullptr) {
      ASSERT_EQ(symlink(c.link_to, name.c_str()), 0);
    }
    BackgroundSim sim;
    DetachedRun run(dir_, sim.Device(),
                    {"--report=" + name, "--run", "send=h\\r", "expect=Wardenflow,5"});
    ASSERT_EQ(run.Wait(), 0) << run.Err();
    struct stat st {};
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.link_to != nullptr ? S_IFLNK : S_IFIFO);
    std::string text;
    if (std::string(c.name) == "stdout-link") {
      const std::string out = run.Out();
      const size_t report = out.find("{\n");
      ASSERT_NE(report, std::string::npos) << out;
      EXPECT_NE(out.substr(0, report).find("Wardenflow V2.0 commands"), std::string::npos);
      text = out.substr(report);
    } else if (std::string(c.name) != "null-link") {
      text.resize(65536);
      const ssize_t n = read(reader, text.data(), text.size());
      ASSERT_GT(n, 0);
      text.resize(static_cast<size_t>(n));
    }
    if (!text.empty()) {
      const nlohmann::json json = nlohmann::json::parse(text);
      EXPECT_EQ(json["status"], 0);
      EXPECT_EQ(json["steps"][1]["status"], "ok");
    }
  }
  close(reader);
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  EXPECT_TRUE(S_ISCHR(null.st_mode));
}

}  // namespace
}  // namespace e2e
