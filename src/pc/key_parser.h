// Splits terminal input into key events: plain bytes and UTF-8, ESC-prefixed and 8th-bit Alt,
// xterm and Linux console sequences (CSI, CSI n ~, SS3), the kitty keyboard protocol, and a lone
// Esc told from the start of a sequence by a timeout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/key_event.h"

namespace pc {

// Where the parser hands each key event, in the order the keys were typed.
class KeyEventSink {
 public:
  virtual void OnKeyEvent(const KeyEvent& event) = 0;

 protected:
  ~KeyEventSink() = default;
};

class KeyParser {
 public:
  // How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
  static constexpr uint64_t kEscTimeoutMs = 50;

  // Terminal input read at `now_ms` (a monotonic clock in milliseconds). What was pending from
  // earlier input is settled first if its timeout has run out by then.
  void Feed(const uint8_t* data, size_t n, uint64_t now_ms, KeyEventSink& sink);
  // Settles a pending Esc, sequence or UTF-8 character once kEscTimeoutMs have passed since its
  // last byte.
  void Tick(uint64_t now_ms, KeyEventSink& sink);
  // When Tick would settle what is pending, or 0 when nothing is.
  uint64_t NextDeadline() const;

  // Replies to the start-up query (CSI ? u then CSI c): the kitty flags reply and the DA1 reply.
  // These are swallowed, never turned into key events.
  bool SawKittyReply() const { return saw_kitty_reply_; }
  bool SawDeviceAttributes() const { return saw_device_attributes_; }

 private:
  // Longest escape sequence kept; longer ones are swallowed up to their final byte unread.
  static constexpr size_t kMaxSequence = 64;

  enum class State : uint8_t { kGround, kEsc, kCsi, kConsoleFn, kSs3, kUtf8 };
  struct Params;

  void Step(uint8_t b);
  void Ground(uint8_t b);
  void KeepSequenceByte(uint8_t b);
  void Settle();
  void BeginSequence(State state);
  void BeginUtf8(uint8_t b, bool alt);
  void DispatchCsi(uint8_t final_byte);
  void DispatchSs3(uint8_t final_byte);
  void KittyKey(const Params& params);
  void EmitByte(uint8_t c, bool alt);
  void EmitChar(uint32_t cp, bool alt);
  void Emit(const KeyEvent& event);

  KeyEventSink* sink_ = nullptr;  // where the input being parsed goes
  State state_ = State::kGround;
  uint64_t last_byte_ms_ = 0;  // when the pending sequence last grew
  std::array<uint8_t, kMaxSequence> seq_{};
  size_t seq_len_ = 0;
  bool seq_overflow_ = false;
  std::array<uint8_t, 4> utf8_{};
  uint8_t utf8_len_ = 0;
  uint8_t utf8_need_ = 0;
  bool utf8_alt_ = false;

  bool saw_kitty_reply_ = false;
  bool saw_device_attributes_ = false;
};

}  // namespace pc
