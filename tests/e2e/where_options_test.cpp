// The port, the directory and the board's name on the command line, end to end as a board farm
// runs them: tolvane started elsewhere with --port, --dir and --name against the simulated board,
// with the variables pointing somewhere else; and a directory that cannot be worked in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session.h"
#include "support/ser2net_process.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

// A variable that names no device: the runs below must not open it.
constexpr char kElsewhere[] = "/nonexistent/tty-from-the-variable";

class WhereOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw_ = dir_.File("fw");
    ASSERT_EQ(mkdir(fw_.c_str(), 0755), 0);
    // The firmware only in fw/: a run that looked where it was started would find none.
    for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"}) {
      ASSERT_TRUE(support::CopyFile(std::string(DEMO_DIR) + "/" + name, fw_ + "/" + name));
    }
  }

  // tolvane with `args`, started in the test's directory (not in fw/) with the variables pointing
  // elsewhere; standard output and error into files. Returns its exit status, -1 when it did
  // not end in time.
  int RunTolvane(const std::vector<std::string>& args) {
    SessionOptions options;
    options.argv = {TOLVANE_BIN};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir_.Path();
    options.env = {{"TOLVANE_COM1", kElsewhere}, {"TOLVANE_COM2", kElsewhere}};
    options.stdout_path = dir_.File("stdout.txt");
    options.stderr_path = dir_.File("stderr.txt");
    Session session(options);
    if (!session.WaitExit(60000)) return -1;
    const int status = session.ExitStatus();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Err() const { return ReadFile(dir_.File("stderr.txt")); }
  std::string Out() const { return ReadFile(dir_.File("stdout.txt")); }

  TempDir dir_;
  std::string fw_;
};

// The whole road of a farm's run: the loader images, wardengx.hex and the file named come from
// --dir, btl.log and the report go there, the port is --port's, and the report carries --name.
TEST_F(WhereOptionsTest, RunWorksInTheDirectoryOnThePortGiven) {
  BackgroundSim sim({"--reset", "--dump-memory", dir_.File("memory.bin")});
  const int status =
      RunTolvane({"--port=" + sim.Device(), "--dir=fw", "--name=rack-7", "--report=board.xml",
                  "--run", "bootmon", "download=sample.hex", "expect=load done: 20 records"});
  ASSERT_EQ(status, 0) << Err() << Out();
  ASSERT_TRUE(sim.Stop());
  const std::string err = Err();
  EXPECT_NE(err.find("\n Serial Port " + sim.Device() + "  Color display, "), std::string::npos)
      << err;
  EXPECT_EQ(err.find(kElsewhere), std::string::npos) << err;
  EXPECT_NE(err.find("\n2 download=sample.hex: 930 characters, 20 records sent, "),
            std::string::npos)
      << err;
  // Written where the program worked, not where it was started.
  EXPECT_EQ(ReadFile(fw_ + "/btl.log"), "");
  EXPECT_NE(access((fw_ + "/board.xml").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir_.File("btl.log").c_str(), F_OK), -1);
  EXPECT_EQ(access(dir_.File("board.xml").c_str(), F_OK), -1);
  const std::string xml = ReadFile(fw_ + "/board.xml");
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(xml.c_str(), xml.size()), tinyxml2::XML_SUCCESS) << xml;
  const tinyxml2::XMLElement* suite =
      doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
  ASSERT_NE(suite, nullptr);
  EXPECT_STREQ(suite->Attribute("name"), "rack-7");
  EXPECT_EQ(suite->IntAttribute("failures"), 0);
  const tinyxml2::XMLElement* test = suite->FirstChildElement("testcase");
  ASSERT_NE(test, nullptr);
  EXPECT_STREQ(test->Attribute("classname"), "rack-7");
  // The board holds the sample from fw/.
  const std::string memory = ReadFile(dir_.File("memory.bin"));
  ASSERT_EQ(memory.size(), kMemorySize);
  for (const auto& [address, byte] : HexData(ReadFile(fw_ + "/sample.hex"))) {
    ASSERT_EQ(static_cast<uint8_t>(memory[address]), byte) << "at " << std::hex << address;
  }
}

// --port over the network: the report's port and device are the address given, and without
// --name the suite is the port's.
TEST_F(WhereOptionsTest, NetworkPortGivenIsTheReportsPort) {
  if (!support::Ser2netProcess::Installed()) GTEST_SKIP() << "ser2net is not installed";
  BackgroundSim sim;
  support::Ser2netProcess server(dir_.Path(), sim.Device(),
                                 support::Ser2netProcess::Mode::kRfc2217);
  ASSERT_TRUE(server.started());
  const int status = RunTolvane(
      {"--port=" + server.Url(), "--report=fw/r.json", "--run", "send=h\\r", "expect=Wardenflow"});
  ASSERT_EQ(status, 0) << Err() << Out();
  const nlohmann::json json = nlohmann::json::parse(ReadFile(fw_ + "/r.json"));
  EXPECT_EQ(json["port"], server.Url());
  EXPECT_EQ(json["device"], server.Url());
  EXPECT_EQ(json["name"], server.Url());
  EXPECT_NE(Err().find("\n Serial Port " + server.Url() + "  Color display, "), std::string::npos)
      << Err();
}

// A directory that cannot be worked in is a usage error before anything is opened: no start-up
// report, no report file, nothing said to the board.
TEST_F(WhereOptionsTest, UnusableDirectoryIsAUsageError) {
  ASSERT_TRUE(WriteFile(dir_.File("plain"), "x"));
  const std::string locked = dir_.File("locked");
  ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
  struct Case {
    std::string dir;
    std::string reason;
    bool needs_permissions;  // root enters any directory
  };
  const Case cases[] = {
      {"missing", "it does not exist", false},
      {"plain", "it is not a directory", false},
      {"locked", "permission denied", true},
  };
  BackgroundSim sim({"--log", dir_.File("line.log")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    if (c.needs_permissions && geteuid() == 0) continue;
    const int status = RunTolvane(
        {"--port=" + sim.Device(), "--dir=" + c.dir, "--report=r.json", "--run", "send=h\\r"});
    EXPECT_EQ(status, 2);
    EXPECT_EQ(Err(), "tolvane: cannot work in --dir=" + c.dir + ": " + c.reason +
                         " (see tolvane --help)\n");
    EXPECT_EQ(Out(), "");
    EXPECT_EQ(access(dir_.File("r.json").c_str(), F_OK), -1);
  }
  ASSERT_TRUE(sim.Stop());
  EXPECT_EQ(ReadFile(dir_.File("line.log")).find(" in "), std::string::npos)
      << ReadFile(dir_.File("line.log"));
  chmod(locked.c_str(), 0755);
}

// A port named on the command line has no number: the messages about it name it alone.
TEST_F(WhereOptionsTest, MessagesNameThePortGivenWithoutANumber) {
  const struct {
    std::string port;
    std::vector<std::string> steps;
    int status;
    std::string line;  // on standard error
  } cases[] = {
      {"/nonexistent/ttyUSB7",
       {"send=h\\r"},
       1,
       "Error : cannot open serial port /nonexistent/ttyUSB7: No such file or directory\n"},
      {"tcp://127.0.0.1:1",
       {"reset=dtr"},
       2,
       "tolvane: reset=dtr: serial port tcp://127.0.0.1:1 is a raw TCP port without modem lines; "
       "use rfc2217:// (see tolvane --help)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    std::vector<std::string> args{"--port=" + c.port, "--run"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(RunTolvane(args), c.status);
    EXPECT_NE(Err().find(c.line), std::string::npos) << Err();
    EXPECT_EQ(Err().find("serial port 2"), std::string::npos) << Err();
  }
}

// A usage error names the word it found wrong with its control characters as their pictures: the
// word's own ESC would set the terminal's title.
TEST_F(WhereOptionsTest, UsageErrorShowsAWordsControlCharactersAsPictures) {
  EXPECT_EQ(RunTolvane({"--run", "bo\x1B]0;TITLE\x07ot"}), 2);
  EXPECT_EQ(Err(), "tolvane: unknown step \"bo\u241B]0;TITLE\u2407ot\" (see tolvane --help)\n");
}

// The terminal with --port and --dir: the report names the port, a typed name is found in the
// directory, and a relative --log is written there with the port's name in its first line.
TEST_F(WhereOptionsTest, TerminalWorksInTheDirectoryOnThePortGiven) {
  BackgroundSim sim;
  SessionOptions options = Terminal(
      {TOLVANE_BIN, "--port=" + sim.Device(), "--dir=fw", "--log=session.log"}, dir_.Path());
  options.env = {{"TOLVANE_COM1", kElsewhere}, {"TOLVANE_COM2", kElsewhere}};
  Session session(options);
  ASSERT_TRUE(session.WaitForText(0, " Serial Port " + sim.Device() + "  Color display, "))
      << session.Screen();
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();
  session.Send(kF4);
  AnswerPrompt(session, "Type filename[.hex] : ", "sample");
  ASSERT_TRUE(session.WaitForText(0, "load done: ")) << session.Screen();
  EXPECT_EQ(session.Screen().find("not found"), std::string::npos) << session.Screen();
  QuitAndExpectRestored(session);
  const std::string log = ReadFile(fw_ + "/session.log");
  EXPECT_NE(log.find(", serial port " + sim.Device() + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("load done: "), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
