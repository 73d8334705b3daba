// Turns the bytes a terminal sends for keystrokes into PC BIOS key codes (scan code in the high
// byte, character in the low byte) and keeps the Alt state where the terminal reports it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

class KeyDecoder {
 public:
  // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
  static constexpr uint64_t kEscTimeoutMs = 50;
  // How long the Alt state is reported after an Alt chord on a terminal that cannot report Alt on
  // its own, so that the Alt legend can be seen.
  static constexpr uint64_t kAltHintMs = 1500;

  // Terminal input read at `now_ms` (a monotonic clock in milliseconds).
  void Feed(const uint8_t* data, size_t n, uint64_t now_ms);
  // Settles what waits on time: a lone Esc after kEscTimeoutMs, the end of the Alt hint.
  void Tick(uint64_t now_ms);
  // The next time at which Tick would change something, or 0 when nothing waits on time.
  uint64_t NextDeadline() const;

  bool HasKey() const;
  // How many more keys the queue can take before it drops the newest.
  size_t Room() const;
  uint16_t PeekKey() const;  // only when HasKey()
  uint16_t PopKey();         // only when HasKey()
  void ClearKeys();

  // True while an Alt key is held as far as the terminal says: the kitty keyboard protocol's Alt
  // press and release events, or the Alt hint after a chord.
  bool AltHeld(uint64_t now_ms) const;

  // Replies to the start-up query (CSI ? u then CSI c): the kitty flags reply and the DA1 reply.
  // These are swallowed, never turned into keys.
  bool SawKittyReply() const;
  bool SawDeviceAttributes() const;
  // Set once the kitty flags have been pushed, so that CSI ... u events are expected.
  void SetKittyMode(bool on);

 private:
  // Longest escape sequence kept; longer ones are swallowed up to their final byte unread.
  static constexpr size_t kMaxSequence = 64;
  // Keys waiting to be read, like the BIOS type-ahead buffer: when full, the newest is dropped.
  static constexpr size_t kQueueSize = 64;

  enum class State : uint8_t { kGround, kEsc, kCsi, kConsoleFn, kSs3, kUtf8 };
  enum class Control : uint8_t { kEsc, kEnter, kTab, kBackspace };
  enum class Action : uint8_t { kNone, kFunction, kNav, kControl, kKeypad };
  struct KeyAction {
    Action action = Action::kNone;
    int index = 0;       // function key number, Nav, Control or keypad character
    int extra_mods = 0;  // modifiers implied by the key itself (the console's shifted keys)
  };
  struct Params;
  static KeyAction LetterKey(uint8_t final_byte);
  static KeyAction TildeKey(int n);

  void Step(uint8_t b);
  void Ground(uint8_t b);
  void KeepSequenceByte(uint8_t b);
  void Settle();
  void BeginSequence(State state);
  void BeginUtf8(uint8_t b, bool alt);
  void DispatchCsi(uint8_t final_byte);
  void DispatchSs3(uint8_t final_byte);
  void KittyKey(const Params& params);
  void KittyTextKey(const Params& params, int code, int mods);
  void Perform(const KeyAction& key, int mods);
  bool Pressed(int event, int mods);
  void AsciiKey(uint8_t c, bool alt);
  void CodePointKey(uint32_t cp, bool alt);
  void FunctionKey(int n, int mods);
  void NavKey(int nav, int mods);
  void ControlKey(Control key, int mods);
  void KeypadKey(int index, int mods);
  void NoteAltChord();
  void Push(uint16_t key);

  State state_ = State::kGround;
  uint64_t now_ms_ = 0;        // the time of the input being decoded
  uint64_t last_byte_ms_ = 0;  // when the pending sequence last grew
  std::array<uint8_t, kMaxSequence> seq_{};
  size_t seq_len_ = 0;
  bool seq_overflow_ = false;
  std::array<uint8_t, 4> utf8_{};
  uint8_t utf8_len_ = 0;
  uint8_t utf8_need_ = 0;
  bool utf8_alt_ = false;

  std::array<uint16_t, kQueueSize> queue_{};
  size_t queue_head_ = 0;
  size_t queue_count_ = 0;

  bool kitty_mode_ = false;
  uint8_t kitty_alt_ = 0;    // one bit per Alt key the kitty protocol reports as down
  uint64_t hint_until_ = 0;  // end of the Alt hint, 0 when none
  bool saw_kitty_reply_ = false;
  bool saw_device_attributes_ = false;
};

}  // namespace pc
