// Setting up an rfc2217:// connection over a scripted wire under virtual time: what the server
// answers, what the board sends meanwhile, the round trip and the bound on the wait.
#include "line/negotiation.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/telnet_answers.h"

namespace line {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace net::rfc2217;
constexpr uint64_t kMs = 1'000'000;

using support::SettingAnswers;

// A server's side of the wire: what arrives when, and a clock that moves only while the set-up
// waits for it.
class ScriptedWire : public Wire {
 public:
  struct Arrival {
    uint64_t at_ns;
    Bytes bytes;  // empty: the server closes the connection
  };
  explicit ScriptedWire(std::deque<Arrival> script, const char* send_failure = nullptr)
      : script_(std::move(script)), send_failure_(send_failure) {}

  bool SendAll(const Bytes& bytes, const char*& failure) override {
    if (send_failure_ != nullptr) {
      failure = send_failure_;
      return false;
    }
    sent_.insert(sent_.end(), bytes.begin(), bytes.end());
    return true;
  }
  Io Receive(uint8_t* buffer, size_t size, int timeout_ms) override {
    const uint64_t until = now_ + static_cast<uint64_t>(timeout_ms) * kMs;
    if (script_.empty() || script_.front().at_ns > until) {
      now_ = until;
      return {Io::Status::kAgain, 0, nullptr};
    }
    Arrival next = std::move(script_.front());
    script_.pop_front();
    now_ = std::max(now_, next.at_ns);
    if (next.bytes.empty()) return {Io::Status::kEnd, 0, nullptr};
    EXPECT_LE(next.bytes.size(), size);
    std::memcpy(buffer, next.bytes.data(), next.bytes.size());
    return {Io::Status::kDone, next.bytes.size(), nullptr};
  }
  uint64_t NowNs() override { return now_; }
  const Bytes& sent() const { return sent_; }

 private:
  std::deque<Arrival> script_;
  const char* send_failure_;
  uint64_t now_ = 0;
  Bytes sent_;
};

Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(NegotiationTest, AnswersBoardBytesAndTheRoundTrip) {
  const Bytes take_com_port = {kIac, kDo, kComPort};
  struct Case {
    const char* name;
    std::deque<ScriptedWire::Arrival> script;
    const char* problem;  // part of the problem, "" for none
    Bytes received;
    std::optional<unsigned> round_trip_ms;
    uint64_t ends_at_ns;
  };
  const Case cases[] = {
      // The settings go out in answer to the offer taken at 5 ms; answered 30.5 ms later, which
      // counts as 31 ms.
      {"as asked",
       {{5 * kMs, take_com_port}, {35 * kMs + 500'000, SettingAnswers(9600)}},
       "",
       {},
       31u,
       35 * kMs + 500'000},
      {"board bytes meanwhile, IAC undoubled",
       {{1 * kMs, Cat(take_com_port, {'o', kIac, kIac})},
        {8 * kMs, Cat({'k'}, SettingAnswers(9600))},
        {9 * kMs, {'!'}}},
       "",
       {'o', kIac, 'k'},
       7u,
       8 * kMs},
      {"another rate",
       {{2 * kMs, take_com_port}, {4 * kMs, SettingAnswers(4800)}},
       "4800 baud instead of 9600",
       {},
       2u,
       4 * kMs},
      {"refused",
       {{3 * kMs, {kIac, kDont, kComPort, 'r'}}},
       "refuses line settings",
       {'r'},
       {},
       3 * kMs},
      // Nothing comes: the wait ends at its bound, with the line as the server has it.
      {"silent", {}, "did not take line settings", {}, {}, 2001 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWire wire(c.script);
    const Negotiated got = Negotiate(wire, {.rate = 9600});
    EXPECT_EQ(got.failure, nullptr);
    ASSERT_TRUE(got.session.has_value());
    if (c.problem[0] == '\0') {
      EXPECT_EQ(got.problem, "");
    } else {
      EXPECT_NE(got.problem.find(c.problem), std::string::npos) << got.problem;
    }
    EXPECT_EQ(got.received, c.received);
    EXPECT_EQ(got.round_trip_ms, c.round_trip_ms);
    EXPECT_EQ(wire.NowNs(), c.ends_at_ns);
    // The offers go first, before anything the server says.
    const Bytes offers = {kIac, kWill, kBinary};
    ASSERT_GE(wire.sent().size(), offers.size());
    EXPECT_TRUE(std::search(wire.sent().begin(), wire.sent().end(), offers.begin(), offers.end()) !=
                wire.sent().end());
  }
}

// A connection that closes or cannot be written during the set-up fails with the reason.
TEST(NegotiationTest, AConnectionThatFailsDuringTheSetUpSaysHow) {
  ScriptedWire closed({{5 * kMs, {kIac, kDo, kComPort}}, {6 * kMs, {}}});
  Negotiated got = Negotiate(closed, {.rate = 9600});
  EXPECT_STREQ(got.failure, "the connection was closed");
  EXPECT_FALSE(got.session.has_value());

  ScriptedWire unwritable({{5 * kMs, SettingAnswers(9600)}}, "Broken pipe");
  got = Negotiate(unwritable, {.rate = 9600});
  EXPECT_STREQ(got.failure, "Broken pipe");
  EXPECT_FALSE(got.session.has_value());
  EXPECT_EQ(unwritable.NowNs(), 0u) << "nothing is awaited once the offers could not be sent";
}

TEST(NegotiationTest, RoundTripsRoundUp) {
  EXPECT_EQ(CeilMs(0), 0u);
  EXPECT_EQ(CeilMs(1), 1u);
  EXPECT_EQ(CeilMs(kMs), 1u);
  EXPECT_EQ(CeilMs(kMs + 1), 2u);
}

}  // namespace
}  // namespace line
