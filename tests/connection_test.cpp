// A network port's set-up, reads and modem lines without a socket: the texts the window shows,
// what a raw port leaves alone, and the Telnet answers a read asks for.
#include "line/connection.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace line {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace net::rfc2217;
using Kind = net::NetAddress::Kind;
// The line the program opens with its default settings.
constexpr pc::LineSettings kLine9600{.rate = 9600, .data_bits = 8, .stop_bits = 1};

// A server that sends its arrivals one per receive and then closes, on a clock that moves a
// millisecond a look.
class ClosingWire : public Wire {
 public:
  explicit ClosingWire(std::deque<Bytes> arrivals) : arrivals_(std::move(arrivals)) {}
  bool SendAll(const Bytes& bytes, const char*& /*failure*/) override {
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    return true;
  }
  Io Receive(uint8_t* buffer, size_t size, int /*timeout_ms*/) override {
    now_ += 1'000'000;
    if (arrivals_.empty()) return {Io::Status::kEnd, 0, nullptr};
    const Bytes next = arrivals_.front();
    arrivals_.pop_front();
    EXPECT_LE(next.size(), size);
    std::memcpy(buffer, next.data(), next.size());
    return {Io::Status::kDone, next.size(), nullptr};
  }
  uint64_t NowNs() override { return now_; }
  Bytes sent;

 private:
  std::deque<Bytes> arrivals_;
  uint64_t now_ = 0;
};

TEST(ConnectionTest, RawPortIsTakenAsItIs) {
  ClosingWire wire({});
  Connected set_up;
  set_up.round_trip_ms = 3;
  EXPECT_TRUE(SetUpConnection(wire, Kind::kTcp, 1, "tcp://board:4000", kLine9600, set_up));
  EXPECT_TRUE(set_up.error.empty());
  EXPECT_EQ(set_up.round_trip_ms, 3u);  // the handshake's
  EXPECT_FALSE(set_up.session.has_value());
  EXPECT_TRUE(wire.sent.empty());
}

TEST(ConnectionTest, SetUpTextsNameThePort) {
  // Closed before answering anything: unusable, said with the port's number and name.
  ClosingWire closed({});
  Connected failed;
  EXPECT_FALSE(
      SetUpConnection(closed, Kind::kRfc2217, 2, "rfc2217://board:4000", kLine9600, failed));
  EXPECT_EQ(failed.error,
            "cannot set up serial port 2 (rfc2217://board:4000): the connection was closed");
  EXPECT_FALSE(failed.session.has_value());

  // A server that refuses the line settings is used with its own, and the window says so; the
  // board's bytes that came meanwhile are kept.
  ClosingWire refusing({{kIac, kDont, kComPort, 'o', 'k'}});
  Connected refused;
  EXPECT_TRUE(
      SetUpConnection(refusing, Kind::kRfc2217, 1, "rfc2217://board:4000", kLine9600, refused));
  EXPECT_TRUE(refused.error.empty());
  ASSERT_TRUE(refused.session.has_value());
  EXPECT_EQ(refused.received, (Bytes{'o', 'k'}));
  EXPECT_EQ(refused.notice.rfind("serial device rfc2217://board:4000: ", 0), 0u) << refused.notice;
}

TEST(ConnectionTest, ReadsGiveTheBoardsBytesAndTheAnswers) {
  ConnectionReader reader;
  uint8_t data[16];
  // Raw: every byte as it came, 0xFF too, and nothing to answer.
  std::optional<Session> none;
  const uint8_t raw[] = {'a', kIac, kIac, 'b'};
  ASSERT_EQ(reader.Take(none, raw, sizeof raw, data), 4u);
  EXPECT_EQ(Bytes(data, data + 4), Bytes(raw, raw + 4));
  EXPECT_TRUE(reader.Reply().empty());

  // Telnet: a doubled IAC is one data byte, and an option asked for mid-stream is refused.
  std::optional<Session> session(Session({.rate = 9600}));
  const uint8_t telnet[] = {'a', kIac, kIac, kIac, kDo, 99, 'b'};
  ASSERT_EQ(reader.Take(session, telnet, sizeof telnet, data), 3u);
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{'a', kIac, 'b'}));
  EXPECT_EQ(reader.Reply(), (Bytes{kIac, kWont, 99}));
  // The next read starts with no answer left over.
  const uint8_t plain[] = {'c'};
  reader.Take(session, plain, 1, data);
  EXPECT_TRUE(reader.Reply().empty());
}

TEST(ConnectionTest, ModemLinesOnlyThroughATelnetSession) {
  struct Case {
    Kind kind;
    bool session;
    pc::ModemLine which;
    bool on;
    Line::Switched expected;
    const char* text;  // the reason, or for kDone the control byte as text
  };
  const Case cases[] = {
      {Kind::kTcp, false, pc::ModemLine::kDtr, true, Line::Switched::kRefused,
       "serial port 1 (p) is a raw TCP port: it has no DTR (use rfc2217://)"},
      {Kind::kRfc2217, false, pc::ModemLine::kRts, false, Line::Switched::kRefused,
       "serial port 1 (p): no Telnet session to switch RTS"},
      {Kind::kRfc2217, true, pc::ModemLine::kDtr, false, Line::Switched::kDone, "9"},
      {Kind::kRfc2217, true, pc::ModemLine::kRts, true, Line::Switched::kDone, "11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes command = {0x42};
    char error[200] = "";
    EXPECT_EQ(
        ModemLineCommand(c.kind, c.session, c.which, c.on, 1, "p", command, error, sizeof error),
        c.expected);
    if (c.expected == Line::Switched::kDone) {
      Bytes want;
      AppendSetControl(static_cast<uint8_t>(std::stoi(c.text)), want);
      EXPECT_EQ(command, want);
    } else {
      EXPECT_STREQ(error, c.text);
    }
  }
}

// A connection that takes what its turns allow (0: nothing now), then fails.
class TurnSender : public Sender {
 public:
  explicit TurnSender(std::deque<size_t> turns) : turns_(std::move(turns)) {}
  Io SendSome(const uint8_t* bytes, size_t n) override {
    if (turns_.empty()) return {Io::Status::kFailed, 0, "reset by peer"};
    const size_t take = std::min(n, turns_.front());
    turns_.pop_front();
    if (take == 0) return {Io::Status::kAgain, 0, nullptr};
    taken.insert(taken.end(), bytes, bytes + take);
    return {Io::Status::kDone, take, nullptr};
  }
  bool SendAll(const uint8_t*, size_t, const char*&) override { return false; }
  Bytes taken;

 private:
  std::deque<size_t> turns_;
};

TEST(ConnectionTest, SendEveryWaitsForRoomOnlyWhenNothingWasTaken) {
  const Bytes bytes = {1, 2, 3, 4, 5};
  struct Case {
    std::deque<size_t> turns;
    bool room_comes;
    bool sent;
    int waits;
    const char* failure;
  };
  const Case cases[] = {
      {{2, 0, 1, 0, 0, 5}, true, true, 3, nullptr},  // parts, with waits in between
      {{2, 0}, false, false, 1, "timed out"},        // the room never comes
      {{3}, true, false, 0, "reset by peer"},        // the connection fails
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waits);
    TurnSender sender(c.turns);
    int waits = 0;
    const char* failure = nullptr;
    const bool sent = SendEvery(
        sender, bytes.data(), bytes.size(),
        [&](const char*& why) {
          ++waits;
          if (!c.room_comes) why = "timed out";
          return c.room_comes;
        },
        failure);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(waits, c.waits);
    if (c.sent) {
      EXPECT_EQ(sender.taken, bytes);
    } else {
      EXPECT_STREQ(failure, c.failure);
    }
  }
}

}  // namespace
}  // namespace line
