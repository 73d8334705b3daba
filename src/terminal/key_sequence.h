// The keys that complete CSI, SS3 and kitty sequences name: their numbers read, then the key with
// its modifiers and event type. Used by the key parser once a sequence has its final byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "terminal/key_event.h"

namespace terminal::key_sequence {

// The numbers of a CSI sequence: fields split by ';', sub-fields by ':'; -1 where one is empty.
struct Params {
  static constexpr int kMaxFields = 4;
  static constexpr int kMaxSubs = KeyEvent::kMaxText;
  static constexpr int32_t kCap = 10'000'000;  // beyond any key number; keeps the sums in range

  std::array<std::array<int32_t, kMaxSubs>, kMaxFields> value{};
  std::array<uint8_t, kMaxFields> subs{};
  int fields = 1;

  // False when the text is not plain numbers and separators or has more fields than any key.
  bool Parse(const uint8_t* p, size_t n);
  int32_t Get(int field, int sub, int32_t fallback) const {
    if (field >= fields || sub >= subs[field] || value[field][sub] < 0) return fallback;
    return value[field][sub];
  }
};

// A key a sequence names, before its modifiers and event type are known.
struct Key {
  KeyEvent::Kind kind = KeyEvent::Kind::kByte;
  uint32_t code = 0;
  uint8_t extra_mods = 0;  // modifiers implied by the key itself (the console's shifted keys)
  bool known = false;
};

constexpr Key Function(int n, uint8_t extra_mods = 0) {
  return {KeyEvent::Kind::kFunction, static_cast<uint32_t>(n), extra_mods, true};
}
constexpr Key Nav(NavKey nav) {
  return {KeyEvent::Kind::kNav, static_cast<uint32_t>(nav), 0, true};
}
constexpr Key Control(ControlKey key, uint8_t extra_mods = 0) {
  return {KeyEvent::Kind::kControl, CodeOf(key), extra_mods, true};
}
constexpr Key Keypad(int index) {
  return {KeyEvent::Kind::kKeypad, static_cast<uint32_t>(index), 0, true};
}

// The modifier bits of a modifier parameter, none when it is beyond any combination (malformed).
std::optional<uint8_t> ModBits(int param);
// The event type of a key report (kitty's press 1, repeat 2, release 3); none when unknown.
std::optional<KeyEvent::Phase> PhaseOf(int event);
KeyEvent EventOf(const Key& key, uint8_t mods, KeyEvent::Phase phase);

// kitty's number of the keypad's 5 without Num Lock, which also comes as CSI 57427 ~.
inline constexpr int kKittyKeypadBegin = 57427;

// The key of a CSI sequence that is no reply of the terminal: its parameter bytes and final byte.
// None when the sequence names no key a PC has.
std::optional<KeyEvent> CsiKey(const uint8_t* params, size_t n, uint8_t final_byte);
// The key of an SS3 sequence (ESC O, an optional modifier, a letter); none when it names none.
std::optional<KeyEvent> Ss3Key(const uint8_t* params, size_t n, uint8_t final_byte);
// The key of a kitty key report (CSI ... u) by its numbers; none for the keys that make no key.
std::optional<KeyEvent> KittyKey(const Params& params);

}  // namespace terminal::key_sequence
