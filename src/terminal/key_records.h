// Keys from console input records (virtual-key code, scan code, character, modifier state, down or
// up) as the BIOS key codes the program reads, with the Alt state the records show.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/type_ahead.h"
#include "terminal/key_codes.h"

namespace terminal {

// The modifier-state bits of a console key record (the values of the Windows console's
// dwControlKeyState).
inline constexpr uint32_t kRecordRightAlt = 0x0001;
inline constexpr uint32_t kRecordLeftAlt = 0x0002;
inline constexpr uint32_t kRecordRightCtrl = 0x0004;
inline constexpr uint32_t kRecordLeftCtrl = 0x0008;
inline constexpr uint32_t kRecordShift = 0x0010;
inline constexpr uint32_t kRecordNumLock = 0x0020;
inline constexpr uint32_t kRecordCapsLock = 0x0080;
inline constexpr uint32_t kRecordEnhanced = 0x0100;  // a grey key of the enhanced keyboard

// One key event of the console, as its input record reports it. The state is the modifiers' as
// they are with this event applied.
struct KeyRecord {
  bool key_down = false;
  uint16_t repeat = 1;       // how many times the key went down (auto-repeat), 0 counts as 1
  uint16_t virtual_key = 0;  // 0 when the console does not say (wine's Home and End)
  uint16_t scan = 0;
  char16_t unicode = 0;  // the character typed, a UTF-16 unit; 0 for none
  uint32_t state = 0;    // kRecord* bits
};

// Whether the state shows Alt held as a PC would: Left Alt, or Right Alt without Ctrl (Right Alt
// with Ctrl is AltGr on the keyboards that have it).
bool AltInState(uint32_t state);

// The keys one record types for one press (a repeat count is not applied). Key-up records type
// nothing, except the Alt key's release carrying the character Alt with keypad digits composed.
BiosKeys BiosKeysOfRecord(const KeyRecord& record);

// The keys typed from console records, waiting to be read, and the Alt state.
class RecordKeys {
 public:
  // Takes one key record: its keys, as many times as it repeats, go to the keys typed ahead.
  // False, with nothing taken, when they do not fit in what room is left.
  bool Take(const KeyRecord& record);
  // The console window lost the focus: its Alt key is no longer seen, so Alt counts as released.
  void LostFocus() { alt_ = false; }

  // A key that came by another way than a record; dropped when the type-ahead is full.
  void Push(uint16_t key) {
    if (ahead_.Room() > 0) ahead_.Push(key);
  }
  bool HasKey() const { return !ahead_.Empty(); }
  uint16_t PopKey() { return ahead_.Pop(); }  // only when HasKey()
  bool WithdrawKey(uint16_t key) { return ahead_.Withdraw(key); }
  void ClearKeys() { ahead_.Clear(); }
  size_t Room() const { return ahead_.Room(); }
  bool AltHeld() const { return alt_; }
  // Characters typed that code page 437 cannot show since the last call (no key; the machine
  // rings the bell for them).
  int TakeNoPcForm() {
    const int n = no_pc_form_;
    no_pc_form_ = 0;
    return n;
  }

 private:
  pc::TypeAhead ahead_;
  bool alt_ = false;
  int no_pc_form_ = 0;
};

}  // namespace terminal
