// BIOS key mapping: each key with each combination of modifiers, the kitty protocol's character
// keys with their text, Shift and Caps Lock, characters from Unicode, and what types nothing.
#include "terminal/key_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using terminal::BiosKeysOf;
using terminal::KeyEvent;
using Kind = KeyEvent::Kind;
using Phase = KeyEvent::Phase;

constexpr uint8_t kShift = terminal::kModShift;
constexpr uint8_t kAlt = terminal::kModAlt;
constexpr uint8_t kCtrl = terminal::kModCtrl;
constexpr uint8_t kCaps = terminal::kModCapsLock;
// The kitty protocol's bits for two modifiers that must not affect the codes, alone or together
// with others.
constexpr uint8_t kSuper = 8;
constexpr uint8_t kNumLock = 128;

// Codes and the Alt chord as text, so that a failure shows them in hex.
std::string Describe(const terminal::BiosKeys& keys) {
  std::string out;
  char buf[8];
  for (int i = 0; i < keys.count; ++i) {
    std::snprintf(buf, sizeof buf, "%04X ", keys.codes[i]);
    out += buf;
  }
  return out + (keys.alt_chord ? "(Alt chord)" : "");
}

std::string Describe(const std::vector<uint16_t>& codes, bool alt_chord) {
  terminal::BiosKeys keys;
  for (uint16_t code : codes) keys.codes[keys.count++] = code;
  keys.alt_chord = alt_chord;
  return Describe(keys);
}

// Leaves the shifted key, the base key and the text at their defaults; Text() fills those in.
KeyEvent Event(Kind kind, uint32_t code, uint8_t mods, Phase phase) {
  KeyEvent event;
  event.kind = kind;
  event.code = code;
  event.mods = mods;
  event.phase = phase;
  return event;
}

// A key and its BIOS codes plain, with Shift, with Ctrl and with Alt; 0 where there is none.
struct Row {
  const char* name;
  Kind kind;
  uint32_t code;
  // Indexed by Column, so the four codes must stand in that enum's order.
  uint16_t column[4];
};
// The values 0 to 3 are used directly as indexes into Row::column.
enum Column { kPlain, kWithShift, kWithCtrl, kWithAlt };

const Row kRows[] = {
    {"F1", Kind::kFunction, 1, {0x3B00, 0x5400, 0x5E00, 0x6800}},
    {"F2", Kind::kFunction, 2, {0x3C00, 0x5500, 0x5F00, 0x6900}},
    {"F3", Kind::kFunction, 3, {0x3D00, 0x5600, 0x6000, 0x6A00}},
    {"F4", Kind::kFunction, 4, {0x3E00, 0x5700, 0x6100, 0x6B00}},
    {"F5", Kind::kFunction, 5, {0x3F00, 0x5800, 0x6200, 0x6C00}},
    {"F6", Kind::kFunction, 6, {0x4000, 0x5900, 0x6300, 0x6D00}},
    {"F7", Kind::kFunction, 7, {0x4100, 0x5A00, 0x6400, 0x6E00}},
    {"F8", Kind::kFunction, 8, {0x4200, 0x5B00, 0x6500, 0x6F00}},
    {"F9", Kind::kFunction, 9, {0x4300, 0x5C00, 0x6600, 0x7000}},
    {"F10", Kind::kFunction, 10, {0x4400, 0x5D00, 0x6700, 0x7100}},
    {"F11", Kind::kFunction, 11, {0x8500, 0x8700, 0x8900, 0x8B00}},
    {"F12", Kind::kFunction, 12, {0x8600, 0x8800, 0x8A00, 0x8C00}},
    {"Up", Kind::kNav, terminal::CodeOf(terminal::NavKey::kUp), {0x4800, 0x4800, 0x8D00, 0x9800}},
    {"Down",
     Kind::kNav,
     terminal::CodeOf(terminal::NavKey::kDown),
     {0x5000, 0x5000, 0x9100, 0xA000}},
    {"Left",
     Kind::kNav,
     terminal::CodeOf(terminal::NavKey::kLeft),
     {0x4B00, 0x4B00, 0x7300, 0x9B00}},
    {"Right",
     Kind::kNav,
     terminal::CodeOf(terminal::NavKey::kRight),
     {0x4D00, 0x4D00, 0x7400, 0x9D00}},
    {"Home",
     Kind::kNav,
     terminal::CodeOf(terminal::NavKey::kHome),
     {0x4700, 0x4700, 0x7700, 0x9700}},
    {"End", Kind::kNav, terminal::CodeOf(terminal::NavKey::kEnd), {0x4F00, 0x4F00, 0x7500, 0x9F00}},
    {"PgUp",
     Kind::kNav,
     terminal::CodeOf(terminal::NavKey::kPgUp),
     {0x4900, 0x4900, 0x8400, 0x9900}},
    {"PgDn",
     Kind::kNav,
     terminal::CodeOf(terminal::NavKey::kPgDn),
     {0x5100, 0x5100, 0x7600, 0xA100}},
    {"Ins", Kind::kNav, terminal::CodeOf(terminal::NavKey::kIns), {0x5200, 0x5200, 0x9200, 0xA200}},
    {"Del", Kind::kNav, terminal::CodeOf(terminal::NavKey::kDel), {0x5300, 0x5300, 0x9300, 0xA300}},
    {"keypad 5 without Num Lock",
     Kind::kNav,
     terminal::CodeOf(terminal::NavKey::kBegin),
     {0x4C00, 0x4C00, 0x8F00, 0}},
    {"Esc",
     Kind::kControl,
     terminal::CodeOf(terminal::ControlKey::kEsc),
     {0x011B, 0x011B, 0x011B, 0x0100}},
    {"Enter",
     Kind::kControl,
     terminal::CodeOf(terminal::ControlKey::kEnter),
     {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}},
    {"Tab",
     Kind::kControl,
     terminal::CodeOf(terminal::ControlKey::kTab),
     {0x0F09, 0x0F00, 0x9400, 0xA500}},
    {"Backspace",
     Kind::kControl,
     terminal::CodeOf(terminal::ControlKey::kBackspace),
     {0x0E08, 0x0E08, 0x0E7F, 0x0E00}},
    {"keypad 0", Kind::kKeypad, 0, {0x5230, 0x5230, 0, 0}},
    {"keypad 9", Kind::kKeypad, 9, {0x4939, 0x4939, 0, 0}},
    {"keypad .",
     Kind::kKeypad,
     terminal::CodeOf(terminal::KeypadKey::kDecimal),
     {0x532E, 0x532E, 0, 0}},
    {"keypad /",
     Kind::kKeypad,
     terminal::CodeOf(terminal::KeypadKey::kDivide),
     {0x352F, 0x352F, 0, 0}},
    {"keypad -",
     Kind::kKeypad,
     terminal::CodeOf(terminal::KeypadKey::kSubtract),
     {0x4A2D, 0x4A2D, 0, 0}},
    {"keypad =",
     Kind::kKeypad,
     terminal::CodeOf(terminal::KeypadKey::kEqual),
     {0x0D3D, 0x0D3D, 0, 0}},
    {"keypad ,",
     Kind::kKeypad,
     terminal::CodeOf(terminal::KeypadKey::kSeparator),
     {0x332C, 0x332C, 0, 0}},
    {"keypad Enter",
     Kind::kKeypad,
     terminal::CodeOf(terminal::KeypadKey::kEnter),
     {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00}},
    // Typed bytes carry no Shift or Ctrl of their own: only Alt changes them.
    {"byte a", Kind::kByte, 'a', {0x1E61, 0x1E61, 0x1E61, 0x1E00}},
    {"byte 1", Kind::kByte, '1', {0x0231, 0x0231, 0x0231, 0x7800}},
    {"byte =", Kind::kByte, '=', {0x0D3D, 0x0D3D, 0x0D3D, 0x8300}},
    {"byte space", Kind::kByte, ' ', {0x3920, 0x3920, 0x3920, 0x3920}},
    {"byte Tab", Kind::kByte, '\t', {0x0F09, 0x0F09, 0x0F09, 0xA500}},
    {"byte Esc", Kind::kByte, 0x1B, {0x011B, 0x011B, 0x011B, 0x0100}},
    {"byte DEL", Kind::kByte, 0x7F, {0x0E08, 0x0E08, 0x0E08, 0x0E00}},
};

// Which column each combination of modifiers picks: Alt before Ctrl before Shift, and the
// modifiers a PC does not have change nothing.
struct Combo {
  uint8_t mods;
  Column column;
};
// Caps Lock picks the plain column even for the byte 'a', because a typed byte already has its
// final case. Letters of the kitty protocol do follow Caps Lock and are tested in kTextCases.
const Combo kCombos[] = {
    {0, kPlain},
    {kShift, kWithShift},
    {kCtrl, kWithCtrl},
    {kCtrl | kShift, kWithCtrl},
    {kAlt, kWithAlt},
    {kAlt | kShift, kWithAlt},
    {kAlt | kCtrl, kWithAlt},
    {kAlt | kCtrl | kShift, kWithAlt},
    {kCaps, kPlain},
    {kSuper | kNumLock, kPlain},
    {kCaps | kShift, kWithShift},
    {kSuper | kCtrl, kWithCtrl},
    {kNumLock | kAlt, kWithAlt},
};

// Repeats must give the same codes as the first press, so each pair of key and modifiers is tried
// in both phases.
TEST(BiosKeys, EachKeyWithEachCombinationOfModifiers) {
  for (const Row& row : kRows) {
    for (const Combo& combo : kCombos) {
      SCOPED_TRACE(std::string(row.name) + ", mods " + std::to_string(combo.mods));
      const uint16_t code = row.column[combo.column];
      // A 0 has to become an empty list; kept as a code it would be described as "0000" and never
      // match a key that types nothing.
      const std::vector<uint16_t> want =
          code != 0 ? std::vector<uint16_t>{code} : std::vector<uint16_t>{};
      for (Phase phase : {Phase::kPressed, Phase::kRepeated}) {
        // The chord is expected from the column and not from the code, so it is also required
        // where Alt yields no code.
        EXPECT_EQ(Describe(BiosKeysOf(Event(row.kind, row.code, combo.mods, phase))),
                  Describe(want, combo.column == kWithAlt));
      }
    }
  }
}

// A kitty key that types a character, and a character from UTF-8.
struct TextCase {
  const char* name;
  KeyEvent event;
  std::vector<uint16_t> codes;
  // Expected with Alt even when no code comes out, as for a character that has no US key.
  bool alt_chord;
};

// Zero for the shifted or base key means that the terminal reported none. The text may hold at
// most KeyEvent::kMaxText characters.
KeyEvent Text(uint32_t code, uint8_t mods, uint32_t shifted = 0, uint32_t base = 0,
              std::vector<uint32_t> text = {}) {
  KeyEvent event = Event(Kind::kText, code, mods, Phase::kPressed);
  event.shifted = shifted;
  event.base = base;
  for (uint32_t cp : text) event.text[event.text_len++] = cp;
  return event;
}

// A character that arrived as UTF-8 has no press or release of its own, hence the phase kTyped.
KeyEvent Char(uint32_t cp, uint8_t mods) {
  return Event(Kind::kChar, cp, mods, Phase::kTyped);
}

// Text sent with a key wins over the key itself, unless Ctrl or Alt is held. Without text, Shift
// takes the reported shifted key, else the US layout: '1' becomes '!', 0221. Shift and Caps Lock
// cancel each other for letters. Ctrl and Alt on a non-Latin key go by its base key: 1089 with
// base 'c' and Ctrl gives 2E03, and without a base nothing. Characters outside ASCII have scan
// code 0 and the PC character below it, so 0xE9 gives 0082.
const std::vector<TextCase> kTextCases = {
    {"a", Text('a', 0), {0x1E61}, false},
    {"Shift+a", Text('a', kShift), {0x1E41}, false},
    {"Caps Lock a", Text('a', kCaps), {0x1E41}, false},
    {"Caps Lock Shift+a", Text('a', kCaps | kShift), {0x1E61}, false},
    {"Caps Lock leaves digits", Text('1', kCaps), {0x0231}, false},
    {"Shift+1 from the US keyboard", Text('1', kShift), {0x0221}, false},
    {"Shift with the layout's shifted key", Text(223, kShift, '?'), {0x353F}, false},
    {"Ctrl+a", Text('a', kCtrl), {0x1E01}, false},
    {"Ctrl with a capital", Text('A', kCtrl | kShift), {0x1E01}, false},
    {"Ctrl+[", Text('[', kCtrl), {0x1A1B}, false},
    {"Ctrl+space", Text(' ', kCtrl), {0x3920}, false},
    {"Ctrl+2", Text('2', kCtrl), {0x0300}, false},
    {"Ctrl+1 has no code", Text('1', kCtrl), {}, false},
    {"Ctrl by the US key", Text(1089, kCtrl, 0, 'c'), {0x2E03}, false},
    {"Ctrl without a US key", Text(1089, kCtrl), {}, false},
    {"Alt+a", Text('a', kAlt), {0x1E00}, true},
    {"Alt with a capital", Text('Q', kAlt | kShift), {0x1000}, true},
    {"Alt+1", Text('1', kAlt), {0x7800}, true},
    {"Alt by the US key", Text(1089, kAlt, 0, 'c'), {0x2E00}, true},
    {"Alt without a US key", Text(233, kAlt), {}, true},
    {"Alt before Ctrl", Text('a', kAlt | kCtrl), {0x1E00}, true},
    {"text before the key", Text('a', kShift, 'A', 0, {0xE9}), {0x0082}, false},
    {"text in order", Text('a', 0, 0, 0, {'a', 0xE9, 'b'}), {0x1E61, 0x0082, 0x3062}, false},
    {"text at its longest", Text('a', 0, 0, 0, std::vector<uint32_t>(KeyEvent::kMaxText, 'x')),
     std::vector<uint16_t>(KeyEvent::kMaxText, 0x2D78), false},
    {"text under Ctrl is not typed", Text('c', kCtrl, 0, 0, {'c'}), {0x2E03}, false},
    {"text under Alt is not typed", Text('c', kAlt, 0, 0, {'c'}), {0x2E00}, true},
    {"control code as text", Text(0, 0, 0, 0, {27, 13}), {}, false},
    {"character without text", Text(233, 0), {0x0082}, false},
    {"character without a glyph", Text(0x20AC, 0), {}, false},
    {"UTF-8 letter", Char('a', 0), {0x1E61}, false},
    {"UTF-8 shade", Char(0x2591, 0), {0x00B0}, false},
    {"beta for the sharp s glyph", Char(0x03B2, 0), {0x00E1}, false},
    {"micro sign", Char(0x03BC, 0), {0x00E6}, false},
    {"ohm sign", Char(0x2126, 0), {0x00EA}, false},
    {"smiley glyph is not Ctrl+A", Char(0x263A, 0), {}, false},
    {"control code as a character", Char(0x01, 0), {}, false},
    {"Alt with a character", Char(0xE9, kAlt), {}, true},
};

// The flag is compared along with the codes, so an Alt case that types nothing still differs from
// a key that is ignored.
TEST(BiosKeys, CharacterKeysAndText) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(BiosKeysOf(c.event)), Describe(c.codes, c.alt_chord));
  }
}

// A character the PC has no form for is told apart from keys that rightly type nothing, so that
// the bell can ring for it.
TEST(BiosKeys, CharactersWithoutAPcForm) {
  struct Case {
    const char* name;
    KeyEvent event;
    bool no_pc_form;
  };
  // One character without a form is enough to set the flag, even beside an 'a' that has one.
  // Control codes and Alt combinations leave it clear, because they are not meant to type that
  // character; the euro sign with Alt is therefore false.
  const Case cases[] = {
      {"euro sign", Char(0x20AC, 0), true},
      {"emoji", Char(0x1F600, 0), true},
      {"CJK character", Char(0x4E2D, 0), true},
      {"euro sign as a kitty key", Text(0x20AC, 0), true},
      {"euro sign in a kitty key's text", Text('e', 0, 0, 0, {'a', 0x20AC}), true},
      {"u umlaut", Char(0xFC, 0), false},
      {"letter", Char('a', 0), false},
      {"control code", Char(0x01, 0), false},
      {"smiley glyph", Char(0x263A, 0), true},
      {"Alt with a character", Char(0x20AC, kAlt), false},
      {"function key", Event(Kind::kFunction, 5, 0, Phase::kPressed), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BiosKeysOf(c.event).no_pc_form, c.no_pc_form);
  }
}

TEST(BiosKeys, ReleasesAndTheAltKeyTypeNothing) {
  std::vector<KeyEvent> events;
  for (const Row& row : kRows) {
    for (const Combo& combo : kCombos) {
      events.push_back(Event(row.kind, row.code, combo.mods, Phase::kReleased));
    }
  }
  for (const TextCase& c : kTextCases) {
    KeyEvent event = c.event;
    event.phase = Phase::kReleased;
    events.push_back(event);
  }
  for (Phase phase : {Phase::kPressed, Phase::kRepeated, Phase::kReleased}) {
    for (uint8_t mods : {uint8_t{0}, kAlt}) {
      for (terminal::AltKey key :
           {terminal::AltKey::kLeft, terminal::AltKey::kRight, terminal::AltKey::kIsoLevel3}) {
        events.push_back(Event(Kind::kAltKey, terminal::CodeOf(key), mods, phase));
      }
    }
  }
  for (const KeyEvent& event : events) {
    SCOPED_TRACE(std::to_string(static_cast<int>(event.kind)) + " " + std::to_string(event.code) +
                 " mods " + std::to_string(event.mods));
    EXPECT_EQ(Describe(BiosKeysOf(event)), "");
  }
}

}  // namespace
