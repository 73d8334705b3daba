// EEPROM programming with an acknowledgement after every byte, the erase, and single-byte entry.
#include <cstdint>

#include "pc/pc.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "transfer/pacer.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace transfer {
namespace {

constexpr uint8_t kAck = '+';
constexpr int kAckPolls = 500;
constexpr int kEsc = 27;
constexpr char kHandshakeFailed[] =
    "\r\n Handshake failed... Press ESC to terminate or any other key to continue\r\n";
constexpr char kEraseQuestion[] =
    "\r\n\r\nAre you sure you want to erase the EEPROM ? (Y/N)\r\n\r\n";
constexpr char kBytePrompt[] = "Byte in HEX : ";
constexpr size_t kEntryBuffer = 256;

}  // namespace

AckResult AwaitAck(serial::Link& link) {
  // At most 500 waits of 1 ms that brought nothing; a wait ends early when a byte arrives, so the
  // acknowledgement is taken as soon as it is there, and a wait cut short does not count.
  int empty_polls = 0;
  while (empty_polls < kAckPolls) {
    if (link.ComDataReady()) {
      const uint8_t byte = link.ComGetByte();
      if (byte == kAck) return AckResult::kAcknowledged;
      pc::PutCh(byte);
    } else if (pc::SerialLost() != nullptr) {
      return AckResult::kLost;
    } else if (!pc::DelayUntil(1, [&link] { return link.ByteOrLoss(); })) {
      ++empty_polls;
    }
  }
  return AckResult::kTimedOut;
}

TransferResult BurnEEPROM(Transfers& transfers) {
  return BurnEEPROM(transfers, nullptr);
}

TransferResult BurnEEPROM(Transfers& transfers, const text::FileName* given_name) {
  serial::Link& link = transfers.Link();
  pc::TextFile file;
  CursorPosition position;
  text::FileName name;
  TransferResult result;
  result.outcome = PromptFileName(transfers.Screen(), "Type EEPROM filename[.hex] : ", given_name,
                                  file, position, &name);
  if (result.outcome != Outcome::kDone) return result;
  PaceTotals ahead;
  if (!FileAccepted(transfers, name, position, Pacing::kBurn, ahead, result)) return result;
  link.ComPutLine("e\r\n");
  pc::Delay(10);
  link.EchoReceived();
  Progress progress(transfers, name.shown(), ahead);

  Pacer pacer(Pacing::kBurn);
  StopReason stopped = StopReason::kNone;
  bool ack_missed = false;
  TransferTally tally(transfers);
  for (;;) {
    const int c = NextCharacter(file, progress, "burn", &stopped);
    if (c < 0) break;
    tally.Character(c);
    const Pace pace = pacer.Next(c);
    progress.Took(pace);
    if (pace.pause_before_ms > 0) {
      pc::Delay(pace.pause_before_ms);
      link.EchoReceived();
    }
    if (pace.record_begins) pc::CPuts("\n\r(:)");
    link.ComPutByte(static_cast<uint8_t>(pace.byte));
    tally.Out(file);
    if (!pace.await_ack) {
      pc::Delay(pace.pause_after_ms);
      progress.Update(file);
      continue;
    }
    // A device lost during the wait ends the burn at the top of the loop.
    progress.AckBegins();
    tally.Ack();
    const AckResult ack = AwaitAck(link);
    progress.AckEnds();
    if (ack == AckResult::kTimedOut) {
      // The question stands alone: the progress line goes while the user answers.
      progress.Hold();
      pc::CPuts(kHandshakeFailed);
      screen::FlushKeys();
      if ((pc::ReadKey() & 0xFF) == kEsc) {
        ack_missed = true;
        break;
      }
      progress.Resume();
    }
    progress.Update(file);
  }
  progress.Hold();
  tally.End(file, stopped == StopReason::kNone && !ack_missed);
  file.Close();
  ReturnToCursor(transfers.Screen(), position);
  result.outcome = ack_missed ? Outcome::kAckMissed : OutcomeOfStop(stopped);
  result.counts = tally.Counts();
  return result;
}

TransferResult EraseEEPROM(serial::Link& link) {
  pc::CPuts(kEraseQuestion);
  pc::DropPendingInput();
  char answer[kEntryBuffer];
  TransferResult result;
  if (pc::ReadLine(answer, sizeof answer) == pc::InputResult::kEnd) {
    result.outcome = Outcome::kNoInput;
    return result;
  }
  if (answer[0] == 'y' || answer[0] == 'Y') {
    link.ComPutLine("@\r");
    link.ComPutByte(0x01);
  }
  return result;
}

// A byte typed in hexadecimal: optional sign, optional 0x or 0X, digits in either case; the prefix
// alone is 0. True with the value when the whole word is a number from 0 to 255 without a minus.
bool ParseByteEntry(const char* word, uint8_t* value) {
  const char* p = word;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const bool prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  if (prefix) p += 2;
  uint64_t number = 0;
  bool digits = false;
  for (;; ++p) {
    int d;
    if (*p >= '0' && *p <= '9') {
      d = *p - '0';
    } else if (*p >= 'a' && *p <= 'f') {
      d = *p - 'a' + 10;
    } else if (*p >= 'A' && *p <= 'F') {
      d = *p - 'A' + 10;
    } else {
      break;
    }
    digits = true;
    // Past 32 bits the number is out of range; it never wraps to a small value.
    if (number <= 0xFFFFFFFFu) number = number * 16 + static_cast<unsigned>(d);
  }
  if ((!digits && !prefix) || *p != '\0' || negative || number > 0xFF) return false;
  *value = static_cast<uint8_t>(number);
  return true;
}

TransferResult SendByte(serial::Link& link) {
  // A word left over from an earlier entry's line is not sent unasked; the words of one line
  // typed at this prompt are taken in turn while it repeats.
  pc::DropPendingInput();
  if (pc::WhereX() != 1) pc::CPuts("\n\r");
  const int x = pc::WhereX();
  const int y = pc::WhereY();
  for (;;) {
    pc::GotoXY(x, y);
    pc::CPuts(kBytePrompt);
    pc::ClrEol();
    char entry[kEntryBuffer];
    bool too_long = false;
    // At the end of standard input no byte can ever come: the command ends without sending.
    if (pc::ReadWord(entry, sizeof entry, &too_long) == pc::InputResult::kEnd) {
      TransferResult result;
      result.outcome = Outcome::kNoInput;
      return result;
    }
    uint8_t value;
    if (!too_long && ParseByteEntry(entry, &value)) {
      link.ComPutByte(value);
      pc::Delay(10);
      return TransferResult{};
    }
    pc::PutCh(0x07);
  }
}

}  // namespace transfer
