// The Telnet and COM-PORT-OPTION codec of a serial port served over the network.
#include "net/rfc2217.h"

#include <cstdio>

namespace net::rfc2217 {
namespace {

// Counted after unescaping and including the option and command bytes; it bounds what sub_ can
// hold however much the server sends before IAC SE.
constexpr size_t kMaxSubnegotiation = 64;
constexpr uint8_t kControlRequests[] = {kControlNoFlow, kControlDtrOff, kControlRtsOff};

// Options this side agrees to switch on for itself. kComPort is here and not in RemoteOption, so a
// server that sends WILL for it is answered DONT.
bool LocalOption(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

bool RemoteOption(uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead;
}

void Command(uint8_t verb, uint8_t option, std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, verb, option});
}

// The value goes through AppendData because a 255 inside it would otherwise read as the start of a
// command: the bytes 0, 0, 255, 0 go out as 0, 0, 255, 255, 0.
void SubCommand(uint8_t command, const std::vector<uint8_t>& value, std::vector<uint8_t>& out) {
  out.insert(out.end(), {kIac, kSb, kComPort, command});
  for (uint8_t byte : value) AppendData(byte, out);
  out.insert(out.end(), {kIac, kSe});
}

// The COM-PORT-OPTION values of a parity and of a number of stop bits.
uint8_t ParityCode(pc::Parity parity) {
  return parity == pc::Parity::kOdd    ? kParityOdd
         : parity == pc::Parity::kEven ? kParityEven
                                       : kParityNone;
}
// Any count other than two is sent as one stop bit, and Problem compares the answer with the same
// mapping.
uint8_t StopsizeCode(uint8_t stop_bits) {
  return stop_bits == 2 ? kStopTwo : kStopOne;
}

}  // namespace

void AppendData(uint8_t byte, std::vector<uint8_t>& out) {
  out.push_back(byte);
  if (byte == kIac) out.push_back(kIac);
}

void AppendSetControl(uint8_t control, std::vector<uint8_t>& out) {
  SubCommand(kSetControl, {control}, out);
}

// Marking each option as asked lets Option take the server's DO or WILL as the answer to this
// offer, instead of a new request that needs a reply.
void Session::Start(std::vector<uint8_t>& reply) {
  for (uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
    us_asked_[option] = true;
    Command(kWill, option, reply);
  }
  for (uint8_t option : {kBinary, kSuppressGoAhead}) {
    him_asked_[option] = true;
    Command(kDo, option, reply);
  }
}

// The parser's position lives in state_, verb_ and sub_, so a buffer that ends between IAC and its
// next byte is picked up correctly by the following call. Both outputs are appended to, not
// cleared.
void Session::Feed(const uint8_t* bytes, size_t n, std::vector<uint8_t>& data,
                   std::vector<uint8_t>& reply) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = bytes[i];
    switch (state_) {
      case State::kData:
        if (byte == kIac) {
          state_ = State::kCommand;
        } else {
          data.push_back(byte);
        }
        break;
      case State::kCommand:
        if (byte == kIac) {
          data.push_back(kIac);
          state_ = State::kData;
        } else if (byte >= kWill) {
          // Only 251 to 254 get here, since 255 was taken above: WILL, WONT, DO and DONT, which an
          // option byte follows.
          verb_ = byte;
          state_ = State::kOption;
        } else if (byte == kSb) {
          sub_.clear();
          sub_overflow_ = false;
          state_ = State::kSub;
        } else {
          // NOP, GA, a stray SE and the other two-byte commands carry nothing for the line.
          state_ = State::kData;
        }
        break;
      case State::kOption:
        Option(verb_, byte, reply);
        state_ = State::kData;
        break;
      case State::kSub:
        if (byte == kIac) {
          state_ = State::kSubCommand;
        } else if (sub_.size() < kMaxSubnegotiation) {
          sub_.push_back(byte);
        } else {
          sub_overflow_ = true;
        }
        break;
      case State::kSubCommand:
        if (byte == kIac) {
          if (sub_.size() < kMaxSubnegotiation) {
            sub_.push_back(kIac);
          } else {
            sub_overflow_ = true;
          }
          state_ = State::kSub;
        } else if (byte == kSe) {
          // A subnegotiation that outgrew the limit is dropped whole, so a truncated value is not
          // taken for an answer.
          if (!sub_overflow_) Subnegotiation(reply);
          state_ = State::kData;
        } else {
          // Anything else after IAC ends a subnegotiation that was cut short; the byte is a
          // command of its own.
          state_ = State::kCommand;
          // Stepping back makes the loop read the same byte again in the new state. At index 0 the
          // unsigned index wraps and the loop's increment brings it back to 0.
          --i;
        }
        break;
    }
  }
}

// DO and DONT concern our side (us_), WILL and WONT the server's (him_). After Start, the first DO
// for kBinary finds us_asked_ set, so it switches the option on without a reply; a second DO finds
// us_ set and is silent too.
void Session::Option(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply) {
  // Each side answers only a change of state, so that a server that repeats itself gets no
  // endless exchange back.
  switch (verb) {
    case kDo:
      if (LocalOption(option)) {
        if (!us_[option] && !us_asked_[option]) Command(kWill, option, reply);
        us_[option] = true;
        us_asked_[option] = false;
        // The settings wait for this agreement, and SendLineSetup itself ignores a repeated DO.
        if (option == kComPort) {
          refused_ = false;
          SendLineSetup(reply);
        }
      } else {
        Command(kWont, option, reply);
      }
      break;
    case kDont:
      if (us_[option] && !us_asked_[option]) Command(kWont, option, reply);
      // This has to read the flags before they are cleared below. It covers both a declined offer
      // and an option withdrawn later; a DONT when neither holds leaves refused_ alone.
      if (option == kComPort && (us_asked_[option] || us_[option])) refused_ = true;
      us_[option] = false;
      us_asked_[option] = false;
      break;
    case kWill:
      if (RemoteOption(option)) {
        if (!him_[option] && !him_asked_[option]) Command(kDo, option, reply);
        him_[option] = true;
        him_asked_[option] = false;
      } else {
        Command(kDont, option, reply);
      }
      break;
    case kWont:
      if (him_[option] && !him_asked_[option]) Command(kDont, option, reply);
      him_[option] = false;
      him_asked_[option] = false;
      break;
    default:
      break;
  }
}

void Session::SendLineSetup(std::vector<uint8_t>& reply) {
  if (setup_sent_) return;
  setup_sent_ = true;
  const unsigned baud = line_.rate;
  // The rate travels as four bytes, highest first: 9600 becomes 0, 0, 37, 128.
  SubCommand(kSetBaudrate,
             {static_cast<uint8_t>(baud >> 24), static_cast<uint8_t>(baud >> 16),
              static_cast<uint8_t>(baud >> 8), static_cast<uint8_t>(baud)},
             reply);
  SubCommand(kSetDatasize, {line_.data_bits}, reply);
  SubCommand(kSetParity, {ParityCode(line_.parity)}, reply);
  SubCommand(kSetStopsize, {StopsizeCode(line_.stop_bits)}, reply);
  for (uint8_t control : kControlRequests) AppendSetControl(control, reply);
}

// sub_ holds the option, the command and then the value, hence the minimum of two bytes. An answer
// whose value has the wrong length is ignored and its setting stays unanswered.
void Session::Subnegotiation(std::vector<uint8_t>& /*reply*/) {
  if (sub_.size() < 2 || sub_[0] != kComPort) return;
  const uint8_t command = sub_[1];
  const size_t size = sub_.size() - 2;
  const uint8_t* value = sub_.data() + 2;
  switch (command) {
    case kServerOffset + kSetBaudrate:
      if (size == 4) {
        // Widening to unsigned before the shift keeps a top byte of 128 or more out of the sign
        // bit of an int.
        answered_baud_ = (unsigned{value[0]} << 24) | (unsigned{value[1]} << 16) |
                         (unsigned{value[2]} << 8) | unsigned{value[3]};
      }
      break;
    case kServerOffset + kSetDatasize:
      if (size == 1) answered_datasize_ = value[0];
      break;
    case kServerOffset + kSetParity:
      if (size == 1) answered_parity_ = value[0];
      break;
    case kServerOffset + kSetStopsize:
      if (size == 1) answered_stopsize_ = value[0];
      break;
    case kServerOffset + kSetControl:
      // Each answer says which setting it is about: outbound flow control 1-3, DTR 7-9, RTS 10-12.
      if (size == 1) {
        if (value[0] >= 1 && value[0] <= 3) answered_flow_ = value[0];
        if (value[0] >= 7 && value[0] <= 9) {
          // The count rises even when the value repeats, so a fresh answer can be told from an old
          // one.
          dtr_answers_ = {dtr_answers_.count + 1, value[0]};
        }
        if (value[0] >= 10 && value[0] <= 12) {
          rts_answers_ = {rts_answers_.count + 1, value[0]};
        }
      }
      break;
    default:
      // NOTIFY-LINESTATE, NOTIFY-MODEMSTATE, flow control suspend and resume, and anything newer:
      // nothing the program acts on.
      break;
  }
}

// The rate uses 0 for unanswered, so a server that answers 0 baud counts as silent; the other
// settings use -1, which no received byte can equal.
bool Session::Answered() const {
  return answered_baud_ != 0 && answered_datasize_ >= 0 && answered_parity_ >= 0 &&
         answered_stopsize_ >= 0 && answered_flow_ >= 0;
}

// The first difference found is the one reported. A wrong rate is tested before missing answers,
// so it is named even while other settings are still open.
std::string Session::Problem() const {
  char text[160];
  if (refused_) return "the server refuses line settings (RFC 2217); the line keeps its own";
  if (!setup_sent_) return "the server did not take line settings (RFC 2217)";
  if (answered_baud_ != 0 && answered_baud_ != line_.rate) {
    std::snprintf(text, sizeof text, "the server set %u baud instead of %u", answered_baud_,
                  line_.rate);
    return text;
  }
  if (!Answered()) return "the server did not confirm every line setting";
  // Past the Answered check none of these is still -1, so the numbers printed are ones the server
  // sent.
  if (answered_datasize_ != line_.data_bits || answered_parity_ != ParityCode(line_.parity) ||
      answered_stopsize_ != StopsizeCode(line_.stop_bits)) {
    std::snprintf(
        text, sizeof text, "the server set data size %d, parity %d, stop size %d instead of %s",
        answered_datasize_, answered_parity_, answered_stopsize_, line_.FormatName().c_str());
    return text;
  }
  if (answered_flow_ != kControlNoFlow) return "the server did not switch flow control off";
  // A device without modem lines (a pseudo-terminal) leaves DTR and RTS unanswered: nothing to
  // switch.
  if ((dtr_answers_.count > 0 && dtr_answers_.value != kControlDtrOff) ||
      (rts_answers_.count > 0 && rts_answers_.value != kControlRtsOff)) {
    return "the server did not switch DTR and RTS off";
  }
  return {};
}

}  // namespace net::rfc2217
