// Turns terminal key input into PC BIOS key codes: plain bytes and UTF-8, ESC-prefixed and 8th-bit
// Alt, xterm and Linux console sequences, and the kitty keyboard protocol.
#include "pc/key_decoder.h"

#include <limits>

#include "pc/cp437.h"

namespace pc {
namespace {

constexpr uint8_t kEscByte = 0x1B;

// Modifier bits as terminals send them (the parameter is 1 + these bits).
constexpr int kModShift = 1;
constexpr int kModAlt = 2;
constexpr int kModCtrl = 4;
constexpr int kModCapsLock = 64;

constexpr uint16_t kKeyEsc = 0x011B;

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

// The US-layout PC keys that type a character: scan code, character, character with Shift.
struct KeyCap {
  uint8_t scan;
  char plain;
  char shifted;
};
constexpr KeyCap kKeyCaps[] = {
    {0x02, '1', '!'}, {0x03, '2', '@'},  {0x04, '3', '#'}, {0x05, '4', '$'}, {0x06, '5', '%'},
    {0x07, '6', '^'}, {0x08, '7', '&'},  {0x09, '8', '*'}, {0x0A, '9', '('}, {0x0B, '0', ')'},
    {0x0C, '-', '_'}, {0x0D, '=', '+'},  {0x10, 'q', 'Q'}, {0x11, 'w', 'W'}, {0x12, 'e', 'E'},
    {0x13, 'r', 'R'}, {0x14, 't', 'T'},  {0x15, 'y', 'Y'}, {0x16, 'u', 'U'}, {0x17, 'i', 'I'},
    {0x18, 'o', 'O'}, {0x19, 'p', 'P'},  {0x1A, '[', '{'}, {0x1B, ']', '}'}, {0x1E, 'a', 'A'},
    {0x1F, 's', 'S'}, {0x20, 'd', 'D'},  {0x21, 'f', 'F'}, {0x22, 'g', 'G'}, {0x23, 'h', 'H'},
    {0x24, 'j', 'J'}, {0x25, 'k', 'K'},  {0x26, 'l', 'L'}, {0x27, ';', ':'}, {0x28, '\'', '"'},
    {0x29, '`', '~'}, {0x2B, '\\', '|'}, {0x2C, 'z', 'Z'}, {0x2D, 'x', 'X'}, {0x2E, 'c', 'C'},
    {0x2F, 'v', 'V'}, {0x30, 'b', 'B'},  {0x31, 'n', 'N'}, {0x32, 'm', 'M'}, {0x33, ',', '<'},
    {0x34, '.', '>'}, {0x35, '/', '?'},  {0x39, ' ', ' '},
};

constexpr uint8_t ScanOfChar(char c) {
  for (const KeyCap& cap : kKeyCaps) {
    if (cap.plain == c || cap.shifted == c) return cap.scan;
  }
  return 0;
}

// What each byte 0x00-0x7F typed on its own means to the BIOS.
constexpr std::array<uint16_t, 128> BuildAsciiKeys() {
  std::array<uint16_t, 128> keys{};
  for (const KeyCap& cap : kKeyCaps) {
    keys[static_cast<uint8_t>(cap.plain)] = static_cast<uint16_t>(cap.scan << 8 | cap.plain);
    keys[static_cast<uint8_t>(cap.shifted)] = static_cast<uint16_t>(cap.scan << 8 | cap.shifted);
  }
  for (int c = 1; c <= 26; ++c) {
    keys[c] = static_cast<uint16_t>(ScanOfChar(static_cast<char>('a' + c - 1)) << 8 | c);
  }
  keys[0x00] = 0x0300;  // Ctrl+2 (Ctrl+@, also Ctrl+Space on terminals)
  keys[0x08] = 0x0E08;  // Ctrl+H reaches us from terminals whose Backspace sends it
  keys[0x09] = 0x0F09;
  keys[0x0A] = 0x1C0D;  // a terminal's Enter may arrive as LF
  keys[0x0D] = 0x1C0D;
  keys[0x1B] = kKeyEsc;
  keys[0x1C] = 0x2B1C;  // Ctrl+Backslash
  keys[0x1D] = 0x1B1D;  // Ctrl+]
  keys[0x1E] = 0x071E;  // Ctrl+6
  keys[0x1F] = 0x0C1F;  // Ctrl+-
  keys[0x7F] = 0x0E08;
  return keys;
}
constexpr std::array<uint16_t, 128> kAsciiKeys = BuildAsciiKeys();

// The BIOS code of Alt with the key of this scan code (the enhanced keyboard's table).
constexpr uint16_t AltCode(uint8_t scan) {
  if (scan == 0) return 0;
  if (scan >= 0x02 && scan <= 0x0D) return static_cast<uint16_t>((scan + 0x76) << 8);  // 1..0 - =
  if (scan == 0x0F) return 0xA500;                                                     // Tab
  if (scan == 0x39) return 0x3920;  // Alt+Space types a space
  return static_cast<uint16_t>(scan << 8);
}

// The BIOS code of Ctrl with a US-layout character key (lower case), 0 when the BIOS has none.
constexpr uint16_t CtrlCode(int c) {
  if (c >= 'a' && c <= 'z') {
    return static_cast<uint16_t>(ScanOfChar(static_cast<char>(c)) << 8 | (c - 'a' + 1));
  }
  switch (c) {
    case '[':
      return 0x1A1B;
    case ']':
      return 0x1B1D;
    case '\\':
      return 0x2B1C;
    case '6':
      return 0x071E;
    case '-':
      return 0x0C1F;
    case '2':
      return 0x0300;
    case ' ':
      return 0x3920;
    default:
      return 0;
  }
}

constexpr int ShiftedAscii(int c) {
  for (const KeyCap& cap : kKeyCaps) {
    if (cap.plain == c) return cap.shifted;
  }
  return c;
}

constexpr bool PrintableAscii(int c) {
  return c >= 0x20 && c < 0x7F;
}

// Look-alikes typed for glyphs that CP437 draws: beta for sharp s, micro sign, ohm sign.
struct Alias {
  uint16_t cp;
  uint8_t glyph;
};
constexpr Alias kCp437Aliases[] = {{0x03B2, 0xE1}, {0x03BC, 0xE6}, {0x2126, 0xEA}};

// The CP437 character 0x80-0xFF for a code point, 0 when there is none. The glyphs CP437 draws
// for 0x01-0x1F and 0x7F are not typed: to the program those codes are Esc, Enter, Backspace...
uint8_t Cp437FromUnicode(uint32_t cp) {
  for (int i = 0; i < 128; ++i) {
    if (kCp437[0x80 + i] == cp) return static_cast<uint8_t>(0x80 + i);
  }
  for (const Alias& alias : kCp437Aliases) {
    if (alias.cp == cp) return alias.glyph;
  }
  return 0;
}

enum Nav { kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kIns, kDel, kBegin, kNavCount };
// Scan codes of the cursor and editing keys (Shift changes nothing on the grey keys); the keypad's
// 5 without Num Lock has no Alt code.
constexpr uint8_t kNavPlain[kNavCount] = {0x48, 0x50, 0x4B, 0x4D, 0x47, 0x4F,
                                          0x49, 0x51, 0x52, 0x53, 0x4C};
constexpr uint8_t kNavCtrl[kNavCount] = {0x8D, 0x91, 0x73, 0x74, 0x77, 0x75,
                                         0x84, 0x76, 0x92, 0x93, 0x8F};
constexpr uint8_t kNavAlt[kNavCount] = {0x98, 0xA0, 0x9B, 0x9D, 0x97, 0x9F,
                                        0x99, 0xA1, 0xA2, 0xA3, 0x00};

// Keypad keys that type a character (Num Lock on): character and scan code.
enum Keypad {
  kKp0 = 0,
  kKpDecimal = 10,
  kKpDivide,
  kKpMultiply,
  kKpSubtract,
  kKpAdd,
  kKpEnter,
  kKpEqual,
  kKpSeparator,
  kKpCharCount
};
constexpr char kKeypadChar[kKpCharCount] = {'0', '1', '2', '3', '4', '5', '6',  '7', '8',
                                            '9', '.', '/', '*', '-', '+', '\r', '=', ','};
constexpr uint8_t kKeypadScan[kKpCharCount] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C,
                                               0x4D, 0x47, 0x48, 0x49, 0x53, 0x35,
                                               0x37, 0x4A, 0x4E, 0x1C, 0x0D, 0x33};

// The modifier bits of a modifier parameter, -1 when it is beyond any combination (malformed).
int ModBits(int param) {
  if (param > 256) return -1;
  return param >= 1 ? param - 1 : 0;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

// The numbers of a CSI sequence: fields split by ';', sub-fields by ':'; -1 where one is empty.
struct KeyDecoder::Params {
  static constexpr int kMaxFields = 4;
  static constexpr int kMaxSubs = 16;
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

void KeyDecoder::Feed(const uint8_t* data, size_t n, uint64_t now_ms) {
  Tick(now_ms);
  if (data == nullptr) return;
  for (size_t i = 0; i < n; ++i) Step(data[i]);
  if (state_ != State::kGround) last_byte_ms_ = now_ms;
}

void KeyDecoder::Tick(uint64_t now_ms) {
  now_ms_ = now_ms;
  if (state_ != State::kGround && now_ms >= SaturatingAdd(last_byte_ms_, kEscTimeoutMs)) Settle();
  if (hint_until_ != 0 && now_ms >= hint_until_) hint_until_ = 0;
}

uint64_t KeyDecoder::NextDeadline() const {
  uint64_t deadline = 0;
  if (state_ != State::kGround) deadline = SaturatingAdd(last_byte_ms_, kEscTimeoutMs);
  if (hint_until_ != 0 && (deadline == 0 || hint_until_ < deadline)) deadline = hint_until_;
  return deadline;
}

size_t KeyDecoder::Room() const {
  return kQueueSize - queue_count_;
}

bool KeyDecoder::HasKey() const {
  return queue_count_ != 0;
}

uint16_t KeyDecoder::PeekKey() const {
  return queue_count_ != 0 ? queue_[queue_head_] : 0;
}

uint16_t KeyDecoder::PopKey() {
  if (queue_count_ == 0) return 0;
  const uint16_t key = queue_[queue_head_];
  queue_head_ = (queue_head_ + 1) % kQueueSize;
  --queue_count_;
  return key;
}

void KeyDecoder::ClearKeys() {
  queue_head_ = 0;
  queue_count_ = 0;
}

bool KeyDecoder::AltHeld(uint64_t now_ms) const {
  return kitty_alt_ != 0 || (hint_until_ != 0 && now_ms < hint_until_);
}

bool KeyDecoder::SawKittyReply() const {
  return saw_kitty_reply_;
}

bool KeyDecoder::SawDeviceAttributes() const {
  return saw_device_attributes_;
}

void KeyDecoder::SetKittyMode(bool on) {
  kitty_mode_ = on;
  // Whatever was known about Alt came from the other way of telling it.
  kitty_alt_ = 0;
  hint_until_ = 0;
}

void KeyDecoder::Step(uint8_t b) {
  switch (state_) {
    case State::kGround:
      Ground(b);
      return;
    case State::kEsc:
      if (b == '[') {
        BeginSequence(State::kCsi);
      } else if (b == 'O') {
        BeginSequence(State::kSs3);
      } else if (b == kEscByte) {
        Push(kKeyEsc);  // the first Esc is the key; the second may start a sequence
      } else {
        state_ = State::kGround;
        if (b < 0x80) {
          AsciiKey(b, true);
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
        if (b >= 'A' && b <= 'E' && Pressed(1, 0)) FunctionKey(b - 'A' + 1, 0);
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
          CodePointKey(cp, utf8_alt_);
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
void KeyDecoder::KeepSequenceByte(uint8_t b) {
  if (seq_len_ < kMaxSequence) {
    seq_[seq_len_++] = b;
  } else {
    seq_overflow_ = true;
  }
}

void KeyDecoder::Ground(uint8_t b) {
  if (b == kEscByte) {
    state_ = State::kEsc;
  } else if (b < 0x80) {
    AsciiKey(b, false);
  } else {
    BeginUtf8(b, false);
  }
}

void KeyDecoder::Settle() {
  const State state = state_;
  state_ = State::kGround;
  switch (state) {
    case State::kEsc:
      Push(kKeyEsc);
      break;
    case State::kCsi:
      // ESC [ and ESC O with nothing after them were Alt+[ and Alt+Shift+O.
      if (seq_len_ == 0 && !seq_overflow_) AsciiKey('[', true);
      break;
    case State::kSs3:
      if (seq_len_ == 0 && !seq_overflow_) AsciiKey('O', true);
      break;
    case State::kUtf8:
      // Not UTF-8 after all: each byte is a key typed with Alt setting the 8th bit.
      for (int i = 0; i < utf8_len_; ++i) AsciiKey(utf8_[i] & 0x7F, true);
      break;
    default:
      break;  // a sequence cut short is dropped whole
  }
}

void KeyDecoder::BeginSequence(State state) {
  state_ = state;
  seq_len_ = 0;
  seq_overflow_ = false;
}

void KeyDecoder::BeginUtf8(uint8_t b, bool alt) {
  uint8_t need = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
  }
  if (need == 0) {
    AsciiKey(b & 0x7F, true);  // never starts UTF-8: 8th-bit Alt
    return;
  }
  state_ = State::kUtf8;
  utf8_[0] = b;
  utf8_len_ = 1;
  utf8_need_ = need;
  utf8_alt_ = alt;
}

void KeyDecoder::DispatchCsi(uint8_t final_byte) {
  if (seq_len_ > 0 && seq_[0] >= '<' && seq_[0] <= '?') {
    // Replies from the terminal, never keys.
    if (seq_[0] == '?' && final_byte == 'u') saw_kitty_reply_ = true;
    if (seq_[0] == '?' && final_byte == 'c') saw_device_attributes_ = true;
    return;
  }
  Params params;
  if (!params.Parse(seq_.data(), seq_len_)) return;
  if (final_byte == 'u') {
    KittyKey(params);
    return;
  }
  const int mods = ModBits(params.Get(1, 0, 1));
  const int event = params.Get(1, 1, 1);
  if (mods < 0) return;
  KeyAction key;
  if (final_byte == '~') {
    const int n = params.Get(0, 0, -1);
    if (n >= 11 && n <= 15) {
      key = {Action::kFunction, n - 10, 0};  // F1-F4 of rxvt and newer kitty, F5 of everyone
    } else if (n >= 17 && n <= 21) {
      key = {Action::kFunction, n - 11, 0};
    } else if (n == 23 || n == 24) {
      key = {Action::kFunction, n - 12, 0};
    } else {
      key = TildeKey(n);
    }
  } else {
    // CSI [1;mods] letter. Any other first number is not a key: CSI row;col R is a cursor
    // position report, which only CSI 1;mods R (modified F3) resembles.
    if (params.Get(0, 0, 1) != 1) return;
    key = final_byte == 'Z'
              ? KeyAction{Action::kControl, static_cast<int>(Control::kTab), kModShift}
              : LetterKey(final_byte);
  }
  if (key.action != Action::kNone && Pressed(event, mods)) Perform(key, mods);
}

// The editing keys and the Linux console's shifted function keys of CSI n ~, by their number.
KeyDecoder::KeyAction KeyDecoder::TildeKey(int n) {
  struct Entry {
    int n;
    KeyAction key;
  };
  static constexpr Entry kKeys[] = {
      {1, {Action::kNav, kHome, 0}},
      {7, {Action::kNav, kHome, 0}},
      {2, {Action::kNav, kIns, 0}},
      {3, {Action::kNav, kDel, 0}},
      {4, {Action::kNav, kEnd, 0}},
      {8, {Action::kNav, kEnd, 0}},
      {5, {Action::kNav, kPgUp, 0}},
      {6, {Action::kNav, kPgDn, 0}},
      // The Linux console's default keymap sends F13-F20 for Shift+F3..F10 (Shift+F1 and
      // Shift+F2 send F11 and F12, so there they cannot be told apart).
      {25, {Action::kFunction, 3, kModShift}},
      {26, {Action::kFunction, 4, kModShift}},
      {28, {Action::kFunction, 5, kModShift}},
      {29, {Action::kFunction, 6, kModShift}},
      {31, {Action::kFunction, 7, kModShift}},
      {32, {Action::kFunction, 8, kModShift}},
      {33, {Action::kFunction, 9, kModShift}},
      {34, {Action::kFunction, 10, kModShift}},
      {kKittyKeypadBegin, {Action::kNav, kBegin, 0}},
  };
  for (const Entry& entry : kKeys) {
    if (entry.n == n) return entry.key;
  }
  return {};
}

// The cursor and F1-F4 keys that CSI and SS3 sequences share, by their final letter.
KeyDecoder::KeyAction KeyDecoder::LetterKey(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return {Action::kNav, kUp, 0};
    case 'B':
      return {Action::kNav, kDown, 0};
    case 'C':
      return {Action::kNav, kRight, 0};
    case 'D':
      return {Action::kNav, kLeft, 0};
    case 'H':
      return {Action::kNav, kHome, 0};
    case 'F':
      return {Action::kNav, kEnd, 0};
    case 'E':
      return {Action::kNav, kBegin, 0};
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return {Action::kFunction, final_byte - 'P' + 1, 0};
    default:
      return {};
  }
}

void KeyDecoder::DispatchSs3(uint8_t final_byte) {
  // Old xterms put a modifier between ESC O and the letter.
  Params params;
  if (!params.Parse(seq_.data(), seq_len_)) return;
  const int mods = ModBits(params.Get(params.fields - 1, 0, 1));
  if (mods < 0) return;
  // The letters not shared with CSI are the keypad in application mode.
  struct Entry {
    uint8_t letter;
    int keypad;
  };
  static constexpr Entry kKeypad[] = {
      {'M', kKpEnter},     {'X', kKpEqual},    {'j', kKpMultiply}, {'k', kKpAdd},
      {'l', kKpSeparator}, {'m', kKpSubtract}, {'n', kKpDecimal},  {'o', kKpDivide},
  };
  KeyAction key = LetterKey(final_byte);
  for (const Entry& entry : kKeypad) {
    if (entry.letter == final_byte) key = {Action::kKeypad, entry.keypad, 0};
  }
  if (final_byte >= 'p' && final_byte <= 'y') key = {Action::kKeypad, kKp0 + final_byte - 'p', 0};
  if (key.action != Action::kNone && Pressed(1, mods)) Perform(key, mods);
}

void KeyDecoder::KittyKey(const Params& params) {
  const int code = params.Get(0, 0, -1);
  if (code < 0 || code > kMaxCodePoint) return;
  const int mods = ModBits(params.Get(1, 0, 1));
  const int event = params.Get(1, 1, 1);
  if (mods < 0) return;
  if (code == kKittyLeftAlt || code == kKittyRightAlt || code == kKittyIsoLevel3) {
    // Held is decided by the event alone: some versions keep the Alt bit on the release. Only
    // trusted once the flags are pushed, so that stray input cannot leave Alt held.
    if (!kitty_mode_) return;
    const uint8_t bit = code == kKittyLeftAlt ? 1 : code == kKittyRightAlt ? 2 : 4;
    if (event == 1 || event == 2) kitty_alt_ |= bit;
    if (event == 3) kitty_alt_ &= static_cast<uint8_t>(~bit);
    return;
  }
  if ((code >= kKittyLeftShift && code <= kKittyIsoLevel5) ||
      (code >= kKittyCapsLock && code <= kKittyNumLock)) {
    return;  // modifier and lock keys on their own make no key
  }
  KeyAction key;
  switch (code) {
    case 27:
      key = {Action::kControl, static_cast<int>(Control::kEsc), 0};
      break;
    case 13:
      key = {Action::kControl, static_cast<int>(Control::kEnter), 0};
      break;
    case 9:
      key = {Action::kControl, static_cast<int>(Control::kTab), 0};
      break;
    case 8:
    case 127:
      key = {Action::kControl, static_cast<int>(Control::kBackspace), 0};
      break;
    default:
      break;
  }
  if (code >= kKittyKeypad0 && code <= kKittyKeypadBegin) {
    const int index = code - kKittyKeypad0;
    if (index < kKpCharCount) {
      key = {Action::kKeypad, index, 0};
    } else {
      constexpr Nav kKeypadNav[] = {kLeft, kRight, kUp,  kDown, kPgUp, kPgDn,
                                    kHome, kEnd,   kIns, kDel,  kBegin};
      key = {Action::kNav, kKeypadNav[index - kKpCharCount], 0};
    }
  }
  if (key.action == Action::kNone && code >= kPrivateUseFirst && code <= kPrivateUseLast) {
    return;  // F13 and up, media and other keys a PC does not have
  }
  if (!Pressed(event, mods)) return;
  if (key.action != Action::kNone) {
    Perform(key, mods);
  } else {
    KittyTextKey(params, code, mods);
  }
}

void KeyDecoder::KittyTextKey(const Params& params, int code, int mods) {
  // Which PC key it is, for Alt and Ctrl: the character, or the key at the same place on a US
  // keyboard when the layout's own character is not ASCII.
  const int base = params.Get(0, 2, 0);
  int key = PrintableAscii(code) ? code : PrintableAscii(base) ? base : 0;
  if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
  if (mods & kModAlt) {
    if (key != 0) {
      AsciiKey(static_cast<uint8_t>(key), true);
    } else {
      NoteAltChord();
    }
    return;
  }
  if (mods & kModCtrl) {
    const uint16_t ctrl = CtrlCode(key);
    if (ctrl != 0) Push(ctrl);
    return;
  }
  bool had_text = false;
  for (int i = 0; params.fields >= 3 && i < params.subs[2]; ++i) {
    const int cp = params.Get(2, i, -1);
    if (cp < 0 || cp > kMaxCodePoint) continue;
    had_text = true;
    CodePointKey(static_cast<uint32_t>(cp), false);
  }
  if (had_text) return;
  // Without the associated text the character follows from the key, Shift and Caps Lock.
  int ch = code;
  if (mods & kModShift) {
    const int shifted = params.Get(0, 1, 0);
    ch = shifted > 0 && shifted <= kMaxCodePoint ? shifted : ShiftedAscii(code);
  }
  if (mods & kModCapsLock) {
    if (ch >= 'a' && ch <= 'z') {
      ch -= 'a' - 'A';
    } else if (ch >= 'A' && ch <= 'Z') {
      ch += 'a' - 'A';
    }
  }
  CodePointKey(static_cast<uint32_t>(ch), false);
}

void KeyDecoder::Perform(const KeyAction& key, int mods) {
  mods |= key.extra_mods;
  switch (key.action) {
    case Action::kFunction:
      FunctionKey(key.index, mods);
      break;
    case Action::kNav:
      NavKey(key.index, mods);
      break;
    case Action::kControl:
      ControlKey(static_cast<Control>(key.index), mods);
      break;
    case Action::kKeypad:
      KeypadKey(key.index, mods);
      break;
    case Action::kNone:
      break;
  }
}

bool KeyDecoder::Pressed(int event, int mods) {
  if (event != 1 && event != 2) return false;  // releases and unknown events make no key
  // A key pressed without Alt says no Alt key is down, even if its release went astray (focus
  // taken away while it was held).
  if (!(mods & kModAlt)) kitty_alt_ = 0;
  return true;
}

void KeyDecoder::AsciiKey(uint8_t c, bool alt) {
  uint16_t key = kAsciiKeys[c & 0x7F];
  if (alt) {
    NoteAltChord();
    key = AltCode(static_cast<uint8_t>(key >> 8));
  }
  if (key != 0) Push(key);
}

void KeyDecoder::CodePointKey(uint32_t cp, bool alt) {
  if (alt) {
    NoteAltChord();  // the BIOS has no code for Alt with a character beyond ASCII
    return;
  }
  if (cp < 0x80) {
    if (PrintableAscii(static_cast<int>(cp))) AsciiKey(static_cast<uint8_t>(cp), false);
    return;
  }
  const uint8_t glyph = Cp437FromUnicode(cp);
  if (glyph != 0) Push(glyph);
}

void KeyDecoder::FunctionKey(int n, int mods) {
  if (n < 1 || n > 12) return;
  // F1-F10 from 0x3B, 0x54, 0x5E, 0x68; F11 and F12 were added later at 0x85 onwards.
  constexpr uint8_t kPlain[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                  0x41, 0x42, 0x43, 0x44, 0x85, 0x86};
  constexpr uint8_t kShift[12] = {0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
                                  0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88};
  constexpr uint8_t kCtrl[12] = {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63,
                                 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A};
  constexpr uint8_t kAlt[12] = {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D,
                                0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C};
  uint8_t scan = kPlain[n - 1];
  if (mods & kModAlt) {
    NoteAltChord();
    scan = kAlt[n - 1];
  } else if (mods & kModCtrl) {
    if (n >= 3 && n <= 5) {
      // Desktops keep Alt+F4 and the console Alt+Fn for themselves: Ctrl+F3..F5 stand in for
      // Alt+F3..F5, which the program uses (Ctrl+F3..F5 mean nothing to it).
      NoteAltChord();
      scan = kAlt[n - 1];
    } else {
      scan = kCtrl[n - 1];
    }
  } else if (mods & kModShift) {
    scan = kShift[n - 1];
  }
  Push(static_cast<uint16_t>(scan << 8));
}

void KeyDecoder::NavKey(int nav, int mods) {
  if (nav < 0 || nav >= kNavCount) return;
  uint8_t scan = kNavPlain[nav];
  if (mods & kModAlt) {
    NoteAltChord();
    scan = kNavAlt[nav];
  } else if (mods & kModCtrl) {
    scan = kNavCtrl[nav];
  }
  if (scan != 0) Push(static_cast<uint16_t>(scan << 8));
}

void KeyDecoder::ControlKey(Control key, int mods) {
  // Plain, Shift, Ctrl, Alt.
  constexpr uint16_t kCodes[4][4] = {
      {kKeyEsc, kKeyEsc, kKeyEsc, 0x0100},  // Esc
      {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},     // Enter
      {0x0F09, 0x0F00, 0x9400, 0xA500},     // Tab
      {0x0E08, 0x0E08, 0x0E7F, 0x0E00},     // Backspace
  };
  int column = 0;
  if (mods & kModAlt) {
    NoteAltChord();
    column = 3;
  } else if (mods & kModCtrl) {
    column = 2;
  } else if (mods & kModShift) {
    column = 1;
  }
  Push(kCodes[static_cast<int>(key)][column]);
}

void KeyDecoder::KeypadKey(int index, int mods) {
  if (index < 0 || index >= kKpCharCount) return;
  if (index == kKpEnter) {
    ControlKey(Control::kEnter, mods);
    return;
  }
  if (mods & kModAlt) {
    NoteAltChord();  // Alt with the keypad composes character numbers on a PC: not done here
    return;
  }
  if (mods & kModCtrl) return;
  Push(static_cast<uint16_t>(kKeypadScan[index] << 8 | static_cast<uint8_t>(kKeypadChar[index])));
}

void KeyDecoder::NoteAltChord() {
  // Only where the terminal cannot report the Alt key itself.
  if (!kitty_mode_) hint_until_ = SaturatingAdd(now_ms_, kAltHintMs);
}

void KeyDecoder::Push(uint16_t key) {
  if (queue_count_ == kQueueSize) return;
  queue_[(queue_head_ + queue_count_) % kQueueSize] = key;
  ++queue_count_;
}

}  // namespace pc
