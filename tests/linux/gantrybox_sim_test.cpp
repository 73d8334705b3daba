// Tests of the gantrybox-sim program behind its pseudo-terminal: raw-mode gate, protocol, reopen,
// command, vanish, dumps, line speed, signals, the link and unplug and replug.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sim/firmware.h"
#include "support/cpu_time.h"
#include "support/files.h"
#include "support/intel_hex.h"
#include "support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// No test waits this long unless something is broken.
constexpr int kSafetyMs = 5000;

// One run of gantrybox-sim, its device read from its standard output.
class SimProcess : public support::SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args)
      : support::SimProcess(SIM_BIN, args, kSafetyMs) {}
  const std::string& path() const { return Device(); }
};

int OpenLine(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_NOCTTY);
}

void MakeRaw(int fd, speed_t speed) {
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetspeed(&t, speed);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

void Write(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Reads until `until` has arrived (or the safety time ran out) and returns everything read.
std::string ReadUntil(int fd, const std::string& until) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSafetyMs);
  while (got.find(until) == std::string::npos && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Reads until `n` bytes have arrived (or the safety time ran out).
std::string ReadCount(int fd, size_t n) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSafetyMs);
  while (got.size() < n && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t r = read(fd, buffer, std::min(sizeof buffer, n - got.size()));
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  return got;
}

std::string Bytes(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// True when the line hangs up (within the safety time), as a serial device that was pulled out,
// with nothing left to read.
bool HangsUp(int fd) {
  pollfd p{fd, 0, 0};  // wakes for the hangup only, not for bytes that came before it
  if (poll(&p, 1, kSafetyMs) <= 0 || (p.revents & POLLHUP) == 0) return false;
  char c;
  return read(fd, &c, 1) <= 0;
}

// The times of the log's lines that say `what` ("unplugged", "replugged /dev/pts/3"), in order.
std::vector<uint64_t> LogTimes(const std::string& log, const std::string& what) {
  std::vector<uint64_t> times;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    if (space != std::string::npos && line.substr(space + 1) == what)
      times.push_back(std::strtoull(line.c_str(), nullptr, 10));
  }
  return times;
}

// Where the log says `what` first, or npos.
size_t LogLine(const std::string& log, const std::string& what) {
  return log.find(" " + what + "\n");
}

TEST(GantryboxSim, SendsNothingBeforeTheLineIsRawAndDropsWhatCameBefore) {
  SimProcess sim({"--flood", "100"});
  ASSERT_FALSE(sim.path().empty());
  const int fd = OpenLine(sim.path());
  ASSERT_GE(fd, 0);
  Write(fd, "h\r");  // cooked: stale, must not reach the board
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0) << "the board spoke into a cooked line";
  MakeRaw(fd, B9600);
  Write(fd, "zz\r");
  const std::string got = ReadUntil(fd, ">");
  ASSERT_GE(got.size(), 100u);
  EXPECT_EQ(got.substr(0, 6), "flood ");
  EXPECT_EQ(got.substr(100), "zz\r\n?\r\n>") << "the help for the stale h came first";
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(GantryboxSim, BootsLoadsAndStartsTheMonitorOverTheLine) {
  SimProcess sim({"--reset"});
  const int fd = OpenLine(sim.path());
  ASSERT_GE(fd, 0);
  MakeRaw(fd, B9600);
  Write(fd, "h\r");  // the bootstrap loader ignores everything but the zero byte
  Write(fd, std::string(1, '\0'));
  EXPECT_EQ(ReadUntil(fd, "\xC5"), "\xC5");
  Write(fd, Bytes(sim::TinyldImage()) + Bytes(sim::PebblegxImage()) + "\n");
  EXPECT_EQ(ReadUntil(fd, "*"), "\r\nPebblerun V1.0 minimal monitor\r\n*");
  Write(fd, "d\r\n\r" + support::DownloadBytes(sim::WardengxHex(), ':'));
  EXPECT_NE(ReadUntil(fd, "load done: 32 records\r\n*").find("load done"), std::string::npos);
  Write(fd, std::string("G\xC0\0\n\r", 5));
  EXPECT_NE(ReadUntil(fd, ">").find("Wardenflow V2.0 resident monitor\r\n>"), std::string::npos);
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(GantryboxSim, LineSurvivesTheProgramClosingAndReopeningIt) {
  SimProcess sim({});
  int fd = OpenLine(sim.path());
  ASSERT_GE(fd, 0);
  MakeRaw(fd, B9600);
  close(fd);
  fd = OpenLine(sim.path());
  ASSERT_GE(fd, 0);
  MakeRaw(fd, B9600);
  Write(fd, "h\r");
  EXPECT_NE(ReadUntil(fd, ">").find("Wardenflow V2.0 commands"), std::string::npos);
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(GantryboxSim, RunsTheCommandWithTheDeviceAndEndsWithItsStatus) {
  struct Case {
    std::string script;
    int status;
  };
  const Case cases[] = {
      {"test \"$TOLVANE_COM1\" = \"$TOLVANE_COM2\" && test -c \"$TOLVANE_COM1\" && exit 7", 7},
      {"exit 0", 0},
  };
  for (const Case& c : cases) {
    SimProcess sim({"--", "/bin/sh", "-c", c.script});
    EXPECT_EQ(sim.Wait(), c.status) << c.script;
  }
  SimProcess missing({"--", "/nonexistent/command"});
  EXPECT_EQ(missing.Wait(), 127);
}

TEST(GantryboxSim, TheCommandsStandardOutputIsItsOwn) {
  // The path goes to standard error, so a command's output can be piped or compared as it is.
  const support::TempDir dir("sim-out");
  const std::string line = std::string(SIM_BIN) + " -- /bin/sh -c 'echo own' >" + dir.File("out") +
                           " 2>" + dir.File("err");
  ASSERT_EQ(std::system(line.c_str()), 0);
  EXPECT_EQ(support::ReadFile(dir.File("out")), "own\n");
  const std::string err = support::ReadFile(dir.File("err"));
  EXPECT_EQ(err.rfind("/dev/pts/", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(GantryboxSim, VanishesNoEarlierThanAskedAfterConfiguration) {
  SimProcess sim({"--vanish-after", "150"});
  const int fd = OpenLine(sim.path());
  ASSERT_GE(fd, 0);
  // Taken before the line is configured: the simulator may see the configuration before MakeRaw
  // returns, so only this is a sure lower bound.
  const auto configured = Clock::now();
  MakeRaw(fd, B9600);
  pollfd p{fd, POLLIN, 0};
  ASSERT_GT(poll(&p, 1, kSafetyMs), 0);
  EXPECT_GE(Clock::now() - configured, std::chrono::milliseconds(150));
  EXPECT_TRUE(p.revents & POLLHUP);
  char c;
  EXPECT_LE(read(fd, &c, 1), 0);
  close(fd);
  EXPECT_EQ(sim.Wait(), 0) << "without a command the simulator ends with the device";
  // The device's path is not checked: tests running at the same time may be given the same
  // pseudo-terminal number as soon as it is free.
}

TEST(GantryboxSim, WritesMemoryEepromAndLogWhenItEnds) {
  const support::TempDir dir("sim-dumps");
  const std::string memory = dir.File("memory.bin");
  const std::string eeprom = dir.File("eeprom.bin");
  const std::string log = dir.File("log.txt");
  {
    SimProcess sim({"--dump-memory", memory, "--dump-eeprom", eeprom, "--log", log});
    const int fd = OpenLine(sim.path());
    ASSERT_GE(fd, 0);
    MakeRaw(fd, B9600);
    Write(fd, "d\r\n\r" + support::DownloadBytes(sim::SampleHex(), '='));
    ReadUntil(fd, "load done");
    Write(fd, "e\r\n\r");
    ReadUntil(fd, "EEPROM burn\r\n");
    // A burn waits for each '+' as the program does.
    const std::string text = ":0400000001020304F2\n:00000001FF\n";
    int count = 0;
    for (char c : text) {
      Write(fd, std::string(1, c));
      count = c == ':' ? 0 : count + 1;
      if (count % 2 == 0) {
        EXPECT_NE(ReadUntil(fd, "+").find('+'), std::string::npos);
      }
    }
    ReadUntil(fd, ">");
    close(fd);
    ASSERT_EQ(sim.Terminate(), 0);
  }
  const std::string memory_bytes = support::ReadFile(memory);
  const std::string eeprom_bytes = support::ReadFile(eeprom);
  ASSERT_EQ(memory_bytes.size(), 1u << 20);
  ASSERT_EQ(eeprom_bytes.size(), 1u << 16);
  EXPECT_EQ(memory_bytes.substr(sim::kSampleAddress, sim::SampleProgram().size()),
            Bytes(sim::SampleProgram()));
  EXPECT_EQ(eeprom_bytes.substr(0, 5), "\x01\x02\x03\x04\xFF");
  const std::string log_text = support::ReadFile(log);
  EXPECT_NE(log_text.find(" in 64\n"), std::string::npos) << "the 'd' sent to the board";
  EXPECT_NE(log_text.find(" out 2B\n"), std::string::npos) << "a '+' sent by the board";
}

TEST(GantryboxSim, RealSpeedTakesTenBitTimesPerByte) {
  SimProcess sim({"--real-speed", "--flood", "60"});
  const int fd = OpenLine(sim.path());
  ASSERT_GE(fd, 0);
  MakeRaw(fd, B1200);
  const auto configured = Clock::now();
  EXPECT_EQ(ReadCount(fd, 60).size(), 60u);
  // 60 bytes of 10 bits at 1200 bit/s.
  EXPECT_GE(Clock::now() - configured, std::chrono::milliseconds(500));
  // Both ways at once: the echo of the first byte starts after that byte has arrived, and the 17
  // bytes of the reply follow one another on the line.
  const auto sent = Clock::now();
  Write(fd, "???????????\r");
  const std::string reply = ReadUntil(fd, ">");
  EXPECT_EQ(reply, "???????????\r\n?\r\n>");
  const auto byte_time = std::chrono::microseconds(10 * 1000000 / 1200);
  // The board counts whole milliseconds: allow it one of them.
  EXPECT_GE(Clock::now() - sent, byte_time * (1 + 17) - std::chrono::milliseconds(1));
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(GantryboxSim, KeepsALinkToTheDeviceAndRemovesItAtTheEnd) {
  const support::TempDir dir("sim-link");
  const std::string link = dir.File("ttyUSB0");
  // Left by a simulator that was killed: a link is the simulator's own and is replaced.
  ASSERT_EQ(symlink("/dev/pts/nonexistent", link.c_str()), 0);
  {
    SimProcess sim({"--link", link});
    ASSERT_FALSE(sim.path().empty());
    EXPECT_EQ(sim.LinkTarget(), sim.path());
    const int fd = OpenLine(link);
    ASSERT_GE(fd, 0);
    MakeRaw(fd, B9600);
    Write(fd, "h\r");
    EXPECT_NE(ReadUntil(fd, ">").find("Wardenflow V2.0 commands"), std::string::npos);
    close(fd);
    EXPECT_EQ(sim.Terminate(), 0);
  }
  struct stat info {};
  EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link outlived the simulator";
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a temporary link was left";

  // A command follows the link, not the device behind it.
  const std::string script = "test \"$TOLVANE_COM1\" = '" + link +
                             "' && test \"$TOLVANE_COM2\" = '" + link +
                             "' && test -c \"$TOLVANE_COM1\" && exit 5";
  SimProcess command({"--link", link, "--", "/bin/sh", "-c", script});
  EXPECT_EQ(command.Wait(), 5);
}

TEST(GantryboxSim, UnplugsAndComesBackOnANewTerminalWithTheBoardAsItWas) {
  constexpr int kAwayMs = 600;
  constexpr int kAtMs = 1000;
  struct Case {
    const char* how;
    std::vector<std::string> options;
    bool by_signal;
  };
  const Case cases[] = {
      {"by signal", {}, true},
      {"by schedule", {"--unplug-at", std::to_string(kAtMs)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const support::TempDir dir("sim-unplug");
    const std::string link = dir.File("board");
    const std::string log = dir.File("log.txt");
    const std::string memory = dir.File("memory.bin");
    std::vector<std::string> args = {
        "--link",        link,   "--unplug-ms", std::to_string(kAwayMs),
        "--dump-memory", memory, "--log",       log};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SimProcess sim(args);
    ASSERT_FALSE(sim.path().empty());
    const std::string first = sim.path();
    int fd = OpenLine(link);
    ASSERT_GE(fd, 0);
    const auto configured = Clock::now();  // a sure lower bound, as in the vanish test
    MakeRaw(fd, B9600);
    Write(fd, "d\r\n\r" + support::DownloadBytes(sim::SampleHex(), '='));
    ASSERT_NE(ReadUntil(fd, " records\r\n>").find("load done"), std::string::npos);
    Write(fd, "m 10000\r");
    const std::string before = ReadUntil(fd, ">");

    const auto unplugged = Clock::now();
    if (c.by_signal) {
      ASSERT_TRUE(sim.Unplug());
    }
    EXPECT_TRUE(HangsUp(fd)) << "the open device did not hang up";
    if (!c.by_signal) {
      EXPECT_GE(Clock::now() - configured, std::chrono::milliseconds(kAtMs));
    }
    // Closed before the replug, so that its number is free to come back.
    close(fd);
    EXPECT_EQ(sim.AwaitLinkChange(first), "") << "the link stayed while the device was away";
    const uint64_t switches = support::ProcessSwitches(sim.pid());
    const std::string second = sim.AwaitLinkChange("");
    // An away time spent polling would wake the simulator every few milliseconds.
    EXPECT_LT(support::ProcessSwitches(sim.pid()) - switches, 8u) << "wake-ups while away";
    ASSERT_NE(second, "") << "the link did not come back";
    EXPECT_NE(second, first) << "the same terminal came back";
    EXPECT_GE(Clock::now() - unplugged, std::chrono::milliseconds(kAwayMs));

    fd = OpenLine(link);
    ASSERT_GE(fd, 0);
    MakeRaw(fd, B9600);
    Write(fd, "h\r");
    EXPECT_NE(ReadUntil(fd, ">").find("Wardenflow V2.0 commands"), std::string::npos);
    Write(fd, "m 10000\r");
    EXPECT_EQ(ReadUntil(fd, ">"), before) << "the board's memory changed";
    close(fd);
    ASSERT_EQ(sim.Terminate(), 0);

    EXPECT_EQ(support::ReadFile(memory).substr(sim::kSampleAddress, sim::SampleProgram().size()),
              Bytes(sim::SampleProgram()));
    const std::string log_text = support::ReadFile(log);
    const std::vector<uint64_t> away = LogTimes(log_text, "unplugged");
    const std::vector<uint64_t> back = LogTimes(log_text, "replugged " + second);
    ASSERT_EQ(away.size(), 1u) << log_text;
    ASSERT_EQ(back.size(), 1u) << log_text;
    EXPECT_GE(back[0], away[0] + kAwayMs);
    // The download is logged before the unplug and the help's 'h' after the replug.
    EXPECT_LT(log_text.find(" in 64\n"), LogLine(log_text, "unplugged"));
    EXPECT_GT(log_text.rfind(" in 68\n"), LogLine(log_text, "replugged " + second));
  }
}

TEST(GantryboxSim, SkipsAScheduledUnplugThatFallsWhileTheDeviceIsAway) {
  const support::TempDir dir("sim-schedule");
  const std::string log = dir.File("log.txt");
  // Away from 100 to 500 (200 falls in it), then from 700 to 1100.
  SimProcess sim({"--unplug-at", "100,200", "--unplug-at=700", "--unplug-ms", "400", "--link",
                  dir.File("board"), "--log", log});
  ASSERT_FALSE(sim.path().empty());
  const int fd = OpenLine(sim.Link());
  ASSERT_GE(fd, 0);
  MakeRaw(fd, B9600);
  EXPECT_TRUE(HangsUp(fd));
  close(fd);
  std::string target = sim.path();
  for (int change = 0; change < 4; ++change) {
    const std::string next = sim.AwaitLinkChange(target);
    ASSERT_NE(next, target) << "change " << change;
    EXPECT_EQ(next.empty(), change % 2 == 0) << "change " << change;
    target = next;
  }
  ASSERT_EQ(sim.Terminate(), 0);
  const std::string log_text = support::ReadFile(log);
  const std::vector<uint64_t> away = LogTimes(log_text, "unplugged");
  ASSERT_EQ(away.size(), 2u) << log_text;
  EXPECT_GE(away[1], away[0] + 400) << log_text;
}

TEST(GantryboxSim, WhatTheBoardSendsWhileTheDeviceIsAwayIsLost) {
  const support::TempDir dir("sim-lost");
  SimProcess sim({"--reply-delay", "200", "--unplug-ms", "400", "--flood", "1000", "--link",
                  dir.File("board")});
  ASSERT_FALSE(sim.path().empty());
  int fd = OpenLine(sim.Link());
  ASSERT_GE(fd, 0);
  MakeRaw(fd, B9600);
  // The flood has arrived but is not read: a pulled adapter takes it along.
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kSafetyMs), 1);
  // The echo and the help are due 200 ms after the 'h', when the device is away.
  Write(fd, "h\r");
  ASSERT_TRUE(sim.Unplug());
  EXPECT_TRUE(HangsUp(fd)) << "the unread flood was still there";
  close(fd);
  ASSERT_NE(sim.AwaitLinkChange(sim.AwaitLinkChange(sim.path())), "");
  fd = OpenLine(sim.Link());
  ASSERT_GE(fd, 0);
  MakeRaw(fd, B9600);
  Write(fd, "\r");
  EXPECT_EQ(ReadUntil(fd, ">"), "\r\n>") << "the board's earlier answer came after the replug";
  close(fd);
  EXPECT_EQ(sim.Terminate(), 0);
}

TEST(GantryboxSim, RefusesALinkInThePlaceOfSomethingElse) {
  const support::TempDir dir("sim-bad-link");
  const std::string file = dir.File("file");
  ASSERT_TRUE(support::WriteFile(file, "not a device"));
  const std::string directory = dir.File("directory");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  struct Case {
    std::string link;
    int status;
  };
  const Case cases[] = {
      {file, 2},
      {directory, 2},
      {dir.File("missing/board"), 1},
  };
  for (const Case& c : cases) {
    SimProcess sim({"--link", c.link});
    EXPECT_EQ(sim.Wait(), c.status) << c.link;
    EXPECT_TRUE(sim.path().empty()) << c.link << ": a device was made";
  }
  EXPECT_EQ(support::ReadFile(file), "not a device");
  struct stat info {};
  EXPECT_TRUE(stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

TEST(GantryboxSim, RefusesABadCommandLine) {
  SimProcess sim({"--id", "300"});
  EXPECT_EQ(sim.Wait(), 2);
  EXPECT_TRUE(sim.path().empty()) << "no device is made";
}

}  // namespace
