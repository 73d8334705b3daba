// What both platforms' network lines share, over a fake socket layer: the connect is a table of
// results handed out in turn, an attempt to connect again runs at once on the caller's thread.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "line/network_line.h"

namespace line {
namespace {

struct FakeConnection : Connected {
  bool Made() const { return socket >= 0; }
  int socket = -1;
};

// The connects to come: each a socket number (-1: failed with "refused") and the bytes the
// set-up read; and what each connect was asked.
std::deque<FakeConnection> connects;
std::vector<bool> connect_waited;  // whether each had a lookup wait (the program's thread)

FakeConnection FakeConnect(const net::NetAddress&, int, const std::string&, const pc::LineSettings&,
                           LookupWait* wait) {
  connect_waited.push_back(wait != nullptr);
  FakeConnection next;
  if (!connects.empty()) {
    next = std::move(connects.front());
    connects.pop_front();
  }
  if (!next.Made()) next.error = "cannot connect to serial port 1 (tcp://h:1): refused";
  return next;
}

FakeConnection Made(int socket, std::vector<uint8_t> received = {}) {
  FakeConnection c;
  c.socket = socket;
  c.received = std::move(received);
  return c;
}

class FakeBase : public Line {
 public:
  Io TryPut(uint8_t) override { return {}; }
  Io Read(uint8_t*, size_t) override { return {}; }
  Switched SetModemLine(pc::ModemLine, bool, char*, size_t) override { return Switched::kDone; }
};

class FakeNetworkLine : public NetworkLineCore<FakeBase, FakeConnection, FakeConnect> {
 public:
  void Release() override {
    ++releases;
    socket = -1;
    state_.Drop();
  }
  int socket = -1;
  int releases = 0;
  std::vector<uint64_t> drains;
  int attempts = 0;

 protected:
  bool IsConnected() const override { return socket >= 0; }
  void StartAttempt(std::function<FakeConnection()> attempt) override {
    if (reconnect_.Start([](auto body) { body(); }, std::move(attempt), [] {})) ++attempts;
  }
  void Drain(uint64_t deadline_ns) override { drains.push_back(deadline_ns); }
  void TakeSocket(FakeConnection& connection) override {
    socket = connection.socket;
    connection.socket = -1;
  }
};

class NetworkLineCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connects.clear();
    connect_waited.clear();
    net::NetAddress address;
    ASSERT_TRUE(net::ParseNetAddress("tcp://h:1", address, reason_));
    line_.Configure(address, "tcp://h:1", 1, pc::LineSettings{});
  }
  std::string reason_;
  FakeNetworkLine line_;
};

TEST_F(NetworkLineCoreTest, OpenTakesTheConnectionWithWhatItsSetUpRead) {
  connects = {Made(-1), Made(7, {0x41, 0x42})};
  char error[200] = "";
  std::vector<uint8_t> early;
  EXPECT_EQ(line_.Open(early, error, sizeof error), Opened::kAbsent);
  EXPECT_STREQ(error, "cannot connect to serial port 1 (tcp://h:1): refused");
  EXPECT_EQ(line_.socket, -1);
  EXPECT_EQ(line_.Open(early, error, sizeof error), Opened::kOpened);
  EXPECT_EQ(line_.socket, 7);
  EXPECT_EQ(early, (std::vector<uint8_t>{0x41, 0x42}));
  EXPECT_FALSE(line_.ReadAnswers());  // tcp:// has no Telnet session
}

TEST_F(NetworkLineCoreTest, AConnectionMadeAgainIsTakenAtTheNextLook) {
  // The first look starts an attempt (without the program's lookup wait) and finds nothing yet;
  // the next takes what it made. A failed attempt is followed by a new one at the look after.
  connects = {Made(-1), Made(9)};
  std::vector<uint8_t> early;
  EXPECT_EQ(line_.Reopen(early), Opened::kAbsent);
  EXPECT_EQ(line_.attempts, 1);
  EXPECT_TRUE(line_.ReopenFinished());
  EXPECT_EQ(line_.Reopen(early), Opened::kAbsent);  // it failed
  EXPECT_EQ(line_.Reopen(early), Opened::kAbsent);  // a new one starts
  EXPECT_EQ(line_.attempts, 2);
  EXPECT_EQ(line_.Reopen(early), Opened::kOpened);
  EXPECT_EQ(line_.socket, 9);
  EXPECT_EQ(connect_waited, (std::vector<bool>{false, false}));
  EXPECT_EQ(line_.ReopenIntervalMs(), kNetworkReopenMs);
}

TEST_F(NetworkLineCoreTest, CloseDrainsUnlessLostAndOnlyAConnection) {
  char error[200] = "";
  std::vector<uint8_t> early;
  line_.Close(5, false);  // nothing open
  EXPECT_EQ(line_.releases, 0);
  connects = {Made(3), Made(4)};
  ASSERT_EQ(line_.Open(early, error, sizeof error), Opened::kOpened);
  line_.Close(1234, false);
  EXPECT_EQ(line_.drains, std::vector<uint64_t>{1234});
  EXPECT_EQ(line_.releases, 1);
  ASSERT_EQ(line_.Open(early, error, sizeof error), Opened::kOpened);
  line_.Close(99, true);
  EXPECT_EQ(line_.drains, std::vector<uint64_t>{1234});
  EXPECT_EQ(line_.releases, 2);
}

TEST(NetworkLineMessages, NameThePortAsTheMessagesDo) {
  EXPECT_EQ(CannotFind(2, "tcp://h:1", "no such host"),
            "cannot find serial port 2 (tcp://h:1): no such host");
  EXPECT_EQ(CannotConnect(0, "rfc2217://h:1", "refused"),
            "cannot connect to serial port rfc2217://h:1: refused");
  // Without a wait the lookup runs here and its answer is kept.
  std::optional<int> found;
  std::string error;
  EXPECT_TRUE(LookUpForConnect<int>([](auto) { FAIL(); }, [] { return 42; }, nullptr, 1, "x", found,
                                    error));
  EXPECT_EQ(found, 42);
  EXPECT_TRUE(error.empty());
}

}  // namespace
}  // namespace line
