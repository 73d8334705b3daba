// Console key records as BIOS key codes: each kind of key with its modifiers, AltGr, keys the
// console reports without a virtual-key code, repeats, and the Alt state the records show.
#include "terminal/key_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using terminal::KeyRecord;

// Short names for the state bits, so that a row of the tables below fits on one line and bits
// combine with |, as in kRAlt | kLCtrl for AltGr.
constexpr uint32_t kShift = terminal::kRecordShift;
constexpr uint32_t kLAlt = terminal::kRecordLeftAlt;
constexpr uint32_t kRAlt = terminal::kRecordRightAlt;
constexpr uint32_t kLCtrl = terminal::kRecordLeftCtrl;
constexpr uint32_t kRCtrl = terminal::kRecordRightCtrl;
constexpr uint32_t kEnh = terminal::kRecordEnhanced;
constexpr uint32_t kNum = terminal::kRecordNumLock;
constexpr uint32_t kCaps = terminal::kRecordCapsLock;

// Leaves the repeat count at the struct's own default, for which the tests expect the key to be
// typed once. A test that needs another count sets it on the returned record before handing it
// over.
KeyRecord Down(uint16_t vk, uint16_t scan, char16_t unicode, uint32_t state) {
  KeyRecord record;
  record.key_down = true;
  record.virtual_key = vk;
  record.scan = scan;
  record.unicode = unicode;
  record.state = state;
  return record;
}

// Differs from the press only in key_down. The character stays a parameter because a release can
// carry one: letting go of Alt after keypad digits delivers the composed character.
KeyRecord Up(uint16_t vk, uint16_t scan, char16_t unicode, uint32_t state) {
  KeyRecord record = Down(vk, scan, unicode, state);
  record.key_down = false;
  return record;
}

// Turns codes into text so that a failed comparison prints them in hex: {0x1E61, 0x2D78} becomes
// "1E61 2D78 ". An empty list gives an empty string, which is how a key that types nothing is
// compared.
std::string Hex(const std::vector<uint16_t>& codes) {
  std::string out;
  // Four digits, a space and the terminating null take 6 bytes; a uint16_t can't need more than
  // four hex digits.
  char buf[8];
  for (uint16_t code : codes) {
    std::snprintf(buf, sizeof buf, "%04X ", code);
    out += buf;
  }
  return out;
}

// Copies just the first `count` entries, so whatever the rest of the array holds can't affect a
// comparison.
std::vector<uint16_t> CodesOf(const terminal::BiosKeys& keys) {
  return {keys.codes.begin(), keys.codes.begin() + keys.count};
}

// Pops until HasKey() turns false, so the codes come out in reading order and the queue is left
// empty for the caller.
std::vector<uint16_t> Drain(terminal::RecordKeys& keys) {
  std::vector<uint16_t> out;
  while (keys.HasKey()) out.push_back(keys.PopKey());
  return out;
}

TEST(KeyRecords, EachKindOfKeyGivesTheCodeTheTerminalKeysGive) {
  // Empty `codes` has two meanings, which `no_pc_form` tells apart: false for a key that types
  // nothing, such as Shift, and true for a character that has no code, such as the euro sign.
  struct Case {
    const char* name;
    KeyRecord record;
    std::vector<uint16_t> codes;
    bool no_pc_form;
  };
  // A plain key's code is the scan code in the high byte and the character in the low one: 'a' on
  // scan 0x1E gives 0x1E61. Alt with a letter clears the low byte, so Alt+q is 0x1000. Some keys
  // don't follow their scan code: F12 has scan 0x58 but gives 0x8600. A character outside ASCII
  // has a zero high byte and its code page 437 byte, 0x82 for e acute. Of a surrogate pair only
  // the high half sets the flag, so one character isn't reported twice.
  const Case cases[] = {
      {"F1", Down(0x70, 0x3B, 0, 0), {0x3B00}, false},
      {"F10", Down(0x79, 0x44, 0, 0), {0x4400}, false},
      {"F12", Down(0x7B, 0x58, 0, 0), {0x8600}, false},
      {"Shift+F3", Down(0x72, 0x3D, 0, kShift), {0x5600}, false},
      {"Ctrl+F3", Down(0x72, 0x3D, 0, kRCtrl), {0x6000}, false},
      {"Alt+F3", Down(0x72, 0x3D, 0, kLAlt), {0x6A00}, false},
      {"Up", Down(0x26, 0x48, 0, kEnh), {0x4800}, false},
      {"Down", Down(0x28, 0x50, 0, kEnh), {0x5000}, false},
      {"Left", Down(0x25, 0x4B, 0, kEnh), {0x4B00}, false},
      {"Right", Down(0x27, 0x4D, 0, kEnh), {0x4D00}, false},
      {"Home", Down(0x24, 0x47, 0, kEnh), {0x4700}, false},
      {"End", Down(0x23, 0x4F, 0, kEnh), {0x4F00}, false},
      {"PgUp", Down(0x21, 0x49, 0, kEnh), {0x4900}, false},
      {"PgDn", Down(0x22, 0x51, 0, kEnh), {0x5100}, false},
      {"Ins", Down(0x2D, 0x52, 0, kEnh), {0x5200}, false},
      {"Del", Down(0x2E, 0x53, 0, kEnh), {0x5300}, false},
      {"Ctrl+Left", Down(0x25, 0x4B, 0, kEnh | kLCtrl), {0x7300}, false},
      {"Alt+Up", Down(0x26, 0x48, 0, kEnh | kLAlt), {0x9800}, false},
      {"keypad Home without Num Lock", Down(0x24, 0x47, 0, 0), {0x4700}, false},
      {"keypad 5 without Num Lock", Down(0x0C, 0x4C, 0, 0), {0x4C00}, false},
      // wine's console gives Home and End with no virtual-key code.
      {"Home by scan code", Down(0, 0x47, 0, kEnh), {0x4700}, false},
      {"End by scan code", Down(0, 0x4F, 0, kEnh), {0x4F00}, false},
      {"Ctrl+End by scan code", Down(0, 0x4F, 0, kEnh | kLCtrl), {0x7500}, false},
      {"unknown scan code", Down(0, 0x70, 0, 0), {}, false},
      {"Esc", Down(0x1B, 0x01, 0x1B, 0), {0x011B}, false},
      {"Alt+Esc", Down(0x1B, 0x01, 0x1B, kLAlt), {0x0100}, false},
      {"Enter", Down(0x0D, 0x1C, '\r', 0), {0x1C0D}, false},
      {"Ctrl+Enter", Down(0x0D, 0x1C, '\n', kLCtrl), {0x1C0A}, false},
      {"keypad Enter", Down(0x0D, 0x1C, '\r', kEnh), {0x1C0D}, false},
      {"Backspace", Down(0x08, 0x0E, 0x08, 0), {0x0E08}, false},
      {"Tab", Down(0x09, 0x0F, '\t', 0), {0x0F09}, false},
      {"Shift+Tab", Down(0x09, 0x0F, '\t', kShift), {0x0F00}, false},
      {"a", Down('A', 0x1E, 'a', 0), {0x1E61}, false},
      {"Shift+a", Down('A', 0x1E, 'A', kShift), {0x1E41}, false},
      {"Caps Lock a", Down('A', 0x1E, 'A', kCaps), {0x1E41}, false},
      {"Shift+1", Down('1', 0x02, '!', kShift), {0x0221}, false},
      {"space", Down(0x20, 0x39, ' ', 0), {0x3920}, false},
      {"slash", Down(0xBF, 0x35, '/', 0), {0x352F}, false},
      {"Alt+q", Down('Q', 0x10, 'q', kLAlt), {0x1000}, false},
      {"Alt+Shift+x", Down('X', 0x2D, 'X', kLAlt | kShift), {0x2D00}, false},
      {"Alt+1", Down('1', 0x02, '1', kLAlt), {0x7800}, false},
      {"Alt+=", Down(0xBB, 0x0D, '=', kLAlt), {0x8300}, false},
      {"Alt+a with no character", Down('A', 0x1E, 0, kLAlt), {0x1E00}, false},
      {"Right Alt alone on a US keyboard + x", Down('X', 0x2D, 'x', kRAlt), {0x2D00}, false},
      {"Ctrl+c", Down('C', 0x2E, 0x03, kLCtrl), {0x2E03}, false},
      {"Ctrl+z", Down('Z', 0x2C, 0x1A, kRCtrl), {0x2C1A}, false},
      {"Ctrl+[", Down(0xDB, 0x1A, 0x1B, kLCtrl), {0x1A1B}, false},
      {"Ctrl+Shift+2", Down('2', 0x03, 0, kLCtrl | kShift), {0x0300}, false},
      {"Ctrl+1 has no code", Down('1', 0x02, 0, kLCtrl), {}, false},
      // AltGr as Windows reports it, Right Alt with Left Ctrl: the character, as the US key that
      // types it (as a terminal's byte does).
      {"AltGr+q on a German keyboard", Down('Q', 0x10, '@', kRAlt | kLCtrl), {0x0340}, false},
      {"AltGr+7 on a German keyboard", Down('7', 0x08, '{', kRAlt | kLCtrl), {0x1A7B}, false},
      {"AltGr+e types the euro sign", Down('E', 0x12, u'\u20AC', kRAlt | kLCtrl), {}, true},
      {"Ctrl+Alt+a without a character", Down('A', 0x1E, 0, kRAlt | kLCtrl), {0x1E00}, false},
      {"e acute", Down(0xDE, 0x28, u'\u00E9', 0), {0x0082}, false},
      {"euro sign", Down(0, 0, u'\u20AC', 0), {}, true},
      {"high surrogate", Down(0, 0, u'\xD83D', 0), {}, true},
      {"low surrogate", Down(0, 0, u'\xDE00', 0), {}, false},
      {"pasted character without a key", Down(0, 0, 'k', 0), {0x256B}, false},
      {"pasted line end without a key", Down(0, 0, '\r', 0), {0x1C0D}, false},
      {"dead key", Down(0xDD, 0x0D, 0, 0), {}, false},
      {"keypad 7 with Num Lock", Down(0x67, 0x47, '7', kNum), {0x4737}, false},
      {"keypad *", Down(0x6A, 0x37, '*', kNum), {0x372A}, false},
      {"keypad -", Down(0x6D, 0x4A, '-', kNum), {0x4A2D}, false},
      {"keypad /", Down(0x6F, 0x35, '/', kNum | kEnh), {0x352F}, false},
      {"Alt with keypad 1 composes, no key", Down(0x61, 0x4F, 0, kLAlt | kNum), {}, false},
      {"Shift", Down(0x10, 0x2A, 0, kShift), {}, false},
      {"Ctrl", Down(0x11, 0x1D, 0, kLCtrl), {}, false},
      {"Alt", Down(0x12, 0x38, 0, kLAlt), {}, false},
      {"Caps Lock", Down(0x14, 0x3A, 0, kCaps), {}, false},
      {"release of a", Up('A', 0x1E, 'a', 0), {}, false},
      {"release of F3", Up(0x72, 0x3D, 0, 0), {}, false},
      {"release of Alt after keypad digits", Up(0x12, 0x38, u'\u00C7', 0), {0x0080}, false},
      {"release of Alt alone", Up(0x12, 0x38, 0, 0), {}, false},
  };
  for (const Case& c : cases) {
    const terminal::BiosKeys keys = terminal::BiosKeysOfRecord(c.record);
    EXPECT_EQ(Hex(CodesOf(keys)), Hex(c.codes)) << c.name;
    // Checked apart from the codes, since an empty list alone can't tell an ignored key from a
    // character that was lost.
    EXPECT_EQ(keys.no_pc_form, c.no_pc_form) << c.name;
  }
}

TEST(KeyRecords, AltHeldFollowsTheAltKeyAndTheModifierState) {
  // `alt_held` is what AltHeld() must answer after this step's record has been taken, not before
  // it.
  struct Step {
    KeyRecord record;
    bool alt_held;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Alt+F3 as wine reports it, the Alt key's own records with and without its bit in the state,
  // Right Alt, AltGr, and a key whose state shows Alt without the Alt key's records.
  const Case cases[] = {
      {"Alt+F3",
       {{Down(0x12, 0x38, 0, kLAlt), true},
        {Down(0x72, 0x3D, 0, kLAlt), true},
        {Up(0x72, 0x3D, 0, kLAlt), true},
        {Up(0x12, 0x38, 0, 0), false}}},
      {"Alt records that leave their own key out of the state",
       {{Down(0x12, 0x38, 0, 0), true}, {Up(0x12, 0x38, 0, kLAlt), false}}},
      {"Right Alt", {{Down(0x12, 0x38, 0, kEnh), true}, {Up(0x12, 0x38, 0, kEnh | kRAlt), false}}},
      {"AltGr is not Alt",
       {{Down(0x11, 0x1D, 0, kLCtrl), false},
        {Down(0x12, 0x38, 0, kEnh | kRAlt | kLCtrl), false},
        {Down('Q', 0x10, '@', kRAlt | kLCtrl), false}}},
      {"state without the Alt key's records",
       {{Down('X', 0x2D, 'x', kLAlt), true}, {Down('Y', 0x15, 'y', 0), false}}},
  };
  for (const Case& c : cases) {
    // A new object for each case, so Alt left held by one can't leak into the next; within a case
    // the state carries over from step to step.
    terminal::RecordKeys keys;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Stops the test on failure, because each later step's expectation builds on this record
      // having been taken.
      ASSERT_TRUE(keys.Take(c.steps[i].record));
      // For the Alt key's own record the press or release decides, whatever the state bit says: a
      // press with state 0 gives true, a release with kLAlt still set gives false. For other keys
      // the state bits decide, and Right Alt together with Left Ctrl doesn't count as Alt.
      EXPECT_EQ(keys.AltHeld(), c.steps[i].alt_held) << c.name << ", step " << i;
    }
  }
}

TEST(KeyRecords, LosingTheFocusReleasesAlt) {
  terminal::RecordKeys keys;
  ASSERT_TRUE(keys.Take(Down(0x12, 0x38, 0, kLAlt)));
  EXPECT_TRUE(keys.AltHeld());
  // No release record will arrive here, so without this call Alt would stay held.
  keys.LostFocus();  // Alt+Tab: the release goes to another window
  EXPECT_FALSE(keys.AltHeld());
}

TEST(KeyRecords, RepeatsTypeTheKeyThatManyTimesInOrder) {
  terminal::RecordKeys keys;
  KeyRecord held_x = Down('X', 0x2D, 'x', 0);
  held_x.repeat = 3;
  KeyRecord zero_repeat = Down('Y', 0x15, 'y', 0);
  // A count of zero still types the key once, which is the single 1579 at the end of the expected
  // list.
  zero_repeat.repeat = 0;
  KeyRecord euro = Down(0, 0, u'\u20AC', 0);
  // This types no code, but each repeat counts as a character without a PC form, hence the 2
  // expected below.
  euro.repeat = 2;
  ASSERT_TRUE(keys.Take(Down('A', 0x1E, 'a', 0)));
  ASSERT_TRUE(keys.Take(held_x));
  ASSERT_TRUE(keys.Take(zero_repeat));
  ASSERT_TRUE(keys.Take(euro));
  // The release adds nothing to the queue, although x was typed three times before it.
  ASSERT_TRUE(keys.Take(Up('X', 0x2D, 'x', 0)));
  EXPECT_EQ(Hex(Drain(keys)), Hex({0x1E61, 0x2D78, 0x2D78, 0x2D78, 0x1579}));
  EXPECT_EQ(keys.TakeNoPcForm(), 2);
  // The call before this one handed over the count and reset it, so the same characters aren't
  // reported twice.
  EXPECT_EQ(keys.TakeNoPcForm(), 0);
}

TEST(KeyRecords, ARecordThatDoesNotFitIsLeftWholeAndTheKeysKeepTheirOrder) {
  terminal::RecordKeys keys;
  KeyRecord held = Down('A', 0x1E, 'a', 0);
  // The largest 16-bit count, so that few records are needed to fill the queue. The loop stops
  // once a whole such record no longer fits.
  held.repeat = 0xFFFF;
  while (keys.Room() >= held.repeat) ASSERT_TRUE(keys.Take(held));
  // Below 0xFFFF after the loop, so room + 1 still fits the 16-bit repeat count without wrapping
  // to zero.
  const size_t room = keys.Room();
  // With no room left, the exact fit further down would be a repeat of 0, which types one key and
  // so wouldn't fit.
  ASSERT_GT(room, 0u);
  // Too many repeats for the room left: nothing of it is taken, not even the Alt state.
  held.repeat = static_cast<uint16_t>(room + 1);
  held.state = kLAlt;
  EXPECT_FALSE(keys.Take(held));
  EXPECT_EQ(keys.Room(), room);
  EXPECT_FALSE(keys.AltHeld());
  // What types nothing always fits; what fits exactly is taken.
  EXPECT_TRUE(keys.Take(Up('A', 0x1E, 'a', 0)));
  held.repeat = static_cast<uint16_t>(room);
  // Back to plain 'a': with Alt the record would type 1E00, and the 1E61 withdrawn below is meant
  // to match what fills the queue.
  held.state = 0;
  EXPECT_TRUE(keys.Take(held));
  EXPECT_EQ(keys.Room(), 0u);
  // The queue is full of 1E61 at this point; withdrawing one frees the place that the B on the
  // next line needs.
  EXPECT_TRUE(keys.WithdrawKey(0x1E61));
  EXPECT_TRUE(keys.Take(Down('B', 0x30, 'b', 0)));
  keys.ClearKeys();
  EXPECT_FALSE(keys.HasKey());
}

}  // namespace
