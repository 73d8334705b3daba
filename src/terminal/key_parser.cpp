// Terminal input to key events: the state machine over escape sequences and UTF-8, the numbers of
// CSI and SS3 sequences, and the key numbers of xterm, the Linux console and the kitty protocol.
#include "terminal/key_parser.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace pc {
namespace {

constexpr uint8_t kEscByte = 0x1B;

// kitty protocol key numbers with a meaning of their own here.
constexpr int kKittyCapsLock = 57358;
constexpr int kKittyNumLock = 57360;
constexpr int kKittyKeypad0 = 57399;
constexpr int kKittyKeypadBegin = 57427;
constexpr int kKittyLeftShift = 57441;
constexpr int kKittyLeftAlt = 57443;
constexpr int kKittyRightAlt = 57449;
constexpr int kKittyIsoLevel3 = 57453;
constexpr int kKittyIsoLevel5 = 57454;
constexpr int kPrivateUseFirst = 57344;
constexpr int kPrivateUseLast = 63743;
constexpr int kMaxCodePoint = 0x10FFFF;

using Kind = KeyEvent::Kind;
using Phase = KeyEvent::Phase;

// A key a sequence names, before its modifiers and event type are known.
struct Key {
  Kind kind = Kind::kByte;
  uint32_t code = 0;
  uint8_t extra_mods = 0;  // modifiers implied by the key itself (the console's shifted keys)
  bool known = false;
};

constexpr Key Function(int n, uint8_t extra_mods = 0) {
  return {Kind::kFunction, static_cast<uint32_t>(n), extra_mods, true};
}
constexpr Key Nav(NavKey nav) {
  return {Kind::kNav, static_cast<uint32_t>(nav), 0, true};
}
constexpr Key Control(ControlKey key, uint8_t extra_mods = 0) {
  return {Kind::kControl, CodeOf(key), extra_mods, true};
}
constexpr Key Keypad(int index) {
  return {Kind::kKeypad, static_cast<uint32_t>(index), 0, true};
}

// The modifier bits of a modifier parameter, none when it is beyond any combination (malformed).
std::optional<uint8_t> ModBits(int param) {
  if (param > 256) return std::nullopt;
  return static_cast<uint8_t>(param >= 1 ? param - 1 : 0);
}

// The event type of a key report (kitty's press 1, repeat 2, release 3); none when unknown.
std::optional<Phase> PhaseOf(int event) {
  switch (event) {
    case 1:
      return Phase::kPressed;
    case 2:
      return Phase::kRepeated;
    case 3:
      return Phase::kReleased;
    default:
      return std::nullopt;
  }
}

// The editing keys and the Linux console's shifted function keys of CSI n ~, by their number.
Key TildeKey(int n) {
  if (n >= 11 && n <= 15) return Function(n - 10);  // F1-F4 of rxvt and newer kitty, F5 of all
  if (n >= 17 && n <= 21) return Function(n - 11);
  if (n == 23 || n == 24) return Function(n - 12);
  struct Entry {
    int n;
    Key key;
  };
  static constexpr Entry kKeys[] = {
      {1, Nav(NavKey::kHome)},
      {7, Nav(NavKey::kHome)},
      {2, Nav(NavKey::kIns)},
      {3, Nav(NavKey::kDel)},
      {4, Nav(NavKey::kEnd)},
      {8, Nav(NavKey::kEnd)},
      {5, Nav(NavKey::kPgUp)},
      {6, Nav(NavKey::kPgDn)},
      // The Linux console's default keymap sends F13-F20 for Shift+F3..F10 (Shift+F1 and
      // Shift+F2 send F11 and F12, so there they cannot be told apart).
      {25, Function(3, kModShift)},
      {26, Function(4, kModShift)},
      {28, Function(5, kModShift)},
      {29, Function(6, kModShift)},
      {31, Function(7, kModShift)},
      {32, Function(8, kModShift)},
      {33, Function(9, kModShift)},
      {34, Function(10, kModShift)},
      {kKittyKeypadBegin, Nav(NavKey::kBegin)},
  };
  for (const Entry& entry : kKeys) {
    if (entry.n == n) return entry.key;
  }
  return {};
}

// The cursor and F1-F4 keys that CSI and SS3 sequences share, by their final letter.
Key LetterKey(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return Nav(NavKey::kUp);
    case 'B':
      return Nav(NavKey::kDown);
    case 'C':
      return Nav(NavKey::kRight);
    case 'D':
      return Nav(NavKey::kLeft);
    case 'H':
      return Nav(NavKey::kHome);
    case 'F':
      return Nav(NavKey::kEnd);
    case 'E':
      return Nav(NavKey::kBegin);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return Function(final_byte - 'P' + 1);
    default:
      return {};
  }
}

// The key events of the kitty protocol's own numbers that are not characters: the C0 keys, the
// keypad. Unknown when the number is a character's (or not a key at all).
Key KittyNumberKey(int code) {
  switch (code) {
    case 27:
      return Control(ControlKey::kEsc);
    case 13:
      return Control(ControlKey::kEnter);
    case 9:
      return Control(ControlKey::kTab);
    case 8:
    case 127:
      return Control(ControlKey::kBackspace);
    default:
      break;
  }
  if (code >= kKittyKeypad0 && code <= kKittyKeypadBegin) {
    const int index = code - kKittyKeypad0;
    if (index < kKeypadKeyCount) return Keypad(index);
    constexpr NavKey kKeypadNav[] = {NavKey::kLeft, NavKey::kRight, NavKey::kUp,   NavKey::kDown,
                                     NavKey::kPgUp, NavKey::kPgDn,  NavKey::kHome, NavKey::kEnd,
                                     NavKey::kIns,  NavKey::kDel,   NavKey::kBegin};
    return Nav(kKeypadNav[index - kKeypadKeyCount]);
  }
  return {};
}

KeyEvent EventOf(const Key& key, uint8_t mods, Phase phase) {
  KeyEvent event;
  event.kind = key.kind;
  event.code = key.code;
  event.mods = static_cast<uint8_t>(mods | key.extra_mods);
  event.phase = phase;
  return event;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

// The numbers of a CSI sequence: fields split by ';', sub-fields by ':'; -1 where one is empty.
struct KeyParser::Params {
  static constexpr int kMaxFields = 4;
  static constexpr int kMaxSubs = KeyEvent::kMaxText;
  static constexpr int32_t kCap = 10'000'000;  // beyond any key number; keeps the sums in range

  std::array<std::array<int32_t, kMaxSubs>, kMaxFields> value{};
  std::array<uint8_t, kMaxFields> subs{};
  int fields = 1;

  // False when the text is not plain numbers and separators or has more fields than any key.
  bool Parse(const uint8_t* p, size_t n) {
    for (auto& field : value) field.fill(-1);
    subs.fill(0);
    fields = 1;
    subs[0] = 1;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = p[i];
      int32_t& v = value[fields - 1][subs[fields - 1] - 1];
      if (c >= '0' && c <= '9') {
        v = v < 0 ? c - '0' : v * 10 + (c - '0');
        if (v > kCap) v = kCap;
      } else if (c == ';') {
        if (fields == kMaxFields) return false;
        subs[fields++] = 1;
      } else if (c == ':') {
        if (subs[fields - 1] == kMaxSubs) return false;
        ++subs[fields - 1];
      } else {
        return false;
      }
    }
    return true;
  }
  int32_t Get(int field, int sub, int32_t fallback) const {
    if (field >= fields || sub >= subs[field] || value[field][sub] < 0) return fallback;
    return value[field][sub];
  }
};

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
        if (b >= 'A' && b <= 'E') Emit(EventOf(Function(b - 'A' + 1), 0, Phase::kPressed));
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
  Params params;
  if (!params.Parse(seq_.data(), seq_len_)) return;
  if (final_byte == 'u') {
    KittyKey(params);
    return;
  }
  const std::optional<uint8_t> mods = ModBits(params.Get(1, 0, 1));
  const std::optional<Phase> phase = PhaseOf(params.Get(1, 1, 1));
  if (!mods || !phase) return;
  Key key;
  if (final_byte == '~') {
    key = TildeKey(params.Get(0, 0, -1));
  } else {
    // CSI [1;mods] letter. Any other first number is not a key: CSI row;col R is a cursor
    // position report, which only CSI 1;mods R (modified F3) resembles.
    if (params.Get(0, 0, 1) != 1) return;
    key = final_byte == 'Z' ? Control(ControlKey::kTab, kModShift) : LetterKey(final_byte);
  }
  if (key.known) Emit(EventOf(key, *mods, *phase));
}

void KeyParser::DispatchSs3(uint8_t final_byte) {
  // Old xterms put a modifier between ESC O and the letter.
  Params params;
  if (!params.Parse(seq_.data(), seq_len_)) return;
  const std::optional<uint8_t> mods = ModBits(params.Get(params.fields - 1, 0, 1));
  if (!mods) return;
  // The letters not shared with CSI are the keypad in application mode.
  struct Entry {
    uint8_t letter;
    KeypadKey keypad;
  };
  static constexpr Entry kKeypad[] = {
      {'M', KeypadKey::kEnter},   {'X', KeypadKey::kEqual},     {'j', KeypadKey::kMultiply},
      {'k', KeypadKey::kAdd},     {'l', KeypadKey::kSeparator}, {'m', KeypadKey::kSubtract},
      {'n', KeypadKey::kDecimal}, {'o', KeypadKey::kDivide},
  };
  Key key = LetterKey(final_byte);
  for (const Entry& entry : kKeypad) {
    if (entry.letter == final_byte) key = Keypad(static_cast<int>(entry.keypad));
  }
  if (final_byte >= 'p' && final_byte <= 'y') key = Keypad(final_byte - 'p');
  if (key.known) Emit(EventOf(key, *mods, Phase::kPressed));
}

void KeyParser::KittyKey(const Params& params) {
  const int code = params.Get(0, 0, -1);
  if (code < 0 || code > kMaxCodePoint) return;
  const std::optional<uint8_t> mods = ModBits(params.Get(1, 0, 1));
  const std::optional<Phase> phase = PhaseOf(params.Get(1, 1, 1));
  if (!mods || !phase) return;
  if (code == kKittyLeftAlt || code == kKittyRightAlt || code == kKittyIsoLevel3) {
    const AltKey alt = code == kKittyLeftAlt    ? AltKey::kLeft
                       : code == kKittyRightAlt ? AltKey::kRight
                                                : AltKey::kIsoLevel3;
    Emit(EventOf({Kind::kAltKey, static_cast<uint32_t>(alt), 0, true}, *mods, *phase));
    return;
  }
  if ((code >= kKittyLeftShift && code <= kKittyIsoLevel5) ||
      (code >= kKittyCapsLock && code <= kKittyNumLock)) {
    return;  // the other modifier and lock keys on their own make no key
  }
  const Key key = KittyNumberKey(code);
  if (key.known) {
    Emit(EventOf(key, *mods, *phase));
    return;
  }
  if (code >= kPrivateUseFirst && code <= kPrivateUseLast) {
    return;  // F13 and up, media and other keys a PC does not have
  }
  KeyEvent event = EventOf({Kind::kText, static_cast<uint32_t>(code), 0, true}, *mods, *phase);
  const int shifted = params.Get(0, 1, 0);
  event.shifted = shifted > 0 && shifted <= kMaxCodePoint ? static_cast<uint32_t>(shifted) : 0;
  event.base = static_cast<uint32_t>(params.Get(0, 2, 0));
  for (int i = 0; params.fields >= 3 && i < params.subs[2]; ++i) {
    const int cp = params.Get(2, i, -1);
    if (cp >= 0 && cp <= kMaxCodePoint) event.text[event.text_len++] = static_cast<uint32_t>(cp);
  }
  Emit(event);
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

}  // namespace pc
