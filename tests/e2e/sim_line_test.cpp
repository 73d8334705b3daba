// The simulated board's side of the line: what a host wrote is the board's, whatever the host
// does with its terminal settings afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "session.h"

namespace e2e {
namespace {

// A host that writes its last byte, puts its terminal settings back and closes the port before
// the board has read the byte (a program ended by a signal, on a busy machine): the board still
// has the byte, as it would have had it from the wire. The board is held stopped meanwhile, so
// that it finds the settings' change and the byte waiting together.
TEST(SimulatedLineTest, ByteWrittenBeforeTheSettingsGoBackReachesTheBoard) {
  TempDir dir;
  const std::string log_name = dir.File("board.log");
  BackgroundSim sim({"--mute", "--log", log_name});
  const int fd = open(sim.Device().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios saved{};
  ASSERT_EQ(tcgetattr(fd, &saved), 0);
  termios raw = saved;
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &raw), 0);
  // The first byte shows that the board reads the raw line.
  ASSERT_EQ(write(fd, "A", 1), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (ReadFile(log_name).find(" in 41") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(ReadFile(log_name).find(" in 41"), std::string::npos);
  ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
  ASSERT_EQ(write(fd, "B", 1), 1);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &saved), 0);
  close(fd);
  ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
  ASSERT_TRUE(sim.Stop());
  EXPECT_NE(ReadFile(log_name).find(" in 42"), std::string::npos) << ReadFile(log_name);
}

}  // namespace
}  // namespace e2e
