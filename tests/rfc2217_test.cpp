// Tests of the Telnet / COM-PORT-OPTION codec and of reading a serial port's network name.
#include "net/rfc2217.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/net_address.h"

namespace net::rfc2217 {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds one COM-PORT subnegotiation: IAC SB, the option, the command, the value, then IAC SE.
// Only the value goes through AppendData, so a 0xff in it is doubled while the framing stays
// single. Sub(107, {0xff}) therefore ends in four bytes: the doubled 0xff, then IAC SE.
Bytes Sub(uint8_t command, Bytes value) {
  Bytes out = {kIac, kSb, kComPort, command};
  for (uint8_t byte : value) AppendData(byte, out);
  out.insert(out.end(), {kIac, kSe});
  return out;
}

// Joins the parts in order without escaping anything, so each part must already be in wire form. A
// literal IAC in a part acts as a command, and a data byte 0xff has to be written as {kIac, kIac}.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The answers of a server that sets everything as asked at `baud`.
Bytes GoodAnswers(unsigned baud) {
  // The format answered is fixed at 8N1 with flow control, DTR and RTS off, so this fits only a
  // session asked for 8N1. The rate goes out high byte first: 9600 is 0x2580 and becomes 0, 0,
  // 0x25, 0x80. The leading DO is the server's consent to the option, which the answers follow.
  return Cat({{kIac, kDo, kComPort},
              Sub(kServerOffset + kSetBaudrate,
                  {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
                   static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)}),
              Sub(kServerOffset + kSetDatasize, {8}),
              Sub(kServerOffset + kSetParity, {1}),
              Sub(kServerOffset + kSetStopsize, {1}),
              Sub(kServerOffset + kSetControl, {1}),
              Sub(kServerOffset + kSetControl, {9}),
              Sub(kServerOffset + kSetControl, {12})});
}

// Feeds `stream` cut into pieces of `piece` bytes; returns the data, the replies in `reply`.
Bytes FeedInPieces(Session& session, const Bytes& stream, size_t piece, Bytes& reply) {
  // Data and replies pile up over all the pieces, so the caller compares the whole result and not
  // one Feed call's share. `piece` must not be 0, or the loop would never advance.
  Bytes data;
  for (size_t at = 0; at < stream.size(); at += piece) {
    // The last piece may be shorter: 207 bytes in pieces of 256 go in as one call of 207.
    const size_t n = std::min(piece, stream.size() - at);
    session.Feed(stream.data() + at, n, data, reply);
  }
  return data;
}

TEST(Rfc2217Test, AppendDataDoublesOnlyIac) {
  Bytes out;
  for (int byte = 0; byte < 256; ++byte) AppendData(static_cast<uint8_t>(byte), out);
  // 256 byte values plus one extra for the doubled 0xff. With out[254] still 254, the extra byte
  // can only have come at the end.
  ASSERT_EQ(out.size(), 257u);
  EXPECT_EQ(out[254], 254);
  EXPECT_EQ(out[255], kIac);
  EXPECT_EQ(out[256], kIac);
}

TEST(Rfc2217Test, EveryByteRoundTripsWhateverTheCut) {
  // Every byte value, IAC runs of odd and even length, and IAC at the ends.
  Bytes sent;
  for (int byte = 0; byte < 256; ++byte) sent.push_back(static_cast<uint8_t>(byte));
  // The loop above already ended with 0xff, so these three make a run of four, which is eight 0xff
  // on the wire. The 0x0d 0x00 pair must come back as two bytes; folding it into a bare carriage
  // return, as Telnet text mode does, would damage binary data.
  sent.insert(sent.end(), {kIac, kIac, kIac, 0x0d, 0x00, kIac, 0x0a, kIac});
  Bytes wire;
  for (uint8_t byte : sent) AppendData(byte, wire);
  // Pieces of 1 split every doubled IAC. Pieces of 256 split the first one exactly: bytes 0 to 254
  // fill positions 0 to 254, and the pair sits at 255 and 256. The session must therefore remember
  // a pending IAC between calls. 1000 exceeds the 270 wire bytes and gives the uncut case.
  for (size_t piece : {1u, 2u, 3u, 7u, 256u, 1000u}) {
    Session session({.rate = 9600});
    Bytes reply;
    EXPECT_EQ(FeedInPieces(session, wire, piece, reply), sent) << "pieces of " << piece;
    // A data 0xff mistaken for the start of a command could draw an answer, so silence here is
    // part of the round trip.
    EXPECT_TRUE(reply.empty()) << "pieces of " << piece;
  }
}

TEST(Rfc2217Test, StartOffersBinarySuppressGoAheadAndComPort) {
  Session session({.rate = 9600});
  Bytes reply;
  session.Start(reply);
  // Binary and suppress-go-ahead are offered for both directions with WILL and DO, but COM-PORT
  // only with WILL, since the client is the side that sends the settings. The comparison is exact,
  // so the order of the offers is fixed too.
  EXPECT_EQ(reply, (Bytes{kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead, kIac, kWill,
                          kComPort, kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead}));
}

struct NegotiationCase {
  const char* name;
  Bytes server;  // what the server sends after our opening offers
  // Holds only what follows the opening offers; empty means the session must stay silent.
  Bytes expected_reply;
};

// Answering only real changes keeps two Telnet ends from acknowledging each other forever. In the
// row that turns binary off, WILL merely confirms our DO and gets nothing, while the later WONT
// changes an agreed state and gets one DONT. Options the session does not want, such as echo (1)
// and terminal type (24), are refused.
TEST(Rfc2217Test, NegotiationAnswersOnlyChanges) {
  const NegotiationCase cases[] = {
      // Answers to our own offers need no answer back.
      {"accepts our offers",
       {kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac, kWill,
        kSuppressGoAhead},
       {}},
      {"repeats an answer", {kIac, kDo, kBinary, kIac, kDo, kBinary}, {}},
      {"offers echo", {kIac, kWill, 1}, {kIac, kDont, 1}},
      {"asks for terminal type", {kIac, kDo, 24}, {kIac, kWont, 24}},
      {"turns binary off after agreeing",
       {kIac, kWill, kBinary, kIac, kWont, kBinary},
       {kIac, kDont, kBinary}},
      {"refuses binary from us", {kIac, kDont, kBinary}, {}},
      {"offers com port itself", {kIac, kWill, kComPort}, {kIac, kDont, kComPort}},
      {"no-op and go-ahead", {kIac, 241, kIac, 249, 'x'}, {}},
  };
  for (const NegotiationCase& c : cases) {
    for (size_t piece : {1u, 100u}) {
      // Option state lives in the session, so each cut needs a new one; a reused session would see
      // the second pass as repeats and stay silent.
      Session session({.rate = 9600});
      Bytes opening;
      session.Start(opening);
      Bytes reply;
      // The returned data is ignored here, so the 'x' after the go-ahead is not checked; only the
      // replies count.
      FeedInPieces(session, c.server, piece, reply);
      EXPECT_EQ(reply, c.expected_reply) << c.name << ", pieces of " << piece;
    }
  }
}

// The settings go out only once the server says DO to COM-PORT, in a fixed order: rate, data size,
// parity, stop size, then control 1, 9 and 12 for flow control, DTR and RTS off. Parity is coded 1
// for none, 2 for odd and 3 for even. The rate is four bytes, high byte first: 300 is 0x012c, so
// 0, 0, 0x01, 0x2c.
TEST(Rfc2217Test, LineSetupFollowsTheServersYesToComPort) {
  const struct {
    pc::LineSettings line;
    Bytes rate, datasize, parity, stopsize;
  } cases[] = {
      {{.rate = 1200}, {0, 0, 0x04, 0xb0}, {8}, {1}, {1}},
      {{.rate = 9600, .data_bits = 7, .stop_bits = 2, .parity = pc::Parity::kEven},
       {0, 0, 0x25, 0x80},
       {7},
       {3},
       {2}},
      {{.rate = 300, .data_bits = 8, .stop_bits = 1, .parity = pc::Parity::kOdd},
       {0, 0, 0x01, 0x2c},
       {8},
       {2},
       {1}},
      {{.rate = 110, .data_bits = 5, .stop_bits = 1}, {0, 0, 0, 0x6e}, {5}, {1}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.FormatName() + " at " + std::to_string(c.line.rate));
    Session session(c.line);
    Bytes reply;
    session.Start(reply);
    // Drops the opening offers, so that what remains is exactly the reaction to the server's DO.
    reply.clear();
    Bytes data;
    const Bytes yes = {kIac, kDo, kComPort};
    session.Feed(yes.data(), yes.size(), data, reply);
    const Bytes expected =
        Cat({Sub(kSetBaudrate, c.rate), Sub(kSetDatasize, c.datasize), Sub(kSetParity, c.parity),
             Sub(kSetStopsize, c.stopsize), Sub(kSetControl, {1}), Sub(kSetControl, {9}),
             Sub(kSetControl, {12})});
    EXPECT_EQ(reply, expected);
    // Said again, it is not asked again.
    reply.clear();
    session.Feed(yes.data(), yes.size(), data, reply);
    EXPECT_TRUE(reply.empty());
  }
}

// A server that answers 8N1 to a line asked for 7E2 has not set it as asked.
TEST(Rfc2217Test, AnswersAreCheckedAgainstTheFormatAsked) {
  Session session({.rate = 9600, .data_bits = 7, .stop_bits = 2, .parity = pc::Parity::kEven});
  Bytes reply;
  session.Start(reply);
  Bytes data;
  const Bytes eight_n_one = GoodAnswers(9600);
  session.Feed(eight_n_one.data(), eight_n_one.size(), data, reply);
  // Answered means the answers have arrived, not that they match; the mismatch shows only in
  // Problem. The rate agrees at 9600, so the message names just the format.
  EXPECT_TRUE(session.Answered());
  EXPECT_EQ(session.Problem(), "the server set data size 8, parity 1, stop size 1 instead of 7E2");

  Session as_asked({.rate = 9600, .data_bits = 7, .stop_bits = 2, .parity = pc::Parity::kEven});
  as_asked.Start(reply);
  // Matches 7E2 field by field. The DTR and RTS answers are left out, and the line must still
  // count as answered without a problem.
  const Bytes answers = Cat({{kIac, kDo, kComPort},
                             Sub(kServerOffset + kSetBaudrate, {0, 0, 0x25, 0x80}),
                             Sub(kServerOffset + kSetDatasize, {7}),
                             Sub(kServerOffset + kSetParity, {3}),
                             Sub(kServerOffset + kSetStopsize, {2}),
                             Sub(kServerOffset + kSetControl, {1})});
  as_asked.Feed(answers.data(), answers.size(), data, reply);
  EXPECT_TRUE(as_asked.Answered());
  EXPECT_EQ(as_asked.Problem(), "");
}

TEST(Rfc2217Test, RateWithIacBytesIsDoubledInTheRequest) {
  // 0x0000ffff baud: both 0xff bytes of the value are doubled inside the subnegotiation.
  Session session({.rate = 0xffff});
  Bytes reply;
  session.Start(reply);
  reply.clear();
  Bytes data;
  const Bytes yes = {kIac, kDo, kComPort};
  session.Feed(yes.data(), yes.size(), data, reply);
  // Twelve bytes cover the first request: four of header, two zero bytes, two doubled 0xff making
  // four, and IAC SE. The other settings follow it in `reply` and are not compared here.
  const Bytes head(reply.begin(), reply.begin() + 12);
  EXPECT_EQ(head,
            (Bytes{kIac, kSb, kComPort, kSetBaudrate, 0, 0, kIac, kIac, kIac, kIac, kIac, kSe}));
}

struct AnswerCase {
  const char* name;
  Bytes server;
  // True once rate, data size, parity, stop size and flow control are all answered, even with
  // other values than asked; DTR and RTS may be missing.
  bool answered;
  // Set only by an outright DONT for COM-PORT. A server that just stays silent on the option
  // leaves this false and gets a different message.
  bool refused;
  std::string problem;  // "" when the line is as asked
};

TEST(Rfc2217Test, AnswersAreChecked) {
  // Serves both as a row of its own and inside the notifications row, which shows that
  // notifications around the answers do not change the outcome.
  const Bytes good = GoodAnswers(9600);
  const AnswerCase cases[] = {
      {"all as asked", good, true, false, ""},
      {"another rate", GoodAnswers(4800), true, false, "the server set 4800 baud instead of 9600"},
      {"refuses com port",
       {kIac, kDont, kComPort},
       false,
       true,
       "the server refuses line settings (RFC 2217); the line keeps its own"},
      {"never answers",
       {kIac, kDo, kBinary},
       false,
       false,
       "the server did not take line settings (RFC 2217)"},
      {"only the rate",
       Cat({{kIac, kDo, kComPort}, Sub(kServerOffset + kSetBaudrate, {0, 0, 0x25, 0x80})}), false,
       false, "the server did not confirm every line setting"},
      {"seven data bits",
       Cat({{kIac, kDo, kComPort},
            Sub(kServerOffset + kSetBaudrate, {0, 0, 0x25, 0x80}),
            Sub(kServerOffset + kSetDatasize, {7}),
            Sub(kServerOffset + kSetParity, {1}),
            Sub(kServerOffset + kSetStopsize, {1}),
            Sub(kServerOffset + kSetControl, {1}),
            Sub(kServerOffset + kSetControl, {9}),
            Sub(kServerOffset + kSetControl, {12})}),
       true, false, "the server set data size 7, parity 1, stop size 1 instead of 8N1"},
      // What ser2net 4.3 sends for a pseudo-terminal, recorded: its offers, a modem state, the
      // answers, and no answer for DTR or RTS.
      {"ser2net on a pseudo-terminal",
       {0xff, 0xfb, 0x03, 0xff, 0xfd, 0x03, 0xff, 0xfb, 0x01, 0xff, 0xfe, 0x01, 0xff, 0xfd,
        0x00, 0xff, 0xfb, 0x00, 0xff, 0xfd, 0x2c, 0xff, 0xfd, 0x03, 0xff, 0xfa, 0x2c, 0x6b,
        0x00, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x65, 0x00, 0x00, 0x25, 0x80, 0xff, 0xf0, 0xff,
        0xfa, 0x2c, 0x66, 0x08, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x67, 0x01, 0xff, 0xf0, 0xff,
        0xfa, 0x2c, 0x68, 0x01, 0xff, 0xf0, 0xff, 0xfa, 0x2c, 0x69, 0x01, 0xff, 0xf0},
       true,
       false,
       ""},
      {"no modem lines (DTR and RTS unanswered)",
       Cat({{kIac, kDo, kComPort},
            Sub(kServerOffset + kSetBaudrate, {0, 0, 0x25, 0x80}),
            Sub(kServerOffset + kSetDatasize, {8}),
            Sub(kServerOffset + kSetParity, {1}),
            Sub(kServerOffset + kSetStopsize, {1}),
            Sub(kServerOffset + kSetControl, {1})}),
       true, false, ""},
      {"flow control stays on",
       Cat({{kIac, kDo, kComPort},
            Sub(kServerOffset + kSetBaudrate, {0, 0, 0x25, 0x80}),
            Sub(kServerOffset + kSetDatasize, {8}),
            Sub(kServerOffset + kSetParity, {1}),
            Sub(kServerOffset + kSetStopsize, {1}),
            Sub(kServerOffset + kSetControl, {3})}),
       true, false, "the server did not switch flow control off"},
      {"DTR stays on",
       Cat({{kIac, kDo, kComPort},
            Sub(kServerOffset + kSetBaudrate, {0, 0, 0x25, 0x80}),
            Sub(kServerOffset + kSetDatasize, {8}),
            Sub(kServerOffset + kSetParity, {1}),
            Sub(kServerOffset + kSetStopsize, {1}),
            Sub(kServerOffset + kSetControl, {1}),
            Sub(kServerOffset + kSetControl, {8}),
            Sub(kServerOffset + kSetControl, {12})}),
       true, false, "the server did not switch DTR and RTS off"},
      // NOTIFY-LINESTATE and NOTIFY-MODEMSTATE between the answers change nothing, and the data
      // around them is kept.
      {"notifications in between",
       Cat({{'a'}, Sub(106, {0x60}), {kIac, kIac}, Sub(107, {0xff}), good, {'b'}}), true, false,
       ""},
  };
  for (const AnswerCase& c : cases) {
    // Pieces of 1 cut inside every command and value, while 1000 is longer than any row here and
    // delivers it whole.
    for (size_t piece : {1u, 5u, 1000u}) {
      Session session({.rate = 9600});
      Bytes opening;
      session.Start(opening);
      Bytes reply;
      const Bytes data = FeedInPieces(session, c.server, piece, reply);
      EXPECT_EQ(session.Answered(), c.answered) << c.name << ", pieces of " << piece;
      EXPECT_EQ(session.Refused(), c.refused) << c.name << ", pieces of " << piece;
      EXPECT_EQ(session.Problem(), c.problem) << c.name << ", pieces of " << piece;
      // Wrapping the name in std::string compares the text; comparing the two char pointers would
      // compare addresses. This is the one row that carries data: the doubled IAC must arrive as a
      // single byte, and the 0xff inside the 107 notification must not leak into the data.
      if (std::string(c.name) == "notifications in between") {
        EXPECT_EQ(data, (Bytes{'a', kIac, 'b'})) << "pieces of " << piece;
      } else {
        EXPECT_TRUE(data.empty()) << c.name;
      }
    }
  }
}

// Every answer to a DTR or RTS setting is counted for its own line with the state it gave; the
// flow-control answers and requests for the state (7, 10) are not taken for a switch's answer,
// and a cut anywhere in the stream changes nothing.
TEST(Rfc2217Test, ModemLineAnswersAreCountedPerLine) {
  struct Case {
    const char* name;
    Bytes server;
    // Expected count of answers for this line and the last value among them; {0, 0} means none
    // arrived. After RTS on and then off, the count is 2 and the value is the off code.
    Session::ControlAnswers dtr;
    Session::ControlAnswers rts;
  };
  // Set-up answers 1, 9 and 12 give DTR {1, 9} and RTS {1, 12}, as the flow-control 1 belongs to
  // neither. A command without kServerOffset is the client's form and is not counted, nor is an
  // answer whose value is two bytes long.
  const Case cases[] = {
      {"a server that answers no modem line",
       Cat({{kIac, kDo, kComPort}, Sub(kServerOffset + kSetControl, {1})}),
       {0, 0},
       {0, 0}},
      {"the set-up's answers", GoodAnswers(9600), {1, 9}, {1, 12}},
      {"DTR on after the set-up",
       Cat({GoodAnswers(9600), {'x'}, Sub(kServerOffset + kSetControl, {kControlDtrOn})}),
       {2, kControlDtrOn},
       {1, 12}},
      {"RTS on and off, DTR untouched",
       Cat({{kIac, kDo, kComPort},
            Sub(kServerOffset + kSetControl, {kControlRtsOn}),
            Sub(kServerOffset + kSetControl, {kControlRtsOff})}),
       {0, 0},
       {2, kControlRtsOff}},
      {"our own command echoed is no answer",
       Cat({{kIac, kDo, kComPort}, Sub(kSetControl, {kControlDtrOn})}),
       {0, 0},
       {0, 0}},
      {"a malformed answer is no answer",
       Cat({{kIac, kDo, kComPort}, Sub(kServerOffset + kSetControl, {kControlDtrOn, 0})}),
       {0, 0},
       {0, 0}},
  };
  for (const Case& c : cases) {
    for (size_t piece : {1u, 4u, 1000u}) {
      Session session({.rate = 9600});
      Bytes opening;
      session.Start(opening);
      Bytes reply;
      FeedInPieces(session, c.server, piece, reply);
      EXPECT_EQ(session.DtrAnswers().count, c.dtr.count) << c.name << ", pieces of " << piece;
      EXPECT_EQ(session.DtrAnswers().value, c.dtr.value) << c.name << ", pieces of " << piece;
      EXPECT_EQ(session.RtsAnswers().count, c.rts.count) << c.name << ", pieces of " << piece;
      EXPECT_EQ(session.RtsAnswers().value, c.rts.value) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(Rfc2217Test, OverlongSubnegotiationIsDroppedAndTheStreamGoesOn) {
  // Built in one go: the optimizer's bounds warning misreads inserts into a short vector.
  Bytes stream(207, 0x01);
  stream[0] = kIac;
  stream[1] = kSb;
  stream[2] = kComPort;
  stream[3] = kServerOffset + kSetBaudrate;
  stream[204] = kIac;
  stream[205] = kSe;
  stream[206] = 'z';
  Session session({.rate = 9600});
  Bytes reply;
  // The 'z' shows that the parser still finds the closing IAC SE after giving up on the content,
  // and returns to plain data.
  EXPECT_EQ(FeedInPieces(session, stream, 3, reply), Bytes{'z'});
  // 0 stands for no rate answered. Using the first four value bytes anyway would give 0x01010101.
  EXPECT_EQ(session.AnsweredBaud(), 0u);
}

struct AddressCase {
  const char* value;
  bool ok;
  // Kind, host and port are compared only when `ok` is true; in the refused rows they are fillers.
  net::NetAddress::Kind kind;
  // Without the brackets of an IPv6 literal but with its zone, as in fe80::1%eth0. Empty for a
  // device path.
  const char* host;
  const char* port;
};

TEST(NetAddressTest, ValuesAreReadOrRefused) {
  using K = net::NetAddress::Kind;
  // Ports run from 1 to 65535 and must be digits to the end, so 0, 65536, 30x1 and a trailing
  // slash fail. An IPv6 address needs brackets, because in ::1:3001 the port could not be told
  // from the address, and brackets around a plain name are refused. A colon alone does not make a
  // device path a network name, but an unknown or upper-case scheme is refused instead of being
  // opened as a device.
  const AddressCase cases[] = {
      {"/dev/ttyUSB0", true, K::kDevice, "", ""},
      {"/dev/serial/by-id/usb-FTDI:x", true, K::kDevice, "", ""},
      {"rfc2217://rackhost:3001", true, K::kRfc2217, "rackhost", "3001"},
      {"tcp://10.1.2.3:2000", true, K::kTcp, "10.1.2.3", "2000"},
      {"rfc2217://[::1]:3001", true, K::kRfc2217, "::1", "3001"},
      {"tcp://[fe80::1%eth0]:65535", true, K::kTcp, "fe80::1%eth0", "65535"},
      {"rfc2217://rackhost", false, K::kRfc2217, "", ""},
      {"rfc2217://rackhost:", false, K::kRfc2217, "", ""},
      {"rfc2217://:3001", false, K::kRfc2217, "", ""},
      {"tcp://host:0", false, K::kTcp, "", ""},
      {"tcp://host:65536", false, K::kTcp, "", ""},
      {"tcp://host:30x1", false, K::kTcp, "", ""},
      {"tcp://host:3001/", false, K::kTcp, "", ""},
      {"tcp://::1:3001", false, K::kTcp, "", ""},
      {"tcp://[::1:3001", false, K::kTcp, "", ""},
      {"tcp://[::1]3001", false, K::kTcp, "", ""},
      {"tcp://[host]:3001", false, K::kTcp, "", ""},
      {"telnet://host:23", false, K::kDevice, "", ""},
      {"RFC2217://host:1", false, K::kDevice, "", ""},
      {"tcp://user@host:1", false, K::kTcp, "", ""},
  };
  for (const AddressCase& c : cases) {
    // New for every row, so nothing left from an earlier address or message can make a later row
    // pass.
    net::NetAddress address;
    std::string error;
    const bool ok = net::ParseNetAddress(c.value, address, error);
    EXPECT_EQ(ok, c.ok) << c.value << ": " << error;
    if (ok) {
      EXPECT_EQ(address.kind, c.kind) << c.value;
      EXPECT_EQ(address.host, c.host) << c.value;
      EXPECT_EQ(address.port, c.port) << c.value;
    } else {
      // A refusal must come with a message for the user; its wording is left open.
      EXPECT_FALSE(error.empty()) << c.value;
    }
  }
}

}  // namespace
}  // namespace net::rfc2217
