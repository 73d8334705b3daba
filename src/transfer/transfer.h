// Monitor transfers: the file-name prompt, the HEX download, EEPROM programming, erase and byte
// entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/files.h"
#include "text/file_name.h"
#include "transfer/pacer.h"

namespace transfer {

class Progress;

// Where a command found the cursor in the terminal window (1-based, window-relative).
struct CursorPosition {
  int x = 1;
  int y = 1;
};

// The longest file name the prompt takes (its terminating zero included).
inline constexpr size_t kNameBuffer = text::FileName::kShownSize;

// Asks for a file name (or takes `given_name`), completes it with ".hex" and opens it as text into
// `file`; fills `opened` (when given) with the name of the file opened, in both its forms. Returns
// false, after the not-found dialogue (and with the outcome recorded), when it cannot be opened.
bool PromptFileName(const char* prompt, const text::FileName* given_name, pc::TextFile& file,
                    CursorPosition& position, text::FileName* opened = nullptr);

// Puts the cursor back where the command found it, in white when colours are on.
void ReturnToCursor(const CursorPosition& position);

// Why a running transfer ends before its file does.
enum class StopReason { kNone, kEsc, kLost };

// The HEX download of `given_name` (or of the name asked for when null); what stopped it early.
StopReason Download(const text::FileName* given_name, uint8_t RecordMarker);
// Looked at where a transfer pauses anyway: a serial device that was lost, or an Esc typed
// meanwhile (taken out of the waiting keys; the other keys stay queued for later).
StopReason CheckStop();
// The line in the window saying that the transfer (`what`: "download", "burn") stopped, and how
// many of the file's characters had been sent.
void ShowStopped(const char* what, StopReason reason, long sent, long total);
// The next character of a running transfer (`what` as for ShowStopped), or -1 at the end of the
// file or when the transfer stops (Esc, a lost device: then said in the window, with `*stopped`
// set, and `progress` held).
int NextCharacter(pc::TextFile& file, Progress& progress, const char* what, StopReason* stopped);
// A count with thousands separators: 20000 as "20,000".
void FormatCount(long count, char* out, size_t size);

// What the last download, burn, erase or byte entry came to, for a caller that runs the commands
// without a person at the keyboard (a scripted run): recorded by the command itself.
// kRefused: the file check (SetFileCheck) turned the file down and nothing was sent.
enum class Outcome { kDone, kNotFound, kNameTooLong, kEsc, kLost, kAckMissed, kNoInput, kRefused };
Outcome LastOutcome();
// The outcome of a transfer that ended the way `reason` says.
Outcome OutcomeOfStop(StopReason reason);
void RecordOutcome(Outcome outcome);

// A check of the file a download or burn opened, made before anything goes to the board. It reads
// along in the one pass made over the file ahead of the transfer: each character as TextFile::Get
// gives it, then Passed (`opened`: false when the file could not be opened for that pass); false
// turns the file down. None is set for the interactive program, where the board decides what it
// makes of a file.
class FileCheck {
 public:
  virtual void Take(int c) = 0;
  virtual bool Passed(bool opened) = 0;

 protected:
  ~FileCheck() = default;
};
void SetFileCheck(FileCheck* check);

// What the last download or burn sent: the file's characters taken (carriage returns counted, as
// the progress line counts them), the data records sent whole (from a ':' up to the next ':' or
// the file's end; the records the board counts as loaded), and the acknowledgements awaited.
struct TransferCounts {
  long characters = 0;
  long records = 0;
  long acks = 0;
};
const TransferCounts& LastCounts();
// The record a transfer is in, as far as the counts need it: whether one has begun, its
// hexadecimal digits so far and its type (the seventh and eighth of them).
struct RecordTally {
  bool open = false;
  int digits = 0;
  int type = 0;
};
// The counts as a transfer goes: begun before its prompt, each character taken, each
// acknowledgement wait, and the end with the file (`whole`: nothing stopped it, so its last record
// went out whole).
void BeginCounts();
void CountCharacter(int c, RecordTally& record);
void CountAck();
void EndCounts(const pc::TextFile& file, const RecordTally& record, bool whole);
// The one pass over the file ahead of the transfer: `ahead` gets what its paces by `pacing` add up
// to, and the file check reads along. False, with the outcome recorded and the cursor put back,
// when the check turns the file down.
bool FileAccepted(const text::FileName& name, const CursorPosition& position, Pacing pacing,
                  PaceTotals& ahead);

enum class AckResult { kAcknowledged, kTimedOut, kLost };
AckResult AwaitAck();
// The EEPROM burn of the file asked for, or of `given_name` (asked for when null).
void BurnEEPROM();
void BurnEEPROM(const text::FileName* given_name);
void EraseEEPROM();
void SendByte();
// The value of a hexadecimal digit (either case), or -1 for any other character.
int HexValue(int c);
// The byte entry's conversion (exposed for tests).
bool ParseByteEntry(const char* word, uint8_t* value);

}  // namespace transfer
