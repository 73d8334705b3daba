// The simulated board's EEPROM burn under Wardenflow: HEX text taken a character at a time, a '+'
// after the ':' and after every second character behind it, the records written into the EEPROM.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board.h"

namespace sim {
namespace {

constexpr char kBurnRecordBad[] = "\r\nbad record\r\n";
constexpr char kBurnAborted[] = "\r\nburn aborted\r\n";
constexpr uint8_t kEscape = 0x1B;
constexpr char kAckNoise = '~';

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(uint8_t c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

void Board::Acknowledge() {
  ++acks_;
  if (acks_ == switches_.withhold_ack) return;
  uint64_t delay = switches_.reply_delay_ms;
  if (acks_ == switches_.late_ack) delay = std::max(delay, switches_.late_ack_ms);
  Send(switches_.ack_noise ? std::string{kAckNoise, '+'} : std::string("+"), now_ms_ + delay);
}

void Board::ReceiveBurn(uint8_t byte) {
  if (byte == kEscape) {
    Reply(std::string(kBurnAborted) + Prompt());
    mode_ = Mode::kIdle;
    return;
  }
  if (byte == ':') {
    if (burn_record_open_) Reply(kBurnRecordBad);  // the record before it never completed
    burn_count_ = 0;
    burn_digits_.clear();
    burn_record_open_ = true;
    burn_record_bad_ = false;
    burn_finished_ = false;
    Acknowledge();
    return;
  }
  if (burn_count_ < 0) return;  // nothing is acknowledged before the first record
  ++burn_count_;
  bool complete = false;
  bool broken = false;
  if (burn_record_open_) {
    if (IsHexDigit(byte)) {
      burn_digits_ += static_cast<char>(byte);
      complete = burn_digits_.size() >= 2 &&
                 burn_digits_.size() ==
                     2u * (5 + (HexValue(burn_digits_[0]) << 4 | HexValue(burn_digits_[1])));
    } else if (byte == 0x0A) {
      broken = true;
    } else {
      burn_record_bad_ = true;
    }
  }
  // The program waits after the ':' and after every second character behind it.
  if (burn_count_ % 2 == 0) Acknowledge();
  if (complete) {
    burn_record_open_ = false;
    FinishBurnRecord();
  } else if (broken) {
    burn_record_open_ = false;
    Reply(kBurnRecordBad);
  }
  if (burn_finished_ && (byte == 0x0A || byte == 0x0D) && !complete) {
    Reply(Prompt());
    mode_ = Mode::kIdle;
  }
}

void Board::FinishBurnRecord() {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < burn_digits_.size(); i += 2) {
    bytes.push_back(
        static_cast<uint8_t>(HexValue(burn_digits_[i]) << 4 | HexValue(burn_digits_[i + 1])));
  }
  uint8_t sum = 0;
  for (uint8_t byte : bytes) sum = static_cast<uint8_t>(sum + byte);
  const size_t n = bytes[0];
  const uint16_t offset = static_cast<uint16_t>((bytes[1] << 8) | bytes[2]);
  const uint8_t type = bytes[3];
  const uint8_t* data = bytes.data() + 4;
  if (burn_record_bad_ || sum != 0) {
    Reply(kBurnRecordBad);
    return;
  }
  switch (type) {
    case 0x00:
      // The EEPROM decodes sixteen address lines: only the low 16 bits of an address count.
      for (size_t i = 0; i < n; ++i) {
        eeprom_[(record_base_ + ((offset + i) & 0xFFFF)) & 0xFFFF] = data[i];
      }
      ++records_taken_;
      break;
    case 0x01: {
      char done[64];
      std::snprintf(done, sizeof done, "\r\nburn done: %lu records\r\n",
                    static_cast<unsigned long>(records_taken_));
      Reply(done);
      burn_finished_ = true;
      break;
    }
    case 0x02:
    case 0x04:
      if (n == 2) {
        const uint32_t value = (data[0] << 8) | data[1];
        record_base_ = type == 0x02 ? value << 4 : value << 16;
      } else {
        Reply(kBurnRecordBad);
      }
      break;
    case 0x03:
    case 0x05:
      break;
    default:
      Reply(kBurnRecordBad);
      break;
  }
}

}  // namespace sim
