// The HEX download: each record's ':' goes out as the record marker, each digit pair as one byte.
#include <cstdint>
#include <cstdio>

#include "pc/pc.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "transfer/pacer.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace transfer {
namespace {

// Sends a HEX file to the board one character at a time. The file is read through once beforehand,
// to total its pacing and let a checker refuse it, before the command that starts the download
// goes out. The sending loop then takes a character, counts it in the tally, asks the pacer what
// to send and how long to wait, and sends. The tally registers itself with the transfers object,
// so counts can be asked for during a run and after it. The stop, tally and cursor helpers do not
// depend on the download loop.
constexpr uint16_t kEscKey = 0x011B;

}  // namespace

// Returns -1 for anything but a hexadecimal digit; callers test for a negative value to skip or
// reject the character.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dry run on its own file handle and pacer, so the caller's file keeps its place. Without a
// checker it returns true even when the open fails, leaving `ahead` as it was.
bool FileAccepted(const Transfers& transfers, const text::FileName& name,
                  const CursorPosition& position, Pacing pacing, PaceTotals& ahead,
                  TransferResult& result) {
  pc::TextFile file;
  const bool opened = file.Open(name.path());
  Pacer pacer(pacing);
  for (int c = opened ? file.Get() : -1; c >= 0; c = file.Get()) {
    ahead.Add(pacer.Next(c));
    if (transfers.Check() != nullptr) transfers.Check()->Take(c);
  }
  if (transfers.Check() == nullptr ||
      transfers.Check()->Passed(opened, result.refusal, sizeof result.refusal)) {
    return true;
  }
  ReturnToCursor(transfers.Screen(), position);
  result.outcome = Outcome::kRefused;
  return false;
}

TransferTally::TransferTally(Transfers& transfers) : transfers_(transfers) {
  transfers_.running_tally_ = this;
}

// The last counts move to the transfers object before the pointer is cleared, so CountsSoFar still
// answers once this tally is gone.
TransferTally::~TransferTally() {
  if (transfers_.running_tally_ != this) return;
  transfers_.ended_counts_ = ended_ ? counts_ : SoFar();
  transfers_.running_tally_ = nullptr;
}

TransferCounts Transfers::CountsSoFar() const {
  return running_tally_ != nullptr ? running_tally_->SoFar() : ended_counts_;
}

TransferCounts TransferTally::SoFar() const {
  if (ended_) return counts_;
  return {out_characters_, out_records_, counts_.acks};
}

void TransferTally::Out(const pc::TextFile& file) {
  // A lost device dropped the byte.
  if (pc::SerialLost() != nullptr) return;
  out_characters_ = file.Position();
  // The records closed by a later ':', and the open one once its checksum is out.
  out_records_ = counts_.records;
  // A record has 10 digits besides its data: length 2, address 4, type 2, checksum 2. With length
  // 01 it counts from digit 12. The test for 8 digits matters because type_ reads 0 until the type
  // has arrived.
  if (open_ && digits_ >= 8 && type_ == 0x00 && digits_ >= 10 + 2 * length_) ++out_records_;
}

// Counts data records only, and only when the next ':' or the end of the file closes them.
void TransferTally::CountWhole() {
  if (open_ && digits_ >= 8 && type_ == 0x00) ++counts_.records;
}

void TransferTally::Character(int c) {
  if (c == ':') {
    CountWhole();
    open_ = true;
    digits_ = 0;
    length_ = 0;
    type_ = 0;
    return;
  }
  const int value = HexValue(c);
  if (!open_ || value < 0) return;
  // Digits 0 and 1 are the length, 6 and 7 the type; line ends and other non-digits do not advance
  // the position.
  if (digits_ < 2) length_ = length_ * 16 + value;
  if (digits_ == 6 || digits_ == 7) type_ = type_ * 16 + value;
  ++digits_;
}

void TransferTally::End(const pc::TextFile& file, bool whole) {
  if (whole) {
    counts_.characters = file.Position();
    CountWhole();
  } else {
    // Stopped: what went out before the stop, not a byte a lost device dropped.
    counts_.characters = out_characters_;
    counts_.records = out_records_;
  }
  ended_ = true;
}

Outcome OutcomeOfStop(StopReason reason) {
  if (reason == StopReason::kEsc) return Outcome::kEsc;
  return reason == StopReason::kLost ? Outcome::kLost : Outcome::kDone;
}

StopReason CheckStop() {
  // Loss is tested first, so Esc is not withdrawn when the device is gone.
  if (pc::SerialLost() != nullptr) return StopReason::kLost;
  return pc::WithdrawKey(kEscKey) ? StopReason::kEsc : StopReason::kNone;
}

// Returns -1 both at the end of the file and on a stop; only `stopped` tells them apart.
int NextCharacter(pc::TextFile& file, Progress& progress, const char* what, StopReason* stopped) {
  // Esc, or a device that went away, ends the transfer between two characters: nothing more of
  // the file is sent.
  if (*stopped = CheckStop(); *stopped != StopReason::kNone) {
    progress.Hold();
    ShowStopped(what, *stopped, file.Position(), file.Length());
    return -1;
  }
  return file.Get();
}

// Needs `size` of at least 1. For 1234567, n is 7 and commas go before digits 1 and 4:
// "1,234,567". A negative count prints as 0.
void FormatCount(long count, char* out, size_t size) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%ld", count < 0 ? 0 : count);
  size_t o = 0;
  for (int i = 0; i < n && o + 1 < size; ++i) {
    if (i > 0 && (n - i) % 3 == 0 && o + 2 < size) out[o++] = ',';
    out[o++] = digits[i];
  }
  out[o] = '\0';
}

void ShowStopped(const char* what, StopReason reason, long sent, long total) {
  char sent_text[32], total_text[32];
  FormatCount(sent, sent_text, sizeof sent_text);
  FormatCount(total, total_text, sizeof total_text);
  if (pc::WhereX() != 1) pc::CPuts("\r\n");
  pc::CPrintf("*** %s stopped%s: %s of %s characters sent ***\r\n", what,
              reason == StopReason::kLost ? ", device lost" : "", sent_text, total_text);
}

// Called by the EEPROM burn too, so it lives with the download.
void ReturnToCursor(const screen::Screen& screen, const CursorPosition& position) {
  pc::GotoXY(position.x, position.y);
  if (screen.Color()) pc::TextColor(screen::kWhite);
}

TransferResult Download(Transfers& transfers, const text::FileName* given_name,
                        uint8_t RecordMarker) {
  serial::Link& link = transfers.Link();
  pc::TextFile file;
  CursorPosition position;
  text::FileName name;
  TransferResult result;
  result.outcome = PromptFileName(transfers.Screen(), "Type filename[.hex] : ", given_name, file,
                                  position, &name);
  if (result.outcome != Outcome::kDone) return result;
  PaceTotals ahead;
  if (!FileAccepted(transfers, name, position, Pacing::kDownload, ahead, result)) return result;
  link.ComPutLine("d\r\n");
  pc::Delay(100);
  Progress progress(transfers, name.shown(), ahead);

  Pacer pacer(Pacing::kDownload, RecordMarker);
  StopReason stopped = StopReason::kNone;
  TransferTally tally(transfers);
  for (;;) {
    const int c = NextCharacter(file, progress, "download", &stopped);
    if (c < 0) break;
    tally.Character(c);
    const Pace pace = pacer.Next(c);
    progress.Took(pace);
    // A negative byte means this character puts nothing on the line.
    if (pace.byte >= 0) link.ComPutByte(static_cast<uint8_t>(pace.byte));
    // Must follow both Character, whose digit count it uses, and the send, so that a loss noticed
    // there leaves the character uncounted.
    tally.Out(file);
    if (pace.record_begins) link.EchoReceived();
    pc::Delay(pace.pause_after_ms);
    link.EchoReceived();
    progress.Update(file);
  }
  progress.Hold();
  tally.End(file, stopped == StopReason::kNone);
  file.Close();
  ReturnToCursor(transfers.Screen(), position);
  result.outcome = OutcomeOfStop(stopped);
  result.counts = tally.Counts();
  return result;
}

}  // namespace transfer
