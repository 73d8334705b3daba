// The options that say where the program works: --port names the port, --dir the directory,
// --name the board in the report. Read from the command line, shown in the start-up report and
// the report, and refused with a usage error when their value cannot be used.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/ports.h"
#include "frame/session.h"
#include "line/port_names.h"
#include "logging/session_log.h"
#include "pc/replace_file.h"
#include "program/settings.h"
#include "run/report.h"
#include "sim/board.h"
#include "virtual_machine.h"

namespace {

frame::CommandLine Read(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"tolvane"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineWhere, ValuesAndUsageErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    frame::Mode mode;
    const char* port;  // null: none
    const char* dir;
    std::string message;
  };
  const Case cases[] = {
      {"device", {"--port=/dev/ttyUSB0"}, frame::Mode::kInteractive, "/dev/ttyUSB0", nullptr, ""},
      {"network and dir in a run",
       {"--port=rfc2217://rack:3001", "--dir=fw", "--name=b1", "--run", "boot"},
       frame::Mode::kRun,
       "rfc2217://rack:3001",
       "fw",
       ""},
      {"windows name",
       {"--port=\\\\.\\COM12"},
       frame::Mode::kInteractive,
       "\\\\.\\COM12",
       nullptr,
       ""},
      {"the last one counts",
       {"--port=/dev/a", "--port=/dev/b"},
       frame::Mode::kInteractive,
       "/dev/b",
       nullptr,
       ""},
      {"port without value",
       {"--port", "--run", "boot"},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "--port needs a port name: --port=NAME"},
      {"port empty",
       {"--port="},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "--port needs a port name: --port=NAME"},
      {"network port without number",
       {"--port=tcp://rack", "--run", "boot"},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "--port=tcp://rack: no port number after the host (write rfc2217://host:port or "
       "tcp://host:port)"},
      {"unknown scheme",
       {"--port=ssh://rack:22"},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "--port=ssh://rack:22: "},
      {"dir empty",
       {"--dir=", "--run", "boot"},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "--dir needs a directory: --dir=DIR"},
      {"name empty",
       {"--name=", "--report=r.json", "--run", "boot"},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "--name needs a label: --name=LABEL"},
      // A control character in a name is shown as its picture, never sent to the terminal.
      {"port with escape",
       {"--port=tcp://a\x1b]0;T\x07"},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "--port=tcp://a\u241B]0;T\u2407: "},
      {"help still answers", {"--port=", "--help"}, frame::Mode::kHelp, nullptr, nullptr, ""},
      // After --run the words are steps: a step that looks like the option is not one.
      {"steps are not options",
       {"--run", "--port=/dev/x"},
       frame::Mode::kUsageError,
       nullptr,
       nullptr,
       "unknown step \"--port=/dev/x\""},
      // Other words that begin so keep their DOS meaning.
      {"dos lookalike",
       {"--portx", "--dirt", "--named"},
       frame::Mode::kInteractive,
       nullptr,
       nullptr,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const frame::CommandLine line = Read(c.args);
    EXPECT_EQ(line.mode, c.mode) << line.message;
    EXPECT_EQ(std::string(line.message).substr(0, c.message.size()), c.message);
    if (c.mode == frame::Mode::kUsageError) continue;
    if (c.port != nullptr) {
      ASSERT_TRUE(line.port.has_value());
      EXPECT_EQ(line.port->path, c.port);
    } else if (c.mode != frame::Mode::kHelp) {
      EXPECT_FALSE(line.port.has_value());
    }
    if (c.dir != nullptr) {
      ASSERT_NE(line.dir, nullptr);
      EXPECT_STREQ(line.dir, c.dir);
    }
  }
}

// One reading of the command line gives everything: the settings of the options before --run,
// the words that are no option, and the steps after it with their values read (words after --run
// are steps even when they look like options).
TEST(CommandLineWhere, OneReadingGivesTheSettingsAndTheSteps) {
  const char* argv[] = {"tolvane", "/b=4800",  "/x",        "--timestamps", "--replug-wait=2.5",
                        "--run",   "wait=250", "send=a\\r", "expect=ok,2",  "/l"};
  char message[256] = {};
  const frame::CommandLine line = frame::ReadCommandLine(9, argv);
  ASSERT_EQ(line.mode, frame::Mode::kRun) << line.message;
  EXPECT_EQ(line.settings.baud, 4800);
  EXPECT_TRUE(line.settings.timestamps);
  EXPECT_EQ(line.settings.replug_wait_ms, 2500u);
  EXPECT_TRUE(line.settings.color);
  ASSERT_EQ(line.unrecognized.size(), 1u);
  EXPECT_STREQ(line.unrecognized[0], "/x");
  ASSERT_EQ(line.steps.size(), 3u);
  EXPECT_EQ(line.steps[0].kind, run::StepKind::kWait);
  EXPECT_EQ(line.steps[0].ms, 250u);
  EXPECT_EQ(line.steps[1].kind, run::StepKind::kSend);
  EXPECT_EQ(line.steps[1].text, "a\r");
  EXPECT_EQ(line.steps[2].kind, run::StepKind::kExpect);
  EXPECT_EQ(line.steps[2].text, "ok");
  EXPECT_EQ(line.steps[2].ms, 2000u);
  EXPECT_STREQ(line.steps[2].word, "expect=ok,2");
  // A word after --run that is no step is the usage error, with the step's own reason.
  const frame::CommandLine bad = frame::ReadCommandLine(10, argv);
  EXPECT_EQ(bad.mode, frame::Mode::kUsageError);
  std::vector<run::Step> steps;
  EXPECT_FALSE(run::ParseSteps(1, argv + 9, steps, message, sizeof message));
  EXPECT_STREQ(bad.message, message);
}

// A word the options do not know is echoed with its control characters as their pictures.
TEST(CommandLineWhere, UnrecognizedWordEchoedWithoutItsControls) {
  vpc::VirtualMachine vm;
  vm.stdout_is_terminal = false;
  vm.Key(vpc::CharKey('x'));
  vpc::ResetProgramState();
  const char* argv[] = {"tolvane", "/x\x1B]0;T\x07"};
  frame::Session session(frame::ReadCommandLine(2, argv), vm);
  frame::ParseOptions(session);
  EXPECT_NE(vm.stdout_text.find("Unrecognized Parameter: /x\u241B]0;T\u2407\n"), std::string::npos)
      << vm.stdout_text;
}

// The start-up report names the port opened; /c= says nothing then, not even about its number.
TEST(CommandLineWhere, StartUpReportNamesThePortGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // of the report after its heading
    uint8_t port;
  };
  const Case cases[] = {
      {{"--port=/dev/ttyUSB0"}, " Serial Port /dev/ttyUSB0  Color display, ", 2},
      {{"/c=1", "--port=tcp://rack:3002"}, " Serial Port tcp://rack:3002  Color display, ", 1},
      {{"/c=7", "--port=/dev/ttyACM0", "/l"}, " Serial Port /dev/ttyACM0  Monocrome display, ", 1},
      {{"/c=1", "--portx"}, " Serial Port 1  Color display, ", 1},
      {{"--port=/dev/tty\x1B[2J"}, " Serial Port /dev/tty\u241B[2J  Color display, ", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    vpc::VirtualMachine vm;
    vm.stdout_is_terminal = false;
    vm.Key(vpc::CharKey('x'));
    vpc::ResetProgramState();
    std::vector<const char*> argv{"tolvane"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    frame::Session session(frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data()), vm);
    frame::ParseOptions(session);
    const std::string heading = "Currently Selected Options: \n";
    const size_t at = vm.stdout_text.find(heading);
    ASSERT_NE(at, std::string::npos) << vm.stdout_text;
    const std::string rest = vm.stdout_text.substr(at + heading.size());
    EXPECT_EQ(rest.substr(0, rest.find('\n')).substr(0, c.first_line.size()), c.first_line);
    EXPECT_EQ(rest.find("Error"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("Unrecognized"), std::string::npos) << rest;
    EXPECT_EQ(session.Settings().port, c.port);
  }
}

TEST(CommandLineWhere, PortGivenStandsForBothPortsWhateverTheVariablesSay) {
  const auto lookup = [](const char* name) -> const char* {
    return std::string(name) == "TOLVANE_COM1" ? "/dev/ttyS7" : "rfc2217://old:1";
  };
  const line::PortNames named = frame::ReadPortNames(lookup, Read({"--port=tcp://rack:3002"}).port);
  for (const line::PortName& port : named) {
    EXPECT_EQ(port.path, "tcp://rack:3002");
    EXPECT_EQ(port.problem, "");
  }
  const line::PortNames bad = frame::ReadPortNames(lookup, Read({"--port=tcp://rack"}).port);
  EXPECT_EQ(bad[1].problem.rfind("--port=tcp://rack: no port number", 0), 0u) << bad[1].problem;
  const line::PortNames unnamed = frame::ReadPortNames(lookup);
  EXPECT_EQ(unnamed[0].path, "/dev/ttyS7");
  EXPECT_EQ(unnamed[1].path, "rfc2217://old:1");
}

TEST(CommandLineWhere, MessagesNameANamedPortWithoutANumber) {
  const struct {
    int number;
    const char* path;
    const char* label;
  } cases[] = {
      {1, "/dev/ttyUSB0", "serial port 1 (/dev/ttyUSB0)"},
      {2, "rfc2217://rack:3001", "serial port 2 (rfc2217://rack:3001)"},
      {0, "/dev/ttyUSB0", "serial port /dev/ttyUSB0"},
      {0, "COM7", "serial port COM7"},
  };
  for (const auto& c : cases) EXPECT_EQ(line::PortLabel(c.number, c.path), c.label);
  const auto none = [](const char*) -> const char* { return nullptr; };
  EXPECT_TRUE(frame::ReadPortNames(none, Read({"--port=/dev/ttyACM0"}).port)[1].named);
  EXPECT_FALSE(frame::ReadPortNames(none)[1].named);
}

TEST(CommandLineWhere, SessionLogHeaderOfANamedPortIsItsName) {
  const pc::LocalTime when{2026, 12, 24, 14, 3, 5, 0, 3600};
  EXPECT_EQ(logging::SessionLogHeader(when, 0, "rfc2217://rack:3001"),
            "TOLVANE session log, 2026-12-24 14:03:05 +0100, serial port rfc2217://rack:3001");
  EXPECT_EQ(logging::SessionLogHeader(when, 1, "/dev/ttyUSB0"),
            "TOLVANE session log, 2026-12-24 14:03:05 +0100, serial port 1, device /dev/ttyUSB0");
}

// --dir: the directory is entered, or the reason it cannot be says what is wrong with it.
TEST(CommandLineWhere, WorkDirectoryEnteredOrRefusedWithItsReason) {
  vpc::ScratchDir scratch;
  vpc::MakeDirectories("fw/sub");
  vpc::WriteFile("plain.txt", "x");
  struct Case {
    const char* dir;
    bool entered;
    const char* message;
  };
  const Case cases[] = {
      {"missing", false, "cannot work in --dir=missing: it does not exist"},
      {"plain.txt", false, "cannot work in --dir=plain.txt: it is not a directory"},
      {"fw/sub/../../missing/x", false,
       "cannot work in --dir=fw/sub/../../missing/x: it does not "
       "exist"},
      {"fw/sub", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    char message[256] = {};
    EXPECT_EQ(frame::EnterWorkDirectory(c.dir, message, sizeof message), c.entered);
    EXPECT_STREQ(message, c.message);
  }
  EXPECT_EQ(std::filesystem::current_path().filename(), "sub");
}

// A report named as a directory, however it is spelled, says so, and nothing is left in it.
TEST(CommandLineWhere, ReportNamedAsADirectorySaysSo) {
  vpc::ScratchDir scratch;
  vpc::MakeDirectories("empty");
  vpc::MakeDirectories("full");
  vpc::WriteFile("full/kept.txt", "kept");
  const char* const names[] = {"empty",   "empty/", "empty/.", "full/", "full//",
#ifdef _WIN32
                               "empty\\", "full\\"
#endif
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    char reason[256] = {};
    EXPECT_FALSE(pc::ReplaceFile(name, "{}\n", reason, sizeof reason));
    EXPECT_STREQ(reason, "it is a directory");
  }
  EXPECT_TRUE(std::filesystem::is_empty("empty"));
  EXPECT_EQ(vpc::ReadFile("full/kept.txt").value_or(""), "kept");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("full")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"kept.txt"});
}

// A run on the virtual PC with the options a board farm gives: the report names the port and the
// board as they were given.
class WhereReportTest : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& args, const char* device,
          bool stderr_is_terminal = false) {
    vpc::VirtualMachine vm;
    sim::BoardSwitches switches;
    switches.start_in_monitor = true;
    sim::Board board(switches);
    vm.board = &board;
    vm.stdout_is_terminal = false;
    // What the program's start hands the machine for --port.
    vm.device_names[0] = vm.device_names[1] = device;
    vpc::ResetProgramState();
    const int status = vpc::RunCommandLine(vm, args, stderr_is_terminal);
    vm.board = nullptr;
    err_ = vm.stderr_text;
    return status;
  }

  vpc::ScratchDir dir_;
  std::string err_;
};

TEST_F(WhereReportTest, JsonNamesThePortAndTheBoard) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* device;
    nlohmann::json port;
    std::string board;
  };
  const Case cases[] = {
      {"port and name",
       {"--port=rfc2217://rack:3001", "--name=line-3 board A"},
       "rfc2217://rack:3001",
       "rfc2217://rack:3001",
       "line-3 board A"},
      {"port alone", {"--port=/dev/ttyUSB1"}, "/dev/ttyUSB1", "/dev/ttyUSB1", "/dev/ttyUSB1"},
      {"neither", {"/c=1"}, "/dev/vpc0", 1, "/dev/vpc0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--report=r.json", "--run", "send=h\\r"});
    ASSERT_EQ(Run(args, c.device), 0) << err_;
    const nlohmann::json json = nlohmann::json::parse(vpc::ReadFile("r.json").value_or("none"));
    EXPECT_EQ(json["port"], c.port);
    EXPECT_EQ(json["device"], c.device);
    EXPECT_EQ(json["name"], c.board);
  }
}

TEST_F(WhereReportTest, JunitSuiteAndClassNamesAreTheBoards) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* device;
    std::string suite;
    std::string classname;
    std::string port;
  };
  const Case cases[] = {
      {"named",
       {"--port=tcp://rack:3002", "--name=b<1>&"},
       "tcp://rack:3002",
       "b<1>&",
       "b<1>&",
       "tcp://rack:3002"},
      // A control character in the label cannot stand in XML: its picture does.
      {"label with a control", {"--name=b\x01"}, "/dev/vpc1", "b\u2401", "b\u2401", "2"},
      {"unnamed",
       {"--port=/dev/ttyUSB1"},
       "/dev/ttyUSB1",
       "/dev/ttyUSB1",
       "tolvane.run",
       "/dev/ttyUSB1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--report=r.xml", "--run", "send=h\\r", "wait=1"});
    ASSERT_EQ(Run(args, c.device), 0) << err_;
    const std::string text = vpc::ReadFile("r.xml").value_or("none");
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS) << text;
    const tinyxml2::XMLElement* suites = doc.FirstChildElement("testsuites");
    ASSERT_NE(suites, nullptr);
    EXPECT_STREQ(suites->Attribute("name"), "tolvane --run");
    const tinyxml2::XMLElement* suite = suites->FirstChildElement("testsuite");
    ASSERT_NE(suite, nullptr);
    EXPECT_EQ(suite->Attribute("name"), c.suite);
    ASSERT_NE(suite->FirstChildElement("testcase"), nullptr);
    for (const tinyxml2::XMLElement* test = suite->FirstChildElement("testcase"); test != nullptr;
         test = test->NextSiblingElement("testcase")) {
      EXPECT_EQ(test->Attribute("classname"), c.classname);
    }
    std::string port;
    for (const tinyxml2::XMLElement* p =
             suite->FirstChildElement("properties")->FirstChildElement("property");
         p != nullptr; p = p->NextSiblingElement("property")) {
      if (std::string(p->Attribute("name")) == "port") port = p->Attribute("value");
    }
    EXPECT_EQ(port, c.port);
  }
}

// A run's file names are paths of any length the system takes, as build folders have them; the
// prompt's 39 characters are the typed field's alone.
TEST_F(WhereReportTest, LongPathsGivenToARunAreSentWhole) {
  const std::string folder = "build/" + std::string(120, 'b') + "/firmware.d/";
  vpc::MakeDirectories(folder);
  const std::string hex = ":0400000001020304F2\n:00000001FF\n";
  vpc::WriteFile(folder + "app.hex", hex);
  struct Case {
    std::string step;
    std::string line;  // standard error's line for it, without the time
  };
  const Case cases[] = {
      {"download=" + folder + "app", "1 download=" + folder + "app: 32 characters, 1 record sent"},
      {"burn=" + folder + "app.hex", "1 burn=" + folder + "app.hex: 32 characters, 1 record sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(Run({"--run", c.step}, "/dev/vpc1"), 0) << err_;
    EXPECT_NE(err_.find("\n" + c.line), std::string::npos) << err_;
  }
}

// Standard error never carries a control character from a step word: an ESC there would set the
// terminal's title, a newline split the step line. They are shown as their pictures, as the JUnit
// report has them; the progress line shows a file's PC characters as the transcript does.
TEST_F(WhereReportTest, ControlCharactersInStepWordsAreShownAsPictures) {
#ifndef _WIN32
  vpc::WriteFile("\xC3\xA9t\xC3\xA9\x1B.hex", ":0400000001020304F2\n:00000001FF\n");
#endif
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    bool terminal;
    int status;
    std::string line;  // the step's line on standard error, from its start
  };
  const Case cases[] = {
      {"title in a missing name",
       {"download=a\x1B]0;TITLE\x07"
        "b"},
       false,
       1,
       "1 download=a\u241B]0;TITLE\u2407b: a\u241B]0;TITLE\u2407b not found, "},
      {"newline in a text looked for",
       {"expect=x\ny,0.1"},
       false,
       1,
       "1 expect=x\u240Ay,0.1: not seen within 0.100 s, "},
#ifndef _WIN32  // Windows keeps control characters out of file names
      {"escape and accents in a name sent, with the progress line",
       {"download=\xC3\xA9t\xC3\xA9\x1B"},
       true,
       0,
       "1 download=\xC3\xA9t\xC3\xA9\u241B: 32 characters, 1 record sent, "},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--run"};
    args.insert(args.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(Run(args, "/dev/vpc1", c.terminal), c.status) << err_;
    // The progress line's own erasing (carriage return, erase to the end of the line) aside.
    std::string err;
    for (size_t p = 0; p < err_.size(); ++p) {
      if (err_.compare(p, 3, "\x1B[K") == 0) {
        err += '\n';
        p += 2;
      } else {
        err += err_[p];
      }
    }
    EXPECT_NE(err.find("\n" + c.line), std::string::npos) << err_;
    for (char ch : err) {
      const auto b = static_cast<unsigned char>(ch);
      ASSERT_TRUE(b >= 0x20 || ch == '\n' || ch == '\r') << static_cast<int>(b) << "\n" << err_;
    }
    if (c.terminal) {
      // The shown name in the progress line: é as its glyph, ESC as the PC shows it (←).
      EXPECT_NE(err_.find("\r\xC3\xA9t\xC3\xA9\u2190.hex  "), std::string::npos) << err_;
    }
  }
}

}  // namespace
