// kitty keyboard protocol key reports (CSI code[:shifted[:base]];mods[:event];text u) as keys: the
// protocol's own numbers for the C0 keys, the keypad, the Alt and other modifier keys.
#include "terminal/key_sequence.h"

namespace terminal::key_sequence {
namespace {

// kitty protocol key numbers with a meaning of their own here.
constexpr int kKittyCapsLock = 57358;
constexpr int kKittyNumLock = 57360;
constexpr int kKittyKeypad0 = 57399;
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

}  // namespace

std::optional<KeyEvent> KittyKey(const Params& params) {
  const int code = params.Get(0, 0, -1);
  if (code < 0 || code > kMaxCodePoint) return std::nullopt;
  const std::optional<uint8_t> mods = ModBits(params.Get(1, 0, 1));
  const std::optional<Phase> phase = PhaseOf(params.Get(1, 1, 1));
  if (!mods || !phase) return std::nullopt;
  if (code == kKittyLeftAlt || code == kKittyRightAlt || code == kKittyIsoLevel3) {
    const AltKey alt = code == kKittyLeftAlt    ? AltKey::kLeft
                       : code == kKittyRightAlt ? AltKey::kRight
                                                : AltKey::kIsoLevel3;
    return EventOf({Kind::kAltKey, static_cast<uint32_t>(alt), 0, true}, *mods, *phase);
  }
  if ((code >= kKittyLeftShift && code <= kKittyIsoLevel5) ||
      (code >= kKittyCapsLock && code <= kKittyNumLock)) {
    return std::nullopt;  // the other modifier and lock keys on their own make no key
  }
  const Key key = KittyNumberKey(code);
  if (key.known) return EventOf(key, *mods, *phase);
  if (code >= kPrivateUseFirst && code <= kPrivateUseLast) {
    return std::nullopt;  // F13 and up, media and other keys a PC does not have
  }
  KeyEvent event = EventOf({Kind::kText, static_cast<uint32_t>(code), 0, true}, *mods, *phase);
  const int shifted = params.Get(0, 1, 0);
  event.shifted = shifted > 0 && shifted <= kMaxCodePoint ? static_cast<uint32_t>(shifted) : 0;
  event.base = static_cast<uint32_t>(params.Get(0, 2, 0));
  for (int i = 0; params.fields >= 3 && i < params.subs[2]; ++i) {
    const int cp = params.Get(2, i, -1);
    if (cp >= 0 && cp <= kMaxCodePoint) event.text[event.text_len++] = static_cast<uint32_t>(cp);
  }
  return event;
}

}  // namespace terminal::key_sequence
