// Splits terminal input into key events: plain bytes and UTF-8, ESC-prefixed and 8th-bit Alt,
// xterm and Linux console sequences (CSI, CSI n ~, SS3), the kitty keyboard protocol, a lone
// Esc told from the start of a sequence by a timeout, and the terminal's own replies (OSC strings
// among them) dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "terminal/key_event.h"

namespace terminal {

// Where the parser hands each key event, in the order the keys were typed.
class KeyEventSink {
 public:
  virtual void OnKeyEvent(const KeyEvent& event) = 0;

 protected:
  ~KeyEventSink() = default;
};

// The lone-Esc timeout an ESCDELAY value asks for (milliseconds, as ncurses reads it): a plain
// decimal number up to kMaxEscDelayMs; anything else, or no value, gives the default.
inline constexpr uint64_t kMaxEscDelayMs = 10000;
uint64_t EscTimeoutOf(const char* escdelay);

class KeyParser {
 public:
  // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key, unless
  // ESCDELAY says otherwise. Long enough for the rest of a key's bytes to come over a loaded SSH
  // link: one lost TCP segment is sent again after at least 200 ms, plus the round trip.
  static constexpr uint64_t kEscTimeoutMs = 500;
  // How long a sequence that has begun (ESC [ and a parameter byte: no key typed by hand starts
  // so) waits for its final byte. Its bytes can only be a key report or a reply of the terminal
  // split by the link, so waiting longer costs no key and keeps the rest from reading as typing.
  static constexpr uint64_t kSequencePatienceMs = 2000;

  // The lone-Esc timeout in milliseconds (ESCDELAY); sequences that have begun wait at least
  // kSequencePatienceMs whatever it is.
  void SetEscTimeout(uint64_t ms) { esc_timeout_ms_ = ms; }

  // Terminal input read at `now_ms` (a monotonic clock in milliseconds). What was pending from
  // earlier input is settled first if its timeout has run out by then.
  void Feed(const uint8_t* data, size_t n, uint64_t now_ms, KeyEventSink& sink);
  // Settles a pending Esc, sequence or UTF-8 character once its timeout has passed since its last
  // byte. A sequence cut short there is dropped whole; what comes after it is taken as typed.
  void Tick(uint64_t now_ms, KeyEventSink& sink);
  // When Tick would settle what is pending, or 0 when nothing is.
  uint64_t NextDeadline() const;
  // Forgets what is pending, so that no key comes of bytes read before now: a lone Esc, ESC [,
  // ESC O or ESC ] is dropped at once; a sequence that has begun (its bytes can only be a key
  // report or a reply) or a UTF-8 character under way is read to its end and makes no key, so
  // that its rest is not taken as typing.
  void DropPending();

  // Replies to the start-up query (CSI ? u then CSI c): the kitty flags reply and the DA1 reply.
  // These and the terminal's other replies (CSI > ... c, CSI ? ... $ y, size and position reports)
  // are swallowed, never turned into key events.
  bool SawKittyReply() const { return saw_kitty_reply_; }
  bool SawDeviceAttributes() const { return device_attributes_ > 0; }
  // How many DA1 replies came so far: a query sent later is answered once this grows.
  int DeviceAttributesReplies() const { return device_attributes_; }

 private:
  // Longest escape sequence kept; longer ones are swallowed up to their final byte unread.
  static constexpr size_t kMaxSequence = 64;

  // kOsc is an operating system command string (ESC ], up to BEL or ESC \), kOscEsc an Esc
  // inside one.
  enum class State : uint8_t { kGround, kEsc, kCsi, kConsoleFn, kSs3, kOsc, kOscEsc, kUtf8 };

  void Step(uint8_t b);
  void Ground(uint8_t b);
  void KeepSequenceByte(uint8_t b);
  void Settle();
  bool Begun() const;
  uint64_t Timeout() const;
  void BeginSequence(State state);
  void BeginUtf8(uint8_t b, bool alt);
  void DispatchCsi(uint8_t final_byte);
  void DispatchSs3(uint8_t final_byte);
  void EmitByte(uint8_t c, bool alt);
  void EmitChar(uint32_t cp, bool alt);
  void Emit(const KeyEvent& event);

  KeyEventSink* sink_ = nullptr;  // where the input being parsed goes
  uint64_t esc_timeout_ms_ = kEscTimeoutMs;
  State state_ = State::kGround;
  uint64_t last_byte_ms_ = 0;  // when the pending sequence last grew
  std::array<uint8_t, kMaxSequence> seq_{};
  size_t seq_len_ = 0;
  bool seq_overflow_ = false;
  bool osc_begun_ = false;  // an OSC string has a byte after its ESC ]
  bool discard_ = false;    // the sequence under way was read before a DropPending: no key
  std::array<uint8_t, 4> utf8_{};
  uint8_t utf8_len_ = 0;
  uint8_t utf8_need_ = 0;
  bool utf8_alt_ = false;

  bool saw_kitty_reply_ = false;
  int device_attributes_ = 0;
};

}  // namespace terminal
