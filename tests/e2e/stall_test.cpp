// Nothing the program writes to, or reads behind, holds it: a session log whose reader stopped,
// a terminal that stopped reading, a paste far ahead of Alt+Q.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

// How long the end may take after the key or the signal. The program needs well under a second;
// the bound only tells an end from a hang on a loaded machine under sanitizers.
constexpr double kEndsWithinMs = 4000;

// Waits for the program to end without reading the terminal; the milliseconds it took, or -1.
double WaitUnread(Session& session, double from_ms) {
  while (!session.Exited()) {
    if (support::NowMs() - from_ms > kPatienceMs) return -1;
    usleep(5000);
  }
  return support::NowMs() - from_ms;
}

void ExpectOrderlyEnd(const Session& session, int signal) {
  const int expected = signal == 0 ? 0 : 128 + signal;
  EXPECT_TRUE(WIFEXITED(session.ExitStatus()) && WEXITSTATUS(session.ExitStatus()) == expected)
      << "wait status " << session.ExitStatus();
}

struct WayOut {
  const char* name;
  int signal;  // 0: Alt+Q
};

void PrintTo(const WayOut& way, std::ostream* os) {
  *os << way.name;
}

class StalledLogTest : public ::testing::TestWithParam<WayOut> {};

// A FIFO as the session log, whose reader opened it and then reads nothing: the board's output
// goes on in the window, the log stops with one line there, and the program ends on request.
TEST_P(StalledLogTest, LogWhoseReaderStoppedStopsAndTheProgramEndsOnRequest) {
  TempDir dir;
  const std::string fifo = dir.File("board.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The smallest FIFO; the board sends more than it holds (and less than the line's receive
  // buffer, so that nothing is lost on the way), less than the log lets wait.
  ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  Session session(
      Terminal(UnderSim({"--flood-on-help", "12000"}, {"--log=board.fifo"}), dir.Path()));
  ASSERT_TRUE(PassHelpScreen(session));
  // Once the reader has taken nothing for 2 seconds the log stops, also while all is quiet.
  ASSERT_TRUE(session.WaitForText(0, " - logging stopped ***")) << session.Screen();
  EXPECT_NE(session.Screen().find("*** session log board.fifo: not read for 2 seconds"),
            std::string::npos)
      << session.Screen();

  const WayOut& way = GetParam();
  const double asked = support::NowMs();
  if (way.signal == 0) {
    session.Send(kAltQ);
  } else {
    const pid_t program = session.ProgramPid("tolvane");
    ASSERT_GT(program, 0);
    ASSERT_EQ(kill(program, way.signal), 0);
  }
  ASSERT_TRUE(session.WaitExit()) << "still running; the terminal shows:\n" << session.Screen();
  EXPECT_LT(support::NowMs() - asked, kEndsWithinMs);
  ExpectOrderlyEnd(session, way.signal);
  ExpectTerminalRestored(session);
  close(reader);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, StalledLogTest,
                         ::testing::Values(WayOut{"AltQ", 0}, WayOut{"Sigterm", SIGTERM},
                                           WayOut{"Sighup", SIGHUP}),
                         [](const ::testing::TestParamInfo<WayOut>& param) {
                           return std::string(param.param.name);
                         });

class UnreadTerminalTest : public ::testing::TestWithParam<WayOut> {};

// The terminal stops reading while the screen keeps changing (a pane nobody reads, output
// stopped): Alt+Q, or a request to end from outside, still ends the program the orderly way.
TEST_P(UnreadTerminalTest, RequestToEndIsHeardWhileTheTerminalReadsNothing) {
  TempDir dir;
  // A window full of text, so that every screen is a large one.
  Session session(Terminal(UnderSim({"--flood-on-help", "4000"}), dir.Path()));
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitQuiet(300, kPatienceMs));
  const pid_t program = session.ProgramPid("tolvane");
  ASSERT_GT(program, 0);
  // From here on the terminal takes nothing, while its size keeps changing: every change draws
  // the whole screen anew, which soon fills the terminal's buffer.
  for (int i = 0; i < 40; ++i) {
    session.Resize(i % 2 == 0 ? 26 : 25, 80);
    usleep(25 * 1000);
  }
  int unread = 0;
  ASSERT_EQ(ioctl(session.fd(), FIONREAD, &unread), 0);
  ASSERT_GE(unread, 4000) << "the program did not fill the terminal";

  // Waiting for the terminal to read costs no processor time: a wait that spun on the full
  // terminal would use all of the second.
  const double cpu_before = support::ProcessCpuMs(program);
  usleep(1000 * 1000);
  EXPECT_LT(support::ProcessCpuMs(program) - cpu_before, 200) << "milliseconds of CPU in a second";

  const double asked = support::NowMs();
  if (GetParam().signal == 0) {
    session.Send(kAltQ);
  } else {
    ASSERT_EQ(kill(program, GetParam().signal), 0);
  }
  const double took = WaitUnread(session, asked);
  ASSERT_GE(took, 0) << "still running " << kPatienceMs << " ms after the request";
  EXPECT_LT(took, kEndsWithinMs);
  ExpectOrderlyEnd(session, GetParam().signal);
  // The screen's last bytes may never have been taken; the line modes are back all the same.
  session.Drain();
  const tcflag_t kLineModes = ICANON | ECHO | ISIG;
  EXPECT_EQ(session.TermiosNow().c_lflag & kLineModes,
            session.TermiosBefore().c_lflag & kLineModes);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, UnreadTerminalTest,
                         ::testing::Values(WayOut{"AltQ", 0}, WayOut{"Sigterm", SIGTERM},
                                           WayOut{"Sighup", SIGHUP}),
                         [](const ::testing::TestParamInfo<WayOut>& param) {
                           return std::string(param.param.name);
                         });

// 100 KB pasted into the window, then Alt+Q: the paste is taken from the terminal at once, the
// board gets only what went out before Alt+Q was seen, and the program ends without waiting for
// the rest to go out at line speed (100 s at 9600 baud).
TEST(PasteTest, AltQAfterAPasteOf100KbEndsTheProgramAtOnce) {
  TempDir dir;
  Session session(Terminal(UnderSim({"--log", dir.File("line.log")}), dir.Path()));
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();

  std::string typed;
  for (int line = 0; typed.size() < 100 * 1024; ++line) {
    typed += "paste line " + std::to_string(line) + " of text for the board\r";
  }
  typed += kAltQ;
  // Written as the program takes it, while its output is read.
  size_t done = 0;
  const double start = support::NowMs();
  while (done < typed.size() && support::NowMs() - start < kEndsWithinMs) {
    pollfd p = {session.fd(), POLLOUT, 0};
    if (poll(&p, 1, 10) == 1) {
      const ssize_t n = write(session.fd(), typed.data() + done, typed.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    session.Drain();
  }
  ASSERT_EQ(done, typed.size()) << "the program did not take the paste from the terminal";
  const double typed_at = support::NowMs();
  ASSERT_TRUE(session.WaitExit()) << "still running after Alt+Q; the terminal shows:\n"
                                  << session.Screen();
  EXPECT_LT(support::NowMs() - typed_at, kEndsWithinMs);
  ExpectOrderlyEnd(session, 0);
  ExpectTerminalRestored(session);

  // The simulator's record of the line: each byte the board got is one "MS in XX" line.
  std::istringstream log(ReadFile(dir.File("line.log")));
  size_t to_board = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find(" in ") != std::string::npos) ++to_board;
  }
  EXPECT_GT(to_board, 2u);  // "h\r" and some of the paste
  EXPECT_LT(to_board, typed.size() / 4) << "bytes of the paste went out after Alt+Q";
}

}  // namespace
}  // namespace e2e
