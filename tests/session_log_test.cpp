// The session log of --log=FILE: its first line, the transcript appended as UTF-8, the refusal of
// a symbolic link or a file that cannot be opened, a write error later in the session, and a
// reader that stops reading.
#include "logging/session_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "logging/log_pacer.h"
#include "pc/append_file.h"
#include "pc/file_calls.h"
#include "screen/transcript.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using vpc::CharKey;

// '#' stands for a digit and '~' for a sign; every other character for itself.
constexpr char kHeaderShape[] =
    "TOLVANE session log, ####-##-## ##:##:## ~####, serial port 2, device /dev/vpc1\n";

bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = shape[i] == '#'   ? c >= '0' && c <= '9'
                    : shape[i] == '~' ? c == '+' || c == '-'
                                      : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

// A reader that takes nothing from 10 ms on `machine`'s clock until `until_ms`: every write to the
// log in that time finds it full (the first line and its line end are written at once). The
// fixture puts the system's write back.
const vpc::VirtualMachine* stall_clock = nullptr;
uint64_t stall_until_ms = 0;
int stall_writes = 0;
void StallReader(const vpc::VirtualMachine& machine, uint64_t until_ms) {
  stall_clock = &machine;
  stall_until_ms = until_ms;
  stall_writes = 0;
  pc::SetAppendWrite([](int fd, const void* data, size_t n) -> long {
    if (++stall_writes > 2 && stall_clock->now >= 10 && stall_clock->now < stall_until_ms) {
      errno = EAGAIN;
      return -1;
    }
    return pc::WriteTo(fd, data, n);
  });
}

class SessionLogTest : public ::testing::Test {
 protected:
  void SetUp() override { vpc::ResetProgramState(); }
  void TearDown() override { pc::SetAppendWrite(nullptr); }
  // A case of a table starts afresh: the program's state and the log file of the case before are
  // forgotten.
  static void StartCase() {
    vpc::ResetProgramState();
    std::filesystem::remove("s.log");
  }
  // The program with `args`, the help key, bytes from the board at 5 ms, Alt+Q at 20 ms.
  int Run(const std::vector<std::string>& args, const std::string& arriving,
          const vpc::SessionLook& after = nullptr) {
    vm.Key(CharKey(' '));
    vm.Arrive(arriving, 5);
    vm.Key(vpc::kKeyAltQ, 20);
    return vpc::RunProgram(args, nullptr, after);
  }

  vpc::ScratchDir dir;
  vpc::VirtualMachine vm;
};

TEST(SessionLogHeader, GivesTheDateThePortAndTheDevice) {
  pc::LocalTime when;
  when.year = 2026;
  when.month = 12;
  when.day = 24;
  when.hour = 14;
  when.minute = 3;
  when.second = 5;
  EXPECT_EQ(logging::SessionLogHeader(when, 1, "/dev/ttyUSB0").substr(0, 40),
            "TOLVANE session log, 2026-12-24 14:03:05");
  const std::string header = logging::SessionLogHeader(when, 1, "/dev/ttyUSB0");
  EXPECT_TRUE(header.ends_with(", serial port 1, device /dev/ttyUSB0")) << header;
  EXPECT_NE(logging::SessionLogHeader(when, 2, "").find("device (unnamed)"), std::string::npos);
  // The zone as hours and minutes east of UTC.
  const struct {
    long offset_s;
    const char* zone;
  } zones[] = {{0, "+0000"}, {3600, "+0100"}, {-12600, "-0330"}, {20700, "+0545"}};
  for (const auto& z : zones) {
    when.utc_offset_s = z.offset_s;
    EXPECT_EQ(logging::SessionLogHeader(when, 1, "d").substr(21, 25),
              std::string("2026-12-24 14:03:05 ") + z.zone);
  }
}

TEST_F(SessionLogTest, AppendsTheWindowsTranscriptAsUtf8AfterItsFirstLine) {
  vpc::WriteFile("session.log", "an earlier session\n");
  // é (0x82), Θ (0xE9), a full block (0xDB) and the smiling face of 0x01; the last line has no
  // line end when the program ends.
  bool color = false;
  EXPECT_EQ(Run({"--log=session.log"}, "Wardenflow \x82\xE9\xDB\x01\r\nsecond\r\n>",
                [&](frame::Session& session) { color = session.Settings().color; }),
            0);
  const std::string log = vpc::ReadFile("session.log").value_or("");
  const std::string earlier = "an earlier session\n";
  ASSERT_EQ(log.substr(0, earlier.size()), earlier);
  const size_t header_end = log.find('\n', earlier.size());
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_TRUE(HasShape(log.substr(earlier.size(), header_end + 1 - earlier.size()), kHeaderShape))
      << log;
  EXPECT_EQ(log.substr(header_end + 1), "Wardenflow \u00E9\u0398\u2588\u263A\nsecond\n>\n");
  // The long option is not the DOS /l: the colours stay.
  EXPECT_TRUE(color);
}

#ifndef _WIN32  // symbolic links and /dev/full are Linux's
TEST_F(SessionLogTest, LogThatCannotBeOpenedEndsTheProgramBeforeTheScreen) {
  struct Case {
    const char* name;
    std::string arg;
    std::string message;
  };
  std::filesystem::create_directory("adir");
  ASSERT_EQ(symlink("target.log", "link.log"), 0);
  const Case cases[] = {
      {"SymbolicLink", "--log=link.log",
       "tolvane: cannot open the session log link.log: it is a symbolic link, which is never "
       "followed\n"},
      {"MissingDirectory", "--log=nowhere/s.log",
       "tolvane: cannot open the session log nowhere/s.log: No such file or directory\n"},
      {"Directory", "--log=adir", "tolvane: cannot open the session log adir: Is a directory\n"},
      {"NoName", "--log", "tolvane: --log needs a file name: --log=FILE\n"},
      {"EmptyName", "--log=", "tolvane: --log needs a file name: --log=FILE\n"},
      {"FullDevice", "--log=/dev/full",
       "tolvane: cannot write the session log /dev/full: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    vpc::VirtualMachine local;
    local.stdout_is_terminal = false;
    local.Key(CharKey(' '));
    EXPECT_EQ(vpc::RunProgram({c.arg}), 1);
    EXPECT_EQ(local.stderr_text, c.message);
    EXPECT_EQ(local.restores, 1);
    EXPECT_FALSE(local.serial_is_open);
    EXPECT_TRUE(local.wire.empty());
    EXPECT_EQ(local.stdout_text.find("Press any key"), std::string::npos);  // no help, no wait
  }
  EXPECT_FALSE(std::filesystem::exists("target.log"));  // the link was not followed
}
#endif

// The disk fills up after the first line: one line in the window says so, the rest of the session
// goes on and nothing more is written.
TEST_F(SessionLogTest, WriteErrorLaterStopsLoggingAndEverythingElseGoesOn) {
  static int writes;
  writes = 0;
  pc::SetAppendWrite([](int fd, const void* data, size_t n) -> long {
    if (++writes > 3) {  // the first line, its line end, and one line of the session
      errno = ENOSPC;
      return -1;
    }
    return pc::WriteTo(fd, data, n);
  });
  vm.Key(CharKey(' '));
  // The two lines behind the first are gathered and written when due, 100 ms after it.
  vm.Arrive("kept\r\nlost\r\nlost too\r\n", 5);
  vm.Arrive("after\r\n", 112);
  vm.Key(CharKey('k'), 115);
  vm.Key(vpc::kKeyAltQ, 120);
  std::vector<std::string> rows;
  vm.on_idle = [&] { rows = vpc::TerminalText(); };
  EXPECT_EQ(vpc::RunProgram({"--log=s.log"}), 0);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "kept",
                      "lost",
                      "lost too",
                      "",
                      "*** session log s.log: No space left on device - logging stopped ***",
                      "after",
                  }));
  const std::string log = vpc::ReadFile("s.log").value_or("");
  EXPECT_EQ(log.substr(log.find('\n') + 1), "kept\n");
  EXPECT_EQ(vm.WireTrace(2), "6B");  // the key still went to the board
}

// A log whose reader stops reading (a FIFO): the program never waits for it. What the reader has
// not taken yet waits in order; a reader that takes nothing for 2 seconds, or falls more than
// 64 KB behind, stops the log with one line in the window, and the session goes on.
TEST_F(SessionLogTest, ReaderThatStopsReadingStopsTheLogWithoutHoldingTheProgram) {
  struct Case {
    const char* name;
    uint64_t stall_until_ms;  // the reader takes nothing from 10 ms until then
    int flood_lines;          // lines of 79 characters, one a millisecond from 20 ms
    uint64_t late_line_ms;    // when the line "late" arrives
    const char* message;      // the line in the window, or "" when logging goes on
    bool all_logged;          // else nothing after the reader stopped
  };
  const Case cases[] = {
      {"ReaderComesBack", 1000, 0, 1800, "", true},
      {"StoppedForGood", UINT64_MAX, 0, 2100,
       "*** session log s.log: not read for 2 seconds - logging stopped ***", false},
      {"StoppedJustUnderTheLimit", UINT64_MAX, 0, 1990, "", false},
      {"FarBehind", UINT64_MAX, 900, 1500,
       "*** session log s.log: more than 64 KB not read - logging stopped ***", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    std::filesystem::remove("s.log");
    vpc::VirtualMachine local;
    StallReader(local, c.stall_until_ms);
    local.Key(CharKey(' '));
    local.Arrive("kept\r\nwaits\r\n", 12);
    const std::string flood_line = std::string(79, 'x') + "\r\n";
    for (int i = 0; i < c.flood_lines; ++i) local.Arrive(flood_line, 20 + i);
    local.Arrive("late\r\n", c.late_line_ms);
    local.Key(CharKey('k'), c.late_line_ms + 10);
    local.Key(vpc::kKeyAltQ, c.late_line_ms + 20);
    // Every line the window showed, in order.
    std::string screen;
    EXPECT_EQ(vpc::RunProgram({"--log=s.log"}, nullptr,
                              [&](frame::Session& session) {
                                const screen::Transcript& shown = session.Screen().Transcript();
                                for (uint64_t n = shown.FirstKept(); n < shown.Current(); ++n) {
                                  screen += std::string(shown.LineAt(n)) + "\n";
                                }
                              }),
              0);
    EXPECT_EQ(local.WireTrace(2), "6B");  // the key still went to the board
    const std::string prefix = "*** session log";
    const size_t at = screen.find(prefix);
    if (c.message[0] == '\0') {
      EXPECT_EQ(at, std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(std::string(c.message) + "\n"), std::string::npos) << screen;
      EXPECT_EQ(screen.find(prefix, at + 1), std::string::npos) << "shown more than once";
    }
    const std::string log = vpc::ReadFile("s.log").value_or("");
    const std::string body = log.substr(log.find('\n') + 1);
    // Nothing is lost or put out of order while the reader is behind.
    EXPECT_EQ(body, c.all_logged ? "kept\nwaits\nlate\n" : "");
  }
}

// While what waits for a slow reader is behind, each idle wait of the main loop is handed the log's
// file to listen for room in, so that the rest goes out once the reader takes it again; once
// nothing waits (the reader took it all, or the log stopped), no file is handed.
TEST_F(SessionLogTest, TheIdleWaitListensToTheLogWhileItsReaderIsBehind) {
  struct Case {
    const char* name;
    uint64_t stall_until_ms;  // the reader takes nothing from 10 ms until then
    uint64_t late_line_ms;    // the line "late", whose write takes the rest or stops the log
  };
  const Case cases[] = {
      {"ReaderComesBack", 1000, 1500},
      {"StoppedForGood", UINT64_MAX, 2100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    vpc::VirtualMachine local;
    StallReader(local, c.stall_until_ms);
    struct Watched {
      uint64_t at_ms;
      int file;
    };
    std::vector<Watched> waits;
    local.on_idle = [&local, &waits] {
      waits.push_back({local.now, local.idle_watch.backlog_file});
    };
    local.Key(CharKey(' '));
    local.Arrive("first\r\n", 5);
    local.Arrive("waits\r\n", 12);
    local.Arrive("late\r\n", c.late_line_ms);
    local.Key(CharKey('k'), c.late_line_ms + 200);
    local.Key(vpc::kKeyAltQ, c.late_line_ms + 400);
    EXPECT_EQ(vpc::RunProgram({"--log=s.log"}), 0);
    int behind_file = -1;
    bool behind_seen = false, after_seen = false;
    for (const Watched& w : waits) {
      SCOPED_TRACE(w.at_ms);
      if (w.at_ms < 12 || w.at_ms > c.late_line_ms) {
        EXPECT_EQ(w.file, -1) << "a file handed while nothing waits for the reader";
        after_seen = after_seen || w.at_ms > c.late_line_ms;
      } else if (w.at_ms > 12 && w.at_ms < c.late_line_ms) {
        EXPECT_GE(w.file, 0) << "the wait was not handed the log while its reader is behind";
        if (!behind_seen) behind_file = w.file;
        EXPECT_EQ(w.file, behind_file) << "another file handed";
        behind_seen = true;
      }
    }
    EXPECT_TRUE(behind_seen && after_seen) << "no idle wait while behind, or none after";
  }
}

// Lines that come close together go to the file in a few writes of whole lines each; nothing is
// lost or put out of order, and a line that comes on its own later is written too.
TEST_F(SessionLogTest, LinesOfABurstAreWrittenTogetherInWholeLines) {
  struct Case {
    const char* name;
    int burst_lines;  // lines of 79 characters, all at 5 ms (within the receive ring)
    int most_writes;  // for the burst
  };
  const Case cases[] = {
      {"FewLines", 3, 2},
      {"ManyLines", 180, 2},
  };
  static std::vector<std::string> writes;
  pc::SetAppendWrite([](int fd, const void* data, size_t n) -> long {
    writes.emplace_back(static_cast<const char*>(data), n);
    return pc::WriteTo(fd, data, n);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    writes.clear();
    vpc::VirtualMachine local;
    local.Key(CharKey(' '));
    std::string burst;
    std::string expected;
    for (int i = 0; i < c.burst_lines; ++i) {
      const std::string line = std::to_string(i) + std::string(79 - std::to_string(i).size(), 'x');
      burst += line + "\r\n";
      expected += line + "\n";
    }
    local.Arrive(burst, 5);
    local.Arrive("alone\r\n", 500);
    local.Key(vpc::kKeyAltQ, 600);
    EXPECT_EQ(vpc::RunProgram({"--log=s.log"}), 0);
    const std::string log = vpc::ReadFile("s.log").value_or("");
    EXPECT_TRUE(log.substr(log.find('\n') + 1) == expected + "alone\n") << "not as received";
    ASSERT_GE(writes.size(), 4u);
    // The first line and its line end, the burst, the line on its own.
    EXPECT_LE(writes.size() - 3, static_cast<size_t>(c.most_writes));
    EXPECT_EQ(writes.back(), "alone\n");
    for (size_t i = 2; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i].back(), '\n') << "write " << i << " ends inside a line";
      EXPECT_LE(writes[i].size(), 16u * 1024 + 80);
    }
  }
}

// While lines stream they reach the file in few writes, each line within the gathering time: a
// line after a quiet spell at once, the lines close behind it when they are due, also when nothing
// else wakes the program then, and a full piece at once.
TEST_F(SessionLogTest, GatheredLinesReachTheFileWhenDue) {
  struct Write {
    uint64_t at_ms;
    std::string text;
  };
  static std::vector<Write> writes;
  static const vpc::VirtualMachine* machine;
  pc::SetAppendWrite([](int fd, const void* data, size_t n) -> long {
    writes.push_back({machine->now, std::string(static_cast<const char*>(data), n)});
    return pc::WriteTo(fd, data, n);
  });
  // 200 lines of 80 bytes with their line ends: 16,000 bytes, what the receive ring holds.
  std::string block;
  for (int i = 0; i < 200; ++i) block += std::string(78, static_cast<char>('a' + i % 26)) + "\r\n";
  struct Arrival {
    std::string text;
    uint64_t at_ms;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<uint64_t> write_ms;  // of the session's lines, after the first line's writes
  };
  const Case cases[] = {
      {"QuietThenACloseGroup",
       {{"first\r\n", 5}, {"second\r\n", 20}, {"third\r\n", 30}, {"alone\r\n", 600}},
       {5, 105, 600}},
      {"AStream",
       {{"a\r\n", 5}, {"b\r\n", 50}, {"c\r\n", 104}, {"d\r\n", 105}, {"e\r\n", 230}},
       {5, 105, 230}},
      // Five blocks 1 ms apart: the fifth fills a piece of 64 KB.
      {"AFullPiece",
       {{"x\r\n", 5}, {block, 10}, {block, 11}, {block, 12}, {block, 13}, {block, 14}},
       {5, 14, 114}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    writes.clear();
    vpc::VirtualMachine local;
    machine = &local;
    local.Key(CharKey(' '));
    std::string expected;
    for (const Arrival& a : c.arrivals) {
      local.Arrive(a.text, a.at_ms);
      for (char ch : a.text) {
        if (ch != '\r') expected += ch;
      }
    }
    local.Key(vpc::kKeyAltQ, 1000);
    EXPECT_EQ(vpc::RunProgram({"--log=s.log"}), 0);
    const std::string log = vpc::ReadFile("s.log").value_or("");
    EXPECT_TRUE(log.substr(log.find('\n') + 1) == expected) << "not as received";
    ASSERT_GE(writes.size(), 2u);
    std::vector<uint64_t> write_ms;
    for (size_t i = 2; i < writes.size(); ++i) {
      write_ms.push_back(writes[i].at_ms);
      EXPECT_EQ(writes[i].text.back(), '\n') << "write " << i << " ends inside a line";
      EXPECT_LE(writes[i].text.size(), logging::LogPacer::kPieceBytes + 80);
    }
    EXPECT_EQ(write_ms, c.write_ms);
  }
}

// What a crash writes on the way out: the lines gathered and not yet written, and nothing once
// they are written or the session has ended.
TEST_F(SessionLogTest, CrashTextIsTheGatheredLines) {
  const auto crash_text = [] {
    const pc::CrashText& crash = pc::TextForCrash();
    const size_t size = crash.size.load();
    return size == 0 ? std::string() : std::string(crash.data.load(), size);
  };
  std::vector<std::pair<uint64_t, std::string>> seen;  // at each idle wait
  vm.on_idle = [&] { seen.emplace_back(vm.now, crash_text()); };
  vm.Key(CharKey(' '));
  vm.Arrive("first\r\n", 5);
  vm.Arrive("second\r\n", 20);
  vm.Arrive("third\r\n", 30);
  vm.Key(vpc::kKeyAltQ, 200);
  EXPECT_EQ(vpc::RunProgram({"--log=s.log"}), 0);
  const auto at = [&](uint64_t ms) {
    std::string text = "(no idle wait then)";
    for (const auto& [when, crash] : seen) {
      if (when == ms) text = crash;
    }
    return text;
  };
  EXPECT_EQ(at(5), "") << "a line after a quiet spell is written at once";
  EXPECT_EQ(at(20), "second\n");
  EXPECT_EQ(at(30), "second\nthird\n");
  EXPECT_EQ(at(105), "") << "written when due";
  EXPECT_EQ(crash_text(), "") << "after the end";
}

}  // namespace
