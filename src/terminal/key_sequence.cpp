// CSI and SS3 sequences as keys: their numbers, the xterm and Linux console key numbers and
// letters, the modifier and event-type parameters.
#include "terminal/key_sequence.h"

namespace terminal::key_sequence {
namespace {

using Phase = KeyEvent::Phase;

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

}  // namespace

bool Params::Parse(const uint8_t* p, size_t n) {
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

std::optional<uint8_t> ModBits(int param) {
  if (param > 256) return std::nullopt;
  return static_cast<uint8_t>(param >= 1 ? param - 1 : 0);
}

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

KeyEvent EventOf(const Key& key, uint8_t mods, Phase phase) {
  KeyEvent event;
  event.kind = key.kind;
  event.code = key.code;
  event.mods = static_cast<uint8_t>(mods | key.extra_mods);
  event.phase = phase;
  return event;
}

std::optional<KeyEvent> CsiKey(const uint8_t* params_text, size_t n, uint8_t final_byte) {
  Params params;
  if (!params.Parse(params_text, n)) return std::nullopt;
  if (final_byte == 'u') return KittyKey(params);
  const std::optional<uint8_t> mods = ModBits(params.Get(1, 0, 1));
  const std::optional<Phase> phase = PhaseOf(params.Get(1, 1, 1));
  if (!mods || !phase) return std::nullopt;
  Key key;
  if (final_byte == '~') {
    key = TildeKey(params.Get(0, 0, -1));
  } else {
    // CSI [1;mods] letter. Any other first number is not a key: CSI row;col R is a cursor
    // position report, which only CSI 1;mods R (modified F3) resembles.
    if (params.Get(0, 0, 1) != 1) return std::nullopt;
    key = final_byte == 'Z' ? Control(ControlKey::kTab, kModShift) : LetterKey(final_byte);
  }
  if (!key.known) return std::nullopt;
  return EventOf(key, *mods, *phase);
}

std::optional<KeyEvent> Ss3Key(const uint8_t* params_text, size_t n, uint8_t final_byte) {
  // Old xterms put a modifier between ESC O and the letter.
  Params params;
  if (!params.Parse(params_text, n)) return std::nullopt;
  const std::optional<uint8_t> mods = ModBits(params.Get(params.fields - 1, 0, 1));
  if (!mods) return std::nullopt;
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
  if (!key.known) return std::nullopt;
  return EventOf(key, *mods, Phase::kPressed);
}

}  // namespace terminal::key_sequence
