// A key as the terminal reports it (which key, the modifiers, down, repeated or up): what the key
// parser makes of terminal input and what the BIOS key mapping takes.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

namespace terminal {

// Modifier bits as terminals send them (a sequence's modifier parameter is 1 + these bits). Super,
// Hyper, Meta and Num Lock keep their bits too; the PC has no use for them.
inline constexpr uint8_t kModShift = 1;
inline constexpr uint8_t kModAlt = 2;
inline constexpr uint8_t kModCtrl = 4;
inline constexpr uint8_t kModCapsLock = 64;

// The cursor and editing keys; kBegin is the keypad's 5 without Num Lock.
enum class NavKey : uint8_t {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kIns,
  kDel,
  kBegin
};
inline constexpr int kNavKeyCount = 11;

// The keypad keys that type a character with Num Lock on; the digits are k0 + digit.
enum class KeypadKey : uint8_t {
  k0 = 0,
  k9 = 9,
  kDecimal,
  kDivide,
  kMultiply,
  kSubtract,
  kAdd,
  kEnter,
  kEqual,
  kSeparator,
};
inline constexpr int kKeypadKeyCount = 18;

// Keys that also have a byte of their own, when the terminal reports them as keys instead.
enum class ControlKey : uint8_t { kEsc, kEnter, kTab, kBackspace };

// The Alt keys the kitty protocol reports on their own (AltGr layouts may send ISO Level 3).
enum class AltKey : uint8_t { kLeft, kRight, kIsoLevel3 };

// The event code of a key of the enums above.
template <typename Key>
requires std::is_enum_v<Key>
constexpr uint32_t CodeOf(Key key) {
  return static_cast<uint32_t>(key);
}

struct KeyEvent {
  // Most characters one kitty key event can carry as its text.
  static constexpr int kMaxText = 16;

  enum class Kind : uint8_t {
    kByte,      // a byte 0x00-0x7F as typed (code): letters, Ctrl+letter, CR, LF, DEL, Esc ...
    kChar,      // a character by its code point (code), from UTF-8 input
    kFunction,  // F1-F12 (code is the number)
    kNav,       // code is a NavKey
    kControl,   // code is a ControlKey
    kKeypad,    // code is a KeypadKey
    kText,      // a kitty key that types a character: code, shifted, base and text below
    kAltKey,    // an Alt key on its own (code is an AltKey)
  };
  // kTyped is input that is not a key report (plain bytes, UTF-8, Esc and 8th-bit prefixes): it
  // tells nothing about which keys are down.
  enum class Phase : uint8_t { kTyped, kPressed, kRepeated, kReleased };

  Kind kind = Kind::kByte;
  Phase phase = Phase::kTyped;
  uint8_t mods = 0;  // kMod* bits
  uint32_t code = 0;

  // kText only: the key's character with Shift (0 when not sent), the key at the same place on a
  // US keyboard (0 when not sent), and the text the key typed (valid code points only).
  uint32_t shifted = 0;
  uint32_t base = 0;
  std::array<uint32_t, kMaxText> text{};
  uint8_t text_len = 0;
};

}  // namespace terminal
