// The BIOS key codes of the US-layout enhanced keyboard: the character keys, Ctrl and Alt with
// them, the function, cursor, editing and keypad keys with each modifier, and the code page 437
// characters typed from Unicode.
#include "terminal/key_codes.h"

#include "text/cp437.h"

namespace terminal {
namespace {

using Kind = KeyEvent::Kind;

constexpr uint16_t kKeyEsc = 0x011B;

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
  keys[0x0A] = 0x240A;  // Ctrl+J: a terminal's Enter sends CR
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
constexpr uint16_t CtrlCode(uint32_t c) {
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

constexpr uint32_t ShiftedAscii(uint32_t c) {
  for (const KeyCap& cap : kKeyCaps) {
    if (static_cast<uint8_t>(cap.plain) == c) return static_cast<uint8_t>(cap.shifted);
  }
  return c;
}

constexpr bool PrintableAscii(uint32_t c) {
  return c >= 0x20 && c < 0x7F;
}

// Scan codes of the cursor and editing keys (Shift changes nothing on the grey keys); the keypad's
// 5 without Num Lock has no Alt code.
constexpr uint8_t kNavPlain[kNavKeyCount] = {0x48, 0x50, 0x4B, 0x4D, 0x47, 0x4F,
                                             0x49, 0x51, 0x52, 0x53, 0x4C};
constexpr uint8_t kNavCtrl[kNavKeyCount] = {0x8D, 0x91, 0x73, 0x74, 0x77, 0x75,
                                            0x84, 0x76, 0x92, 0x93, 0x8F};
constexpr uint8_t kNavAlt[kNavKeyCount] = {0x98, 0xA0, 0x9B, 0x9D, 0x97, 0x9F,
                                           0x99, 0xA1, 0xA2, 0xA3, 0x00};

// The keypad keys that type a character (Num Lock on): character and scan code.
constexpr char kKeypadChar[kKeypadKeyCount] = {'0', '1', '2', '3', '4', '5', '6',  '7', '8',
                                               '9', '.', '/', '*', '-', '+', '\r', '=', ','};
constexpr uint8_t kKeypadScan[kKeypadKeyCount] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C,
                                                  0x4D, 0x47, 0x48, 0x49, 0x53, 0x35,
                                                  0x37, 0x4A, 0x4E, 0x1C, 0x0D, 0x33};

// Collects what one event types.
class Typed {
 public:
  void Push(uint16_t code) {
    if (code != 0 && keys_.count < keys_.codes.size()) keys_.codes[keys_.count++] = code;
  }
  void AltChord() { keys_.alt_chord = true; }
  const BiosKeys& keys() const { return keys_; }

  void TypeAscii(uint32_t c, bool alt) {
    uint16_t key = kAsciiKeys[c & 0x7F];
    if (alt) {
      AltChord();
      key = AltCode(static_cast<uint8_t>(key >> 8));
    }
    Push(key);
  }

  void TypeCodePoint(uint32_t cp, bool alt) {
    if (alt) {
      AltChord();  // the BIOS has no code for Alt with a character beyond ASCII
      return;
    }
    if (cp < 0x80) {
      if (PrintableAscii(cp)) TypeAscii(cp, false);
      return;
    }
    const int character = text::PcCharacterOf(static_cast<long>(cp));
    if (character < 0) {
      keys_.no_pc_form = true;
      return;
    }
    Push(static_cast<uint16_t>(character));
  }

  void TypeFunction(uint32_t n, uint8_t mods) {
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
      AltChord();
      scan = kAlt[n - 1];
    } else if (mods & kModCtrl) {
      scan = kCtrl[n - 1];
    } else if (mods & kModShift) {
      scan = kShift[n - 1];
    }
    Push(static_cast<uint16_t>(scan << 8));
  }

  void TypeNav(uint32_t nav, uint8_t mods) {
    if (nav >= kNavKeyCount) return;
    uint8_t scan = kNavPlain[nav];
    if (mods & kModAlt) {
      AltChord();
      scan = kNavAlt[nav];
    } else if (mods & kModCtrl) {
      scan = kNavCtrl[nav];
    }
    Push(static_cast<uint16_t>(scan << 8));
  }

  void TypeControl(uint32_t key, uint8_t mods) {
    if (key > CodeOf(ControlKey::kBackspace)) return;
    // Plain, Shift, Ctrl, Alt.
    constexpr uint16_t kCodes[4][4] = {
        {kKeyEsc, kKeyEsc, kKeyEsc, 0x0100},  // Esc
        {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},     // Enter
        {0x0F09, 0x0F00, 0x9400, 0xA500},     // Tab
        {0x0E08, 0x0E08, 0x0E7F, 0x0E00},     // Backspace
    };
    int column = 0;
    if (mods & kModAlt) {
      AltChord();
      column = 3;
    } else if (mods & kModCtrl) {
      column = 2;
    } else if (mods & kModShift) {
      column = 1;
    }
    Push(kCodes[key][column]);
  }

  void TypeKeypad(uint32_t index, uint8_t mods) {
    if (index >= kKeypadKeyCount) return;
    if (index == CodeOf(KeypadKey::kEnter)) {
      TypeControl(CodeOf(ControlKey::kEnter), mods);
      return;
    }
    if (mods & kModAlt) {
      AltChord();  // Alt with the keypad composes character numbers on a PC: not done here
      return;
    }
    if (mods & kModCtrl) return;
    Push(static_cast<uint16_t>(kKeypadScan[index] << 8 | static_cast<uint8_t>(kKeypadChar[index])));
  }

  void TypeText(const KeyEvent& event) {
    // Which PC key it is, for Alt and Ctrl: the character, or the key at the same place on a US
    // keyboard when the layout's own character is not ASCII.
    uint32_t key = PrintableAscii(event.code)   ? event.code
                   : PrintableAscii(event.base) ? event.base
                                                : 0;
    if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
    if (event.mods & kModAlt) {
      if (key != 0) {
        TypeAscii(key, true);
      } else {
        AltChord();
      }
      return;
    }
    if (event.mods & kModCtrl) {
      Push(CtrlCode(key));
      return;
    }
    for (int i = 0; i < event.text_len; ++i) TypeCodePoint(event.text[i], false);
    if (event.text_len != 0) return;
    // Without the text the character follows from the key, Shift and Caps Lock.
    uint32_t ch = event.code;
    if (event.mods & kModShift) ch = event.shifted != 0 ? event.shifted : ShiftedAscii(event.code);
    if (event.mods & kModCapsLock) {
      if (ch >= 'a' && ch <= 'z') {
        ch -= 'a' - 'A';
      } else if (ch >= 'A' && ch <= 'Z') {
        ch += 'a' - 'A';
      }
    }
    TypeCodePoint(ch, false);
  }

 private:
  BiosKeys keys_;
};

}  // namespace

BiosKeys BiosKeysOf(const KeyEvent& event) {
  Typed typed;
  if (event.phase == KeyEvent::Phase::kReleased) return typed.keys();
  const bool alt = (event.mods & kModAlt) != 0;
  switch (event.kind) {
    case Kind::kByte:
      typed.TypeAscii(event.code, alt);
      break;
    case Kind::kChar:
      typed.TypeCodePoint(event.code, alt);
      break;
    case Kind::kFunction:
      typed.TypeFunction(event.code, event.mods);
      break;
    case Kind::kNav:
      typed.TypeNav(event.code, event.mods);
      break;
    case Kind::kControl:
      typed.TypeControl(event.code, event.mods);
      break;
    case Kind::kKeypad:
      typed.TypeKeypad(event.code, event.mods);
      break;
    case Kind::kText:
      typed.TypeText(event);
      break;
    case Kind::kAltKey:
      break;
  }
  return typed.keys();
}

}  // namespace terminal
