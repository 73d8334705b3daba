// Terminal input to key events: the state machine over escape sequences, UTF-8 and the terminal's
// replies, with a lone Esc and a sequence cut short settled by their timeouts. What a complete CSI
// or SS3 sequence means as a key is read in key_sequence.cpp and key_kitty.cpp.
#include "terminal/key_parser.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "terminal/key_sequence.h"

namespace terminal {
namespace {

constexpr uint8_t kEscByte = 0x1B;

using Kind = KeyEvent::Kind;
using Phase = KeyEvent::Phase;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

uint64_t EscTimeoutOf(const char* escdelay) {
  if (escdelay == nullptr || *escdelay == '\0') return KeyParser::kEscTimeoutMs;
  uint64_t ms = 0;
  for (const char* p = escdelay; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return KeyParser::kEscTimeoutMs;
    ms = ms * 10 + static_cast<uint64_t>(*p - '0');
    if (ms > kMaxEscDelayMs) return KeyParser::kEscTimeoutMs;
  }
  return ms;
}

void KeyParser::Feed(const uint8_t* data, size_t n, uint64_t now_ms, KeyEventSink& sink) {
  Tick(now_ms, sink);
  if (data == nullptr) return;
  sink_ = &sink;
  for (size_t i = 0; i < n; ++i) Step(data[i]);
  sink_ = nullptr;
  if (state_ != State::kGround) last_byte_ms_ = now_ms;
}

void KeyParser::Tick(uint64_t now_ms, KeyEventSink& sink) {
  if (state_ == State::kGround || now_ms < SaturatingAdd(last_byte_ms_, Timeout())) return;
  sink_ = &sink;
  Settle();
  discard_ = false;
  sink_ = nullptr;
}

uint64_t KeyParser::NextDeadline() const {
  return state_ != State::kGround ? SaturatingAdd(last_byte_ms_, Timeout()) : 0;
}

void KeyParser::DropPending() {
  if (Begun() || state_ == State::kUtf8) {
    discard_ = true;
    return;
  }
  state_ = State::kGround;
  seq_len_ = 0;
  seq_overflow_ = false;
  utf8_len_ = 0;
}

// A sequence with bytes after its introducer: no key typed by hand starts so, so it can only be
// a key report or a reply of the terminal that the link split.
bool KeyParser::Begun() const {
  switch (state_) {
    case State::kConsoleFn:
    case State::kOscEsc:
      return true;
    case State::kCsi:
    case State::kSs3:
      return seq_len_ > 0 || seq_overflow_;
    case State::kOsc:
      return osc_begun_;
    default:
      return false;
  }
}

// A lone Esc, ESC [, ESC O or ESC ] with nothing after it and the first bytes of a UTF-8
// character may be keys of their own (Esc, Alt+[, Alt+Shift+O, Alt+], 8th-bit Alt): they wait the
// Esc timeout. What can only be part of a sequence waits longer.
uint64_t KeyParser::Timeout() const {
  return Begun() ? std::max(esc_timeout_ms_, kSequencePatienceMs) : esc_timeout_ms_;
}

void KeyParser::Step(uint8_t b) {
  switch (state_) {
    case State::kGround:
      Ground(b);
      return;
    case State::kEsc:
      if (b == '[') {
        BeginSequence(State::kCsi);
      } else if (b == 'O') {
        BeginSequence(State::kSs3);
      } else if (b == ']') {
        BeginSequence(State::kOsc);
      } else if (b == kEscByte) {
        EmitByte(kEscByte, false);  // the first Esc is the key; the second may start a sequence
      } else {
        state_ = State::kGround;
        if (b < 0x80) {
          EmitByte(b, true);
        } else {
          BeginUtf8(b, true);
        }
      }
      return;
    case State::kCsi:
      if (seq_len_ == 0 && !seq_overflow_ && b == '[') {
        state_ = State::kConsoleFn;
        return;
      }
      if (b >= 0x20 && b <= 0x3F) {
        KeepSequenceByte(b);
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        if (!seq_overflow_) DispatchCsi(b);
        return;
      }
      break;
    case State::kConsoleFn:
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        if (b >= 'A' && b <= 'E')
          Emit(key_sequence::EventOf(key_sequence::Function(b - 'A' + 1), 0, Phase::kPressed));
        return;
      }
      break;
    case State::kSs3:
      if (b >= 0x30 && b <= 0x3F) {
        KeepSequenceByte(b);
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        if (!seq_overflow_) DispatchSs3(b);
        return;
      }
      break;
    case State::kOsc:
      // The terminal's own strings have text and end with BEL or ESC \; other controls cannot be
      // in one, and nothing but text can follow its ESC ], so they show that the ESC ] was typed
      // (Alt+]) and what follows it too.
      if (b >= 0x20) {
        osc_begun_ = true;
        return;
      }
      if (osc_begun_ && b == 0x07) {
        state_ = State::kGround;
        return;
      }
      if (osc_begun_ && b == kEscByte) {
        state_ = State::kOscEsc;
        return;
      }
      break;
    case State::kOscEsc:
      if (b == '\\') {
        state_ = State::kGround;
        return;
      }
      // An Esc that is no string terminator ends the string and begins what comes next.
      state_ = State::kEsc;
      discard_ = false;
      Step(b);
      return;
    case State::kUtf8: {
      uint8_t lo = 0x80, hi = 0xBF;
      if (utf8_len_ == 1) {
        // Second bytes that would make an overlong form, a surrogate or a code point past U+10FFFF.
        switch (utf8_[0]) {
          case 0xE0:
            lo = 0xA0;
            break;
          case 0xED:
            hi = 0x9F;
            break;
          case 0xF0:
            lo = 0x90;
            break;
          case 0xF4:
            hi = 0x8F;
            break;
          default:
            break;
        }
      }
      if (b >= lo && b <= hi) {
        utf8_[utf8_len_++] = b;
        if (utf8_len_ == utf8_need_ + 1) {
          state_ = State::kGround;
          uint32_t cp = utf8_[0] & (0x3F >> utf8_need_);
          for (int i = 1; i < utf8_len_; ++i) cp = cp << 6 | (utf8_[i] & 0x3F);
          EmitChar(cp, utf8_alt_);
        }
        return;
      }
      break;
    }
  }
  // The byte cannot continue what was pending: settle that as if the input had paused there, then
  // take the byte on its own, so that nothing typed after a broken sequence is lost.
  Settle();
  Ground(b);
}

// A parameter byte of the sequence under way; past kMaxSequence it is dropped and the whole
// sequence with it, when its final byte comes.
void KeyParser::KeepSequenceByte(uint8_t b) {
  if (seq_len_ < kMaxSequence) {
    seq_[seq_len_++] = b;
  } else {
    seq_overflow_ = true;
  }
}

void KeyParser::Ground(uint8_t b) {
  discard_ = false;  // what was read before a DropPending has ended
  if (b == kEscByte) {
    state_ = State::kEsc;
  } else if (b < 0x80) {
    EmitByte(b, false);
  } else {
    BeginUtf8(b, false);
  }
}

void KeyParser::Settle() {
  const State state = state_;
  state_ = State::kGround;
  switch (state) {
    case State::kEsc:
      EmitByte(kEscByte, false);
      break;
    case State::kCsi:
      // ESC [ and ESC O with nothing after them were Alt+[ and Alt+Shift+O.
      if (seq_len_ == 0 && !seq_overflow_) EmitByte('[', true);
      break;
    case State::kSs3:
      if (seq_len_ == 0 && !seq_overflow_) EmitByte('O', true);
      break;
    case State::kOsc:
      if (!osc_begun_) EmitByte(']', true);
      break;
    case State::kUtf8:
      // Not UTF-8 after all: each byte is a key typed with Alt setting the 8th bit.
      for (int i = 0; i < utf8_len_; ++i) EmitByte(utf8_[i] & 0x7F, true);
      break;
    default:
      break;  // a sequence cut short is dropped whole
  }
}

void KeyParser::BeginSequence(State state) {
  state_ = state;
  seq_len_ = 0;
  seq_overflow_ = false;
  osc_begun_ = false;
}

void KeyParser::BeginUtf8(uint8_t b, bool alt) {
  uint8_t need = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
  }
  if (need == 0) {
    EmitByte(b & 0x7F, true);  // never starts UTF-8: 8th-bit Alt
    return;
  }
  state_ = State::kUtf8;
  utf8_[0] = b;
  utf8_len_ = 1;
  utf8_need_ = need;
  utf8_alt_ = alt;
}

void KeyParser::DispatchCsi(uint8_t final_byte) {
  if (seq_len_ > 0 && seq_[0] >= '<' && seq_[0] <= '?') {
    // Replies from the terminal, never keys.
    if (seq_[0] == '?' && final_byte == 'u') saw_kitty_reply_ = true;
    if (seq_[0] == '?' && final_byte == 'c') ++device_attributes_;
    return;
  }
  if (const std::optional<KeyEvent> key = key_sequence::CsiKey(seq_.data(), seq_len_, final_byte)) {
    Emit(*key);
  }
}

void KeyParser::DispatchSs3(uint8_t final_byte) {
  if (const std::optional<KeyEvent> key = key_sequence::Ss3Key(seq_.data(), seq_len_, final_byte)) {
    Emit(*key);
  }
}

void KeyParser::EmitByte(uint8_t c, bool alt) {
  KeyEvent event;
  event.kind = Kind::kByte;
  event.code = c;
  event.mods = alt ? kModAlt : 0;
  Emit(event);
}

void KeyParser::EmitChar(uint32_t cp, bool alt) {
  KeyEvent event;
  event.kind = Kind::kChar;
  event.code = cp;
  event.mods = alt ? kModAlt : 0;
  Emit(event);
}

void KeyParser::Emit(const KeyEvent& event) {
  if (!discard_) sink_->OnKeyEvent(event);
}

}  // namespace terminal
