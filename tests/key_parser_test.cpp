// Key parser: which key, which modifiers and which event type each kind of terminal input reports,
// and what it swallows without a key event.
#include "terminal/key_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using terminal::KeyEvent;
using terminal::KeyParser;
using Kind = KeyEvent::Kind;
using Phase = KeyEvent::Phase;
using namespace std::string_literals;

// Zero from NextDeadline means that nothing is pending, so the clock starts above it.
constexpr uint64_t kT0 = 1000;
constexpr uint8_t kShift = terminal::kModShift;
constexpr uint8_t kAlt = terminal::kModAlt;
constexpr uint8_t kCtrl = terminal::kModCtrl;
constexpr uint8_t kCaps = terminal::kModCapsLock;
// Super is kept in the mods as the protocol's own bit: the number 74 in a case below is 1 plus
// Shift 1, Super 8 and Caps Lock 64.
constexpr uint8_t kSuper = 8;

// An event as text, so that a failure shows every field.
std::string Describe(const KeyEvent& event) {
  // Indexed by the value of Kind, so the names must stay in the order of the enum, and a new kind
  // needs a name here.
  static const char* const kKinds[] = {"byte",    "char",   "function", "nav",
                                       "control", "keypad", "text",     "alt key"};
  // The same holds for Phase.
  static const char* const kPhases[] = {"typed", "pressed", "repeated", "released"};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s %X mods %X %s", kKinds[static_cast<int>(event.kind)],
                event.code, event.mods, kPhases[static_cast<int>(event.phase)]);
  std::string out = buf;
  // The alternates and the text are compared for text keys alone; for other kinds a value in these
  // fields would not show in a failure.
  if (event.kind == Kind::kText) {
    std::snprintf(buf, sizeof buf, " shifted %X base %X text", event.shifted, event.base);
    out += buf;
    for (int i = 0; i < event.text_len; ++i) {
      std::snprintf(buf, sizeof buf, " %X", event.text[i]);
      out += buf;
    }
  }
  // The mark at the end keeps events apart once they are joined into one string, so the order and
  // the number of events are compared too.
  return out + "; ";
}

// Adds each event to one string as it is handed over, across all calls of Feed and Tick. An empty
// string means that nothing was reported.
struct Collect : terminal::KeyEventSink {
  void OnKeyEvent(const KeyEvent& event) override { text += Describe(event); }
  std::string text;
};

// The expected events, written out field by field.
struct Want {
  Kind kind;
  uint32_t code;
  uint8_t mods;
  Phase phase;
  // 0 means that the terminal named no shifted key, and likewise for the base key below, so most
  // rows can leave these out.
  uint32_t shifted = 0;
  uint32_t base = 0;
  std::vector<uint32_t> text = {};
};

// Turns the expected events into real KeyEvents and prints them with the function above, so both
// sides of a comparison have the same format.
std::string Describe(const std::vector<Want>& wants) {
  std::string out;
  for (const Want& want : wants) {
    KeyEvent event;
    event.kind = want.kind;
    event.code = want.code;
    event.mods = want.mods;
    event.phase = want.phase;
    event.shifted = want.shifted;
    event.base = want.base;
    // text_len is both the count and the next free index, which relies on a new KeyEvent starting
    // with it at 0.
    for (uint32_t cp : want.text) event.text[event.text_len++] = cp;
    out += Describe(event);
  }
  return out;
}

// An empty list of events means that the bytes must be swallowed without a report.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<Want> events;
};

// Semicolons separate the fields of a sequence and colons their parts. In
// "1089:1057:99;2;1057:769" the key is 1089, its shifted key 1057 and its base key 99, the number
// 2 is 1 plus Shift, and the text is the two code points 1057 and 769. A value of 1114112 is one
// past the last Unicode code point and is left out while the event itself stays. "\xe2\x96" lacks
// its third byte, so its bytes become Alt with 0x62, 'b', and Alt with 0x16.
const std::vector<Case> kCases = {
    // Input that is not a key report says nothing of which keys are down: typed.
    {"byte", "q", {{Kind::kByte, 'q', 0, Phase::kTyped}}},
    {"control byte", "\x03", {{Kind::kByte, 0x03, 0, Phase::kTyped}}},
    {"Esc-prefixed byte is Alt", "\033q", {{Kind::kByte, 'q', kAlt, Phase::kTyped}}},
    {"8th bit is Alt", "\xb1", {{Kind::kByte, '1', kAlt, Phase::kTyped}}},
    {"Esc Esc",
     "\033\033",
     {{Kind::kByte, 0x1B, 0, Phase::kTyped}, {Kind::kByte, 0x1B, 0, Phase::kTyped}}},
    {"Esc [ alone is Alt+[", "\033[", {{Kind::kByte, '[', kAlt, Phase::kTyped}}},
    {"Esc O alone is Alt+O", "\033O", {{Kind::kByte, 'O', kAlt, Phase::kTyped}}},
    {"UTF-8", "\xe2\x96\x91", {{Kind::kChar, 0x2591, 0, Phase::kTyped}}},
    {"Esc-prefixed UTF-8 is Alt", "\033\xc3\xa9", {{Kind::kChar, 0xE9, kAlt, Phase::kTyped}}},
    {"UTF-8 cut short is 8th-bit Alt",
     "\xe2\x96",
     {{Kind::kByte, 'b', kAlt, Phase::kTyped}, {Kind::kByte, 0x16, kAlt, Phase::kTyped}}},
    // Sequences are key reports: pressed unless they say otherwise.
    {"SS3 F1", "\033OP", {{Kind::kFunction, 1, 0, Phase::kPressed}}},
    {"CSI F3 with Shift and Ctrl",
     "\033[1;6R",
     {{Kind::kFunction, 3, kShift | kCtrl, Phase::kPressed}}},
    {"F12 with every PC modifier",
     "\033[24;8~",
     {{Kind::kFunction, 12, kShift | kAlt | kCtrl, Phase::kPressed}}},
    {"old xterm modifier after SS3", "\033O3Q", {{Kind::kFunction, 2, kAlt, Phase::kPressed}}},
    {"rxvt F4", "\033[14~", {{Kind::kFunction, 4, 0, Phase::kPressed}}},
    {"console F5", "\033[[E", {{Kind::kFunction, 5, 0, Phase::kPressed}}},
    {"console Shift+F8 keeps its Shift",
     "\033[32~",
     {{Kind::kFunction, 8, kShift, Phase::kPressed}}},
    {"console Shift+F3 with Ctrl too",
     "\033[25;5~",
     {{Kind::kFunction, 3, kShift | kCtrl, Phase::kPressed}}},
    {"Shift+Tab",
     "\033[Z",
     {{Kind::kControl, terminal::CodeOf(terminal::ControlKey::kTab), kShift, Phase::kPressed}}},
    {"Ctrl+Up",
     "\033[1;5A",
     {{Kind::kNav, terminal::CodeOf(terminal::NavKey::kUp), kCtrl, Phase::kPressed}}},
    {"End by number",
     "\033[8~",
     {{Kind::kNav, terminal::CodeOf(terminal::NavKey::kEnd), 0, Phase::kPressed}}},
    {"keypad 5",
     "\033[E",
     {{Kind::kNav, terminal::CodeOf(terminal::NavKey::kBegin), 0, Phase::kPressed}}},
    {"keypad 7 in application mode", "\033Ow", {{Kind::kKeypad, 7, 0, Phase::kPressed}}},
    {"keypad Enter in application mode",
     "\033OM",
     {{Kind::kKeypad, terminal::CodeOf(terminal::KeypadKey::kEnter), 0, Phase::kPressed}}},
    // The kitty protocol: event types, every modifier bit, the key's alternates and its text.
    {"kitty repeat",
     "\033[1;1:2B",
     {{Kind::kNav, terminal::CodeOf(terminal::NavKey::kDown), 0, Phase::kRepeated}}},
    {"kitty release", "\033[15;3:3~", {{Kind::kFunction, 5, kAlt, Phase::kReleased}}},
    {"unknown event type", "\033[15;1:4~\033[97;1:0u", {}},
    {"Caps Lock and Super bits kept",
     "\033[97;74u",
     {{Kind::kText, 'a', kShift | kSuper | kCaps, Phase::kPressed}}},
    {"key with shifted key, base key and text",
     "\033[1089:1057:99;2;1057:769u",
     {{Kind::kText, 1089, kShift, Phase::kPressed, 1057, 99, {1057, 769}}}},
    {"text beyond Unicode left out",
     "\033[97;1;1114112:66u",
     {{Kind::kText, 'a', 0, Phase::kPressed, 0, 0, {66}}}},
    {"shifted key beyond Unicode left out",
     "\033[97:1114112;2u",
     {{Kind::kText, 'a', kShift, Phase::kPressed}}},
    {"kitty text release", "\033[97;1:3u", {{Kind::kText, 'a', 0, Phase::kReleased}}},
    {"kitty Enter and Backspace",
     "\033[13;5u\033[8u",
     {{Kind::kControl, terminal::CodeOf(terminal::ControlKey::kEnter), kCtrl, Phase::kPressed},
      {Kind::kControl, terminal::CodeOf(terminal::ControlKey::kBackspace), 0, Phase::kPressed}}},
    {"kitty keypad",
     "\033[57409u\033[57416u",
     {{Kind::kKeypad, terminal::CodeOf(terminal::KeypadKey::kDecimal), 0, Phase::kPressed},
      {Kind::kKeypad, terminal::CodeOf(terminal::KeypadKey::kSeparator), 0, Phase::kPressed}}},
    {"kitty keypad Delete",
     "\033[57426;5u",
     {{Kind::kNav, terminal::CodeOf(terminal::NavKey::kDel), kCtrl, Phase::kPressed}}},
    {"left Alt press",
     "\033[57443;3u",
     {{Kind::kAltKey, terminal::CodeOf(terminal::AltKey::kLeft), kAlt, Phase::kPressed}}},
    {"right Alt release",
     "\033[57449;1:3u",
     {{Kind::kAltKey, terminal::CodeOf(terminal::AltKey::kRight), 0, Phase::kReleased}}},
    {"AltGr",
     "\033[57453;1:2u",
     {{Kind::kAltKey, terminal::CodeOf(terminal::AltKey::kIsoLevel3), 0, Phase::kRepeated}}},
    {"other modifier and lock keys", "\033[57441;2u\033[57454u\033[57358u\033[57360u", {}},
    {"keys a PC does not have", "\033[57376u\033[57428u\033[63743u", {}},
    {"start-up replies", "\033[?15u\033[?62;22c", {}},
};

// Feeds the bytes in the pieces given by `cuts`, which must rise, lets the timeouts run out and
// returns all events as text. Without cuts the whole string goes in at once.
std::string Parse(const std::string& bytes, const std::vector<size_t>& cuts) {
  KeyParser parser;
  Collect sink;
  uint64_t now = kT0;
  size_t from = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    // The longest pause that still belongs to the same input; at the full timeout a split Esc
    // sequence would fall apart into typed bytes.
    if (i > 0) now += KeyParser::kEscTimeoutMs - 1;
    const size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()) + from, to - from, now, sink);
    from = to;
  }
  // Settles a lone Esc, an Esc [ or a character cut short at the end of the input. The bound keeps
  // a deadline that did not go away from hanging the test, and the check below then reports it.
  for (int i = 0; i < 4 && parser.NextDeadline() != 0; ++i)
    parser.Tick(parser.NextDeadline(), sink);
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that returns a string.
  EXPECT_EQ(parser.NextDeadline(), 0u);
  return sink.text;
}

// A parser event says more than a BIOS code can, such as releases and the Caps Lock bit, so these
// are checked here field by field.
TEST(KeyParser, ReportsTheKeyModifiersAndEventTypeOfEachCase) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parse(c.bytes, {}), Describe(c.events));
  }
}

// Each byte comes just inside the timeout after the one before, so every state the parser can
// pause in must survive between two calls of Feed.
TEST(KeyParser, ReportsTheSameEventsByteByByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> every_byte;
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(Parse(c.bytes, every_byte), Describe(c.events));
  }
}

// The Esc is reported by Tick and not by Feed, so a caller has to keep ticking at NextDeadline or
// the key does not arrive until more input does.
TEST(KeyParser, HandsOverALoneEscOnlyWhenItsTimeoutEnds) {
  KeyParser parser;
  Collect sink;
  parser.Feed(reinterpret_cast<const uint8_t*>("\033"), 1, kT0, sink);
  EXPECT_EQ(parser.NextDeadline(), kT0 + KeyParser::kEscTimeoutMs);
  parser.Tick(kT0 + KeyParser::kEscTimeoutMs - 1, sink);
  // One millisecond early nothing may be handed over, because a sequence could still follow.
  EXPECT_EQ(sink.text, "");
  parser.Tick(kT0 + KeyParser::kEscTimeoutMs, sink);
  EXPECT_EQ(sink.text, Describe({{Kind::kByte, 0x1B, 0, Phase::kTyped}}));
  EXPECT_EQ(parser.NextDeadline(), 0u);
}

// The flags depend on the question mark after the [. The last row has the same final letters, u
// and c, with > or with no mark at all, and must set neither flag.
TEST(KeyParser, NotesTheStartUpRepliesOnly) {
  struct Reply {
    const char* bytes;
    bool kitty;
    bool attributes;
  };
  const Reply kReplies[] = {
      {"\033[?15u", true, false},
      {"\033[?62;22c", false, true},
      {"\033[>1;10;0c\033[15u\033[62c", false, false},  // secondary attributes, a key, a key
  };
  // Each row needs a new parser, since a flag set by one row would still be set in the next.
  for (const Reply& reply : kReplies) {
    SCOPED_TRACE(reply.bytes);
    KeyParser parser;
    Collect sink;
    const std::string bytes = reply.bytes;
    parser.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), kT0, sink);
    EXPECT_EQ(parser.SawKittyReply(), reply.kitty);
    EXPECT_EQ(parser.SawDeviceAttributes(), reply.attributes);
  }
}

// The text must be made of decimal digits alone and give at most 10000; otherwise the default is
// used.
TEST(KeyParser, TakesTheEscTimeoutFromAnEscdelayValue) {
  struct Value {
    const char* escdelay;
    uint64_t ms;
  };
  // A value above the limit is not cut down to it: 10001 gives the default, and so does a number
  // too long for 64 bits. "0" is valid and means no wait, and "0100" is read as decimal 100, not
  // as octal 64. A unit, a sign or a leading space makes the whole value invalid.
  const Value kValues[] = {
      {nullptr, KeyParser::kEscTimeoutMs},
      {"", KeyParser::kEscTimeoutMs},
      {"0", 0},
      {"25", 25},
      {"0100", 100},
      {"10000", 10000},
      {"10001", KeyParser::kEscTimeoutMs},
      {"99999999999999999999999", KeyParser::kEscTimeoutMs},
      {"12ms", KeyParser::kEscTimeoutMs},
      {"-5", KeyParser::kEscTimeoutMs},
      {" 5", KeyParser::kEscTimeoutMs},
  };
  for (const Value& value : kValues) {
    // The first row is a null pointer, which stands for a variable that is not set, so the trace
    // prints a word in its place.
    SCOPED_TRACE(value.escdelay != nullptr ? value.escdelay : "(unset)");
    EXPECT_EQ(terminal::EscTimeoutOf(value.escdelay), value.ms);
  }
}

}  // namespace
