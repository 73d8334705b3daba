// Monitor transfers: the file-name prompt, the HEX download, EEPROM programming, erase and byte
// entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "pc/files.h"
#include "screen/screen.h"
#include "serial/serial.h"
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

// What a download, burn, erase or byte entry came to.
// kRefused: the file check (SetFileCheck) turned the file down and nothing was sent.
enum class Outcome { kDone, kNotFound, kNameTooLong, kEsc, kLost, kAckMissed, kNoInput, kRefused };

// Asks for a file name on `screen`'s prompt line (or takes `given_name`), completes it with ".hex"
// and opens it as text into `file`; fills `opened` (when given) with the name of the file opened,
// in both its forms. Returns kDone when it was opened, else kNotFound or kNameTooLong after the
// not-found dialogue.
Outcome PromptFileName(const screen::Screen& screen, const char* prompt,
                       const text::FileName* given_name, pc::TextFile& file,
                       CursorPosition& position, text::FileName* opened = nullptr);

// Puts the cursor back where the command found it, in white when `screen` has colours.
void ReturnToCursor(const screen::Screen& screen, const CursorPosition& position);

// Why a running transfer ends before its file does.
enum class StopReason { kNone, kEsc, kLost };

// What a download or burn sent: the file's characters taken (carriage returns counted, as
// the progress line counts them), the data records sent whole (from a ':' up to the next ':' or
// the file's end; the records the board counts as loaded), and the acknowledgements awaited.
struct TransferCounts {
  long characters = 0;
  long records = 0;
  long acks = 0;
};

// What a download, burn, erase or byte entry came to, handed back to whoever started it: the key
// table lets it be (the window has said it all), a scripted run reports it.
struct TransferResult {
  Outcome outcome = Outcome::kDone;
  TransferCounts counts;   // what a download or burn sent
  char refusal[160] = {};  // kRefused: why the file check turned the file down
  // True when Esc or a lost device stopped a running transfer before its file's end.
  bool Stopped() const { return outcome == Outcome::kEsc || outcome == Outcome::kLost; }
};

class FileCheck;
class TransferTally;

// Hears every progress line as it is shown, and "" when the line is taken away: a scripted run
// shows the same figures on standard error, its line saying `stop` for how it is stopped there.
// Empty for none.
inline constexpr char kEscStops[] = "Esc stops";
using ProgressListener = std::function<void(const char* line)>;

// What the transfer commands work with: the link they send over, the screen they prompt and show
// their progress on, what a scripted run hooks into them (the file check, the progress listener),
// and the counts of the transfer under way.
class Transfers {
 public:
  Transfers(serial::Link& link, screen::Screen& screen) : link_(link), screen_(screen) {}
  Transfers(const Transfers&) = delete;
  Transfers& operator=(const Transfers&) = delete;

  serial::Link& Link() { return link_; }
  screen::Screen& Screen() { return screen_; }
  const screen::Screen& Screen() const { return screen_; }
  // The check of each file before it goes out; null for none.
  void SetFileCheck(FileCheck* check) { check_ = check; }
  FileCheck* Check() const { return check_; }
  void SetProgressListener(ProgressListener listener, const char* stop = kEscStops) {
    listener_ = std::move(listener);
    listener_stop_ = stop;
  }
  const ProgressListener& Listener() const { return listener_; }
  const char* ListenerStop() const { return listener_stop_; }
  // What the download or burn under way has sent so far, or once it ended what it sent, the
  // latest since ForgetCounts (all zero when none ran since): for a step that a signal ends while
  // it waits somewhere inside its transfer.
  TransferCounts CountsSoFar() const;
  void ForgetCounts() { ended_counts_ = TransferCounts{}; }

 private:
  friend class TransferTally;

  serial::Link& link_;
  screen::Screen& screen_;
  FileCheck* check_ = nullptr;
  ProgressListener listener_;
  const char* listener_stop_ = kEscStops;
  const TransferTally* running_tally_ = nullptr;
  TransferCounts ended_counts_;
};

// The HEX download of `given_name` (or of the name asked for when null).
// The record markers: '=' for a download asked for at the keyboard (the monitor's load command),
// ':' for the resident monitor loaded into the minimal monitor, which takes plain Intel HEX marks.
constexpr uint8_t kKeyboardRecordMarker = '=';
constexpr uint8_t kMonitorImageRecordMarker = ':';
TransferResult Download(Transfers& transfers, const text::FileName* given_name,
                        uint8_t RecordMarker);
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

// The outcome of a transfer that ended the way `reason` says.
Outcome OutcomeOfStop(StopReason reason);

// A check of the file a download or burn opened, made before anything goes to the board. It reads
// along in the one pass made over the file ahead of the transfer: each character as TextFile::Get
// gives it, then Passed (`opened`: false when the file could not be opened for that pass); false,
// with the reason in `why`, turns the file down. None is set for the interactive program, where
// the board decides what it makes of a file.
class FileCheck {
 public:
  virtual void Take(int c) = 0;
  virtual bool Passed(bool opened, char* why, size_t why_size) = 0;

 protected:
  ~FileCheck() = default;
};

// The counts of one transfer as it goes: each character taken, each one that went out
// (`file` read up to it), each acknowledgement wait, and the end with the file (`whole`: nothing
// stopped it, so its last record went out whole). One tally at a time is the transfer under way.
class TransferTally {
 public:
  explicit TransferTally(Transfers& transfers);
  ~TransferTally();
  TransferTally(const TransferTally&) = delete;
  TransferTally& operator=(const TransferTally&) = delete;

  void Character(int c);
  void Out(const pc::TextFile& file);
  void Ack() { ++counts_.acks; }
  void End(const pc::TextFile& file, bool whole);
  const TransferCounts& Counts() const { return counts_; }
  // What went out so far: the characters up to the last one out, the records whose last digit
  // is out, the acknowledgements awaited (the one awaited now included).
  TransferCounts SoFar() const;

 private:
  void CountWhole();

  Transfers& transfers_;
  TransferCounts counts_;
  long out_characters_ = 0;
  long out_records_ = 0;
  bool ended_ = false;
  // The record the transfer is in: whether one has begun, its hexadecimal digits so far, its
  // byte count (the first two) and its type (the seventh and eighth of them).
  bool open_ = false;
  int digits_ = 0;
  int length_ = 0;
  int type_ = 0;
};

// The one pass over the file ahead of the transfer: `ahead` gets what its paces by `pacing` add up
// to, and the file check reads along. False, with the refusal in `result` and the cursor put back,
// when the check turns the file down.
bool FileAccepted(const Transfers& transfers, const text::FileName& name,
                  const CursorPosition& position, Pacing pacing, PaceTotals& ahead,
                  TransferResult& result);

enum class AckResult { kAcknowledged, kTimedOut, kLost };
AckResult AwaitAck(serial::Link& link);
// The EEPROM burn of the file asked for, or of `given_name` (asked for when null).
TransferResult BurnEEPROM(Transfers& transfers);
TransferResult BurnEEPROM(Transfers& transfers, const text::FileName* given_name);
TransferResult EraseEEPROM(serial::Link& link);
TransferResult SendByte(serial::Link& link);
// The value of a hexadecimal digit (either case), or -1 for any other character.
int HexValue(int c);
// The byte entry's conversion: a hexadecimal byte as typed at the prompt.
bool ParseByteEntry(const char* word, uint8_t* value);

}  // namespace transfer
