// The Telnet side of a serial port served over the network: option negotiation, the COM-PORT-OPTION
// line settings and their answers, and the IAC escaping of data in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/line_settings.h"

namespace net::rfc2217 {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kSuppressGoAhead = 3;
inline constexpr uint8_t kComPort = 44;

// COM-PORT-OPTION commands from the client; the server answers each with the command plus
// kServerOffset.
inline constexpr uint8_t kSetBaudrate = 1;
inline constexpr uint8_t kSetDatasize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopsize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kParityOdd = 2;
inline constexpr uint8_t kParityEven = 3;
inline constexpr uint8_t kStopOne = 1;
inline constexpr uint8_t kStopTwo = 2;
inline constexpr uint8_t kControlNoFlow = 1;
inline constexpr uint8_t kControlDtrOn = 8;
inline constexpr uint8_t kControlDtrOff = 9;
inline constexpr uint8_t kControlRtsOn = 11;
inline constexpr uint8_t kControlRtsOff = 12;

// Appends `byte` to `out` as data, doubled when it is IAC.
void AppendData(uint8_t byte, std::vector<uint8_t>& out);
// Appends the SET-CONTROL command `control` (kControlDtrOn, kControlRtsOff, ...) to `out`.
void AppendSetControl(uint8_t control, std::vector<uint8_t>& out);

// One connection's Telnet state on the client's side. It offers BINARY both ways,
// SUPPRESS-GO-AHEAD both ways and COM-PORT-OPTION; once the server takes COM-PORT-OPTION it asks
// for the rate, data bits, parity and stop bits of `line`, no flow control, DTR and RTS off, and
// checks the answers. Anything else the server offers or asks for is refused; NOTIFY messages are
// read and ignored. Feed may be given the stream cut anywhere.
class Session {
 public:
  explicit Session(const pc::LineSettings& line) : line_(line) {}

  // The opening offers, to be sent first.
  void Start(std::vector<uint8_t>& reply);
  // Takes received bytes: the data in them is appended to `data`, what must go back to the
  // server to `reply`.
  void Feed(const uint8_t* bytes, size_t n, std::vector<uint8_t>& data,
            std::vector<uint8_t>& reply);

  // The server refused COM-PORT-OPTION: the line keeps the server's own settings.
  bool Refused() const { return refused_; }
  // The rate, the byte format and the flow control have been answered (DTR and RTS are checked
  // when answered; a device without modem lines does not answer them).
  bool Answered() const;
  // The rate the server answered, 0 before it did.
  unsigned AnsweredBaud() const { return answered_baud_; }
  // The line settings have gone into a reply, and the server has answered at least one of them.
  bool SetupSent() const { return setup_sent_; }
  bool AnySettingAnswered() const {
    return answered_baud_ != 0 || answered_datasize_ >= 0 || answered_parity_ >= 0 ||
           answered_stopsize_ >= 0 || answered_flow_ >= 0 || dtr_answers_.count > 0 ||
           rts_answers_.count > 0;
  }
  // Empty when the line was set as asked; otherwise what went differently, as a phrase (the
  // caller adds the device's name). Before every answer came, says that some are missing.
  std::string Problem() const;

  // The server's answers to the settings of DTR or RTS so far: how many came, and the value the
  // last one gave (kControlDtrOn, kControlRtsOff, ...; 0 before the first).
  struct ControlAnswers {
    uint32_t count = 0;
    uint8_t value = 0;
  };
  ControlAnswers DtrAnswers() const { return dtr_answers_; }
  ControlAnswers RtsAnswers() const { return rts_answers_; }

 private:
  enum class State { kData, kCommand, kOption, kSub, kSubCommand };
  void Option(uint8_t verb, uint8_t option, std::vector<uint8_t>& reply);
  void Subnegotiation(std::vector<uint8_t>& reply);
  void SendLineSetup(std::vector<uint8_t>& reply);

  pc::LineSettings line_;
  State state_ = State::kData;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
  bool sub_overflow_ = false;
  // Per option: enabled on our side / the server's side, and an offer of ours not yet answered.
  bool us_[256] = {};
  bool us_asked_[256] = {};
  bool him_[256] = {};
  bool him_asked_[256] = {};
  bool refused_ = false;
  bool setup_sent_ = false;
  unsigned answered_baud_ = 0;
  int answered_datasize_ = -1;
  int answered_parity_ = -1;
  int answered_stopsize_ = -1;
  int answered_flow_ = -1;
  ControlAnswers dtr_answers_;
  ControlAnswers rts_answers_;
};

}  // namespace net::rfc2217
