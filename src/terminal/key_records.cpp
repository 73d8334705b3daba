// Console key records as key events for the BIOS key mapping: the function, cursor, editing and
// keypad keys by their virtual-key codes (by scan code where the console gives none), character
// keys by the character typed, and by the US key at their place when Ctrl or Alt is held.
#include "terminal/key_records.h"

#include "terminal/key_event.h"

namespace terminal {
namespace {

using Kind = KeyEvent::Kind;

// Virtual-key codes of the Windows console.
constexpr uint16_t kVkBack = 0x08;
constexpr uint16_t kVkTab = 0x09;
constexpr uint16_t kVkClear = 0x0C;  // the keypad's 5 without Num Lock
constexpr uint16_t kVkReturn = 0x0D;
constexpr uint16_t kVkMenu = 0x12;  // Alt
constexpr uint16_t kVkEscape = 0x1B;
constexpr uint16_t kVkSpace = 0x20;
constexpr uint16_t kVkPrior = 0x21;
constexpr uint16_t kVkDown = 0x28;
constexpr uint16_t kVkInsert = 0x2D;
constexpr uint16_t kVkDelete = 0x2E;
constexpr uint16_t kVkNumpad0 = 0x60;
constexpr uint16_t kVkDivide = 0x6F;
constexpr uint16_t kVkF1 = 0x70;
constexpr uint16_t kVkF12 = 0x7B;
constexpr uint16_t kVkLeftMenu = 0xA4;
constexpr uint16_t kVkRightMenu = 0xA5;

constexpr uint32_t kAnyAlt = kRecordLeftAlt | kRecordRightAlt;
constexpr uint32_t kAnyCtrl = kRecordLeftCtrl | kRecordRightCtrl;

bool IsAltKey(uint16_t vk) {
  return vk == kVkMenu || vk == kVkLeftMenu || vk == kVkRightMenu;
}

// The navigation keys from VK_PRIOR (0x21) to VK_DOWN (0x28), in virtual-key order.
constexpr NavKey kNavByVk[] = {NavKey::kPgUp, NavKey::kPgDn, NavKey::kEnd,   NavKey::kHome,
                               NavKey::kLeft, NavKey::kUp,   NavKey::kRight, NavKey::kDown};

// The keypad keys from VK_MULTIPLY (0x6A) to VK_DIVIDE (0x6F), in virtual-key order.
constexpr KeypadKey kKeypadByVk[] = {KeypadKey::kMultiply,  KeypadKey::kAdd,
                                     KeypadKey::kSeparator, KeypadKey::kSubtract,
                                     KeypadKey::kDecimal,   KeypadKey::kDivide};

// The cursor and editing keys by scan code, for records without a virtual-key code.
bool NavOfScan(uint16_t scan, NavKey* nav) {
  switch (scan) {
    case 0x47:
      *nav = NavKey::kHome;
      return true;
    case 0x48:
      *nav = NavKey::kUp;
      return true;
    case 0x49:
      *nav = NavKey::kPgUp;
      return true;
    case 0x4B:
      *nav = NavKey::kLeft;
      return true;
    case 0x4D:
      *nav = NavKey::kRight;
      return true;
    case 0x4F:
      *nav = NavKey::kEnd;
      return true;
    case 0x50:
      *nav = NavKey::kDown;
      return true;
    case 0x51:
      *nav = NavKey::kPgDn;
      return true;
    case 0x52:
      *nav = NavKey::kIns;
      return true;
    case 0x53:
      *nav = NavKey::kDel;
      return true;
    default:
      return false;
  }
}

// The character a character key types on a US keyboard without Shift, 0 for other keys.
char UsCharOfVk(uint16_t vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<char>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return static_cast<char>(vk);
  switch (vk) {
    case kVkSpace:
      return ' ';
    case 0xBA:
      return ';';
    case 0xBB:
      return '=';
    case 0xBC:
      return ',';
    case 0xBD:
      return '-';
    case 0xBE:
      return '.';
    case 0xBF:
      return '/';
    case 0xC0:
      return '`';
    case 0xDB:
      return '[';
    case 0xDC:
      return '\\';
    case 0xDD:
      return ']';
    case 0xDE:
      return '\'';
    default:
      return 0;
  }
}

uint8_t ModsOf(uint32_t state) {
  uint8_t mods = 0;
  if (state & kRecordShift) mods |= kModShift;
  if (state & kAnyAlt) mods |= kModAlt;
  if (state & kAnyCtrl) mods |= kModCtrl;
  return mods;
}

KeyEvent Event(Kind kind, uint32_t code, uint8_t mods) {
  KeyEvent event;
  event.kind = kind;
  event.phase = KeyEvent::Phase::kPressed;
  event.code = code;
  event.mods = mods;
  return event;
}

// A character the console typed (no key of ours, or a key with its character): a control byte as
// the terminal byte it is, ASCII and beyond by its code point, Alt kept. A low surrogate is the
// second half of a character whose first half already typed nothing; a high surrogate is a
// character past U+FFFF, which code page 437 has not.
bool CharacterEvent(char16_t unicode, uint8_t mods, KeyEvent* event) {
  if (unicode >= 0xDC00 && unicode <= 0xDFFF) return false;
  const uint8_t alt = mods & kModAlt;
  if (unicode < 0x80) {
    *event = Event(Kind::kByte, unicode, alt);
  } else if (unicode >= 0xD800 && unicode <= 0xDBFF) {
    *event = Event(Kind::kChar, 0x10000, alt);  // any code point beyond code page 437
  } else {
    *event = Event(Kind::kChar, unicode, alt);
  }
  return true;
}

// The key event a key-down record reports; false when it types nothing.
bool EventOfRecord(const KeyRecord& record, KeyEvent* event) {
  const uint16_t vk = record.virtual_key;
  const uint8_t mods = ModsOf(record.state);
  if (vk >= kVkF1 && vk <= kVkF12) {
    *event = Event(Kind::kFunction, vk - kVkF1 + 1u, mods);
    return true;
  }
  if (vk >= kVkPrior && vk <= kVkDown) {
    *event = Event(Kind::kNav, CodeOf(kNavByVk[vk - kVkPrior]), mods);
    return true;
  }
  switch (vk) {
    case kVkInsert:
      *event = Event(Kind::kNav, CodeOf(NavKey::kIns), mods);
      return true;
    case kVkDelete:
      *event = Event(Kind::kNav, CodeOf(NavKey::kDel), mods);
      return true;
    case kVkClear:
      *event = Event(Kind::kNav, CodeOf(NavKey::kBegin), mods);
      return true;
    case kVkEscape:
      *event = Event(Kind::kControl, CodeOf(ControlKey::kEsc), mods);
      return true;
    case kVkReturn:
      *event = Event(Kind::kControl, CodeOf(ControlKey::kEnter), mods);
      return true;
    case kVkTab:
      *event = Event(Kind::kControl, CodeOf(ControlKey::kTab), mods);
      return true;
    case kVkBack:
      *event = Event(Kind::kControl, CodeOf(ControlKey::kBackspace), mods);
      return true;
    default:
      break;
  }
  if (vk >= kVkNumpad0 && vk <= kVkNumpad0 + 9) {
    *event = Event(Kind::kKeypad, vk - kVkNumpad0, mods);
    return true;
  }
  if (vk > kVkNumpad0 + 9 && vk <= kVkDivide) {
    *event = Event(Kind::kKeypad, CodeOf(kKeypadByVk[vk - kVkNumpad0 - 10]), mods);
    return true;
  }
  const char us = UsCharOfVk(vk);
  const bool printable = record.unicode >= 0x20 && record.unicode != 0x7F;
  if (us != 0) {
    // AltGr (Right Alt with Ctrl) with a character types that character, as on a European
    // keyboard; Ctrl or Alt otherwise make the key the US key of that name.
    if ((mods & kModAlt) && (mods & kModCtrl) && printable) {
      return CharacterEvent(record.unicode, 0, event);
    }
    if (mods & (kModAlt | kModCtrl)) {
      *event = Event(Kind::kText, static_cast<uint32_t>(us), mods);
      event->base = static_cast<uint32_t>(us);
      return true;
    }
    if (record.unicode == 0) return false;  // a dead key: the character comes with the next key
    return CharacterEvent(record.unicode, 0, event);
  }
  if (vk == 0 && record.unicode == 0) {
    NavKey nav;
    if (!NavOfScan(record.scan, &nav)) return false;
    *event = Event(Kind::kNav, CodeOf(nav), mods);
    return true;
  }
  // A key without a virtual-key code of ours that types a character (pasted or composed text, a
  // key of another layout); modifier keys and the like type nothing.
  if (record.unicode == 0) return false;
  const bool altgr = (mods & kModAlt) && (mods & kModCtrl) && printable;
  return CharacterEvent(record.unicode, altgr ? 0 : mods, event);
}

}  // namespace

bool AltInState(uint32_t state) {
  if (state & kRecordLeftAlt) return true;
  return (state & kRecordRightAlt) != 0 && (state & kAnyCtrl) == 0;
}

BiosKeys BiosKeysOfRecord(const KeyRecord& record) {
  if (IsAltKey(record.virtual_key)) {
    // Alt with keypad digits: the console hands over the character with the Alt key's release.
    if (record.key_down || record.unicode == 0) return BiosKeys{};
    KeyEvent event;
    if (!CharacterEvent(record.unicode, 0, &event)) return BiosKeys{};
    return BiosKeysOf(event);
  }
  if (!record.key_down) return BiosKeys{};
  KeyEvent event;
  if (!EventOfRecord(record, &event)) return BiosKeys{};
  return BiosKeysOf(event);
}

bool RecordKeys::Take(const KeyRecord& record) {
  const BiosKeys keys = BiosKeysOfRecord(record);
  const size_t times = record.key_down && record.repeat > 1 ? record.repeat : 1;
  if (size_t{keys.count} * times > ahead_.Room()) return false;
  if (IsAltKey(record.virtual_key)) {
    // The state of the Alt key's own record may or may not count the key itself: its event
    // says whether it is down. Right Alt is the enhanced one.
    const uint32_t own = (record.state & kRecordEnhanced) ? kRecordRightAlt : kRecordLeftAlt;
    alt_ = AltInState(record.key_down ? record.state | own : record.state & ~own);
  } else {
    alt_ = AltInState(record.state);
  }
  if (keys.no_pc_form) no_pc_form_ += static_cast<int>(times);
  for (size_t t = 0; t < times; ++t) {
    for (int i = 0; i < keys.count; ++i) ahead_.Push(keys.codes[static_cast<size_t>(i)]);
  }
  return true;
}

}  // namespace terminal
