// Turns the bytes a terminal sends for keystrokes into PC BIOS key codes (scan code in the high
// byte, character in the low byte) and keeps the Alt state where the terminal reports it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "terminal/key_event.h"
#include "terminal/key_parser.h"

namespace terminal {

// The key parser and the BIOS key mapping put together, with the keys waiting to be read and the
// Alt state.
class KeyDecoder : private KeyEventSink {
 public:
  // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key, unless
  // SetEscTimeout says otherwise; a sequence that has begun waits kSequencePatienceMs.
  static constexpr uint64_t kEscTimeoutMs = KeyParser::kEscTimeoutMs;
  static constexpr uint64_t kSequencePatienceMs = KeyParser::kSequencePatienceMs;
  void SetEscTimeout(uint64_t ms) { parser_.SetEscTimeout(ms); }
  // How long the Alt state is reported after an Alt chord on a terminal that cannot report Alt on
  // its own, so that whoever looks at the Alt state now and then still sees it.
  static constexpr uint64_t kAltHintMs = 1500;

  // Terminal input read at `now_ms` (a monotonic clock in milliseconds).
  void Feed(const uint8_t* data, size_t n, uint64_t now_ms);
  // Settles what waits on time: a lone Esc after its timeout, the end of the Alt hint.
  void Tick(uint64_t now_ms);
  // The next time at which Tick would change something, or 0 when nothing waits on time.
  uint64_t NextDeadline() const;

  bool HasKey() const;
  // How many characters without a PC form (no code page 437 character: €, emoji) were typed since
  // the last call; they make no key, and the machine rings the bell for them.
  int TakeNoPcForm();
  // How many more keys the queue can take before it drops the newest.
  size_t Room() const;
  uint16_t PeekKey() const;  // only when HasKey()
  uint16_t PopKey();         // only when HasKey()
  // Takes the first waiting `key` out of the queue, the others keeping their order; true when
  // one was there.
  bool WithdrawKey(uint16_t key);
  void ClearKeys();
  // Drops the waiting keys and what is read but not yet decided (a lone Esc in its timeout, a
  // sequence under way): only keys typed from now on count.
  void FlushKeys();

  // True while an Alt key is held as far as the terminal says: the kitty keyboard protocol's Alt
  // press and release events, or the Alt hint after a chord.
  bool AltHeld(uint64_t now_ms) const;

  // Replies to the start-up query (CSI ? u then CSI c): the kitty flags reply and the DA1 reply.
  // These are swallowed, never turned into keys.
  bool SawKittyReply() const;
  bool SawDeviceAttributes() const;
  int DeviceAttributesReplies() const { return parser_.DeviceAttributesReplies(); }
  // Set once the kitty flags have been pushed, so that CSI ... u events are expected.
  void SetKittyMode(bool on);

 private:
  // Keys waiting to be read, like the BIOS type-ahead buffer: when full, the newest is dropped.
  static constexpr size_t kQueueSize = 64;

  void OnKeyEvent(const KeyEvent& event) override;
  void NoteAltChord();
  void Push(uint16_t key);

  KeyParser parser_;
  uint64_t now_ms_ = 0;  // the time of the input being decoded

  std::array<uint16_t, kQueueSize> queue_{};
  size_t queue_head_ = 0;
  size_t queue_count_ = 0;

  bool kitty_mode_ = false;
  uint8_t kitty_alt_ = 0;    // one bit per Alt key the kitty protocol reports as down
  uint64_t hint_until_ = 0;  // end of the Alt hint, 0 when none
  int no_pc_form_ = 0;
};

}  // namespace terminal
