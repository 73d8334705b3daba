// Key decoder: terminal bytes to BIOS key codes for xterm, the Linux console and the kitty keyboard
// protocol; the Esc timeout, the Alt state, input split anywhere and input that is garbage.
#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using terminal::KeyDecoder;
using namespace std::string_literals;

using Keys = std::vector<uint16_t>;

// NextDeadline returns 0 when nothing is pending, so times counted from 1000 cannot be mistaken
// for that answer.
constexpr uint64_t kT0 = 1000;
// How long an undecided start is held: a lone Esc, Esc with [ or O behind it, or the first bytes
// of a UTF-8 character. When it ends, the held bytes become keys.
constexpr uint64_t kEsc = KeyDecoder::kEscTimeoutMs;
// How long a sequence that has got past its opening waits for its next byte. When it ends, the
// bytes are dropped and make no key. The slow-link cases with pauses of 1000 ms pass only while
// this is more than 1000.
constexpr uint64_t kSeq = KeyDecoder::kSequencePatienceMs;
constexpr uint16_t kZ = 0x2C7A;  // the 'z' typed after garbage: it must come through, alone

// Keys as text, so that a failure shows them in hex.
std::string Hex(const Keys& keys) {
  std::string out;
  // Four hex digits, the space and the terminating zero take 6 of the 8 bytes.
  char buf[8];
  for (uint16_t key : keys) {
    std::snprintf(buf, sizeof buf, "%04X ", key);
    out += buf;
  }
  return out;
}

void Feed(KeyDecoder& decoder, const std::string& bytes, uint64_t now_ms) {
  // The length goes along explicitly, so a zero byte in the input, as in the Ctrl+@ case, is fed
  // like any other.
  decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now_ms);
}

// Bytes as text for a failure message: controls and bytes past ASCII in hex.
std::string Escaped(const std::string& bytes) {
  std::string out;
  char buf[8];
  // Reading as unsigned char keeps a byte such as 0xC3 at 195. As a signed char it would be
  // negative and print as ffffffc3, too long for the buffer.
  for (unsigned char b : bytes) {
    if (b >= 0x21 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    }
  }
  return out;
}

// Lets time pass as the main loop does: a Tick at each deadline up to `now_ms`.
void RunUntil(KeyDecoder& decoder, uint64_t now_ms) {
  // The loop is bounded so that a decoder which kept reporting a deadline already past would fail
  // a test instead of hanging it.
  for (int i = 0; i < 16; ++i) {
    const uint64_t deadline = decoder.NextDeadline();
    if (deadline == 0 || deadline > now_ms) break;
    // Ticking at the deadline itself, not at the later `now_ms`, makes whatever starts there start
    // at the right time. An Alt chord settled by the Esc timeout, for instance, begins its Alt
    // hint at that moment.
    decoder.Tick(deadline);
  }
  decoder.Tick(now_ms);
}

// Lets every timeout that is pending run out.
uint64_t Settle(KeyDecoder& decoder) {
  // Returns the time of the last deadline ticked, or 0 if nothing was pending, so a caller that
  // goes on using a clock must take the later of the two.
  uint64_t now = 0;
  // One timeout can start another: Esc [ is settled as Alt+[ at the Esc timeout, and the Alt hint
  // then has a deadline of its own. The loop therefore asks again after each Tick.
  for (int i = 0; i < 16 && decoder.NextDeadline() != 0; ++i) {
    now = decoder.NextDeadline();
    decoder.Tick(now);
  }
  return now;
}

// Gives the keys oldest first and leaves the queue empty, so a second call returns just what was
// decoded in between.
Keys Drain(KeyDecoder& decoder) {
  Keys keys;
  while (decoder.HasKey()) keys.push_back(decoder.PopKey());
  return keys;
}

// One row of a table: the bytes a terminal sends and the complete list of keys they must give once
// all timeouts have run out. An empty list means that the input is swallowed.
struct Case {
  const char* name;
  // A plain literal is copied up to its first zero byte, so a case that contains one needs the s
  // suffix, as in "\0"s.
  std::string bytes;
  // The high byte is the scan code and the low byte the character: 0x1E61 is the A key with 'a'
  // (0x61). The low byte is 0 for keys such as F1 (0x3B00), and the high byte is 0 for characters
  // that come from no key, such as e acute (0x0082).
  Keys keys;
};

// A byte above 0x7F that does not form UTF-8 is read as Alt plus its low seven bits: 0xB1 gives
// 0x31, '1', hence Alt+1. The surrogate row does this three times, as 0x6D, 0x20 and 0x00. Some
// literals are split before an 'a' because a hex escape takes in every hex digit that follows, so
// "\xac" and "a" written together would be one escape.
const std::vector<Case> kPlainCases = {
    {"letter", "a", {0x1E61}},
    {"capital", "A", {0x1E41}},
    {"digit", "1", {0x0231}},
    {"space", " ", {0x3920}},
    {"q", "q", {0x1071}},
    {"shifted symbols", "!~|?", {0x0221, 0x297E, 0x2B7C, 0x353F}},
    {"Enter as CR", "\r", {0x1C0D}},
    {"Ctrl+J is not Enter", "\n", {0x240A}},
    {"Tab", "\t", {0x0F09}},
    {"Backspace as DEL", "\x7f", {0x0E08}},
    {"Backspace as Ctrl+H", "\b", {0x0E08}},
    {"Ctrl+C", "\x03", {0x2E03}},
    {"Ctrl+A and Ctrl+Z", "\x01\x1a", {0x1E01, 0x2C1A}},
    {"Ctrl+@", "\0"s, {0x0300}},
    {"Ctrl+\\ ] ^ _", "\x1c\x1d\x1e\x1f", {0x2B1C, 0x1B1D, 0x071E, 0x0C1F}},
    {"lone Esc", "\033", {0x011B}},
    {"Esc Esc", "\033\033", {0x011B, 0x011B}},
    {"Esc Esc then a sequence", "\033\033[A", {0x011B, 0x4800}},
    {"e acute", "\xc3\xa9", {0x0082}},
    {"u umlaut", "\xc3\xbc", {0x0081}},
    {"light shade", "\xe2\x96\x91", {0x00B0}},
    {"no-break space", "\xc2\xa0", {0x00FF}},
    {"beta typed for the sharp s glyph", "\xce\xb2", {0x00E1}},
    {"euro has no glyph",
     "\xe2\x82\xac"
     "a",
     {0x1E61}},
    {"emoji has no glyph",
     "\xf0\x9f\x98\x80"
     "a",
     {0x1E61}},
    {"smiley glyph is not typed as Ctrl+A", "\xe2\x98\xba", {}},
    {"8th-bit Alt+1", "\xb1", {0x7800}},
    {"8th-bit Alt+a, then x",
     "\xe1"
     "x",
     {0x1E00, 0x2D78}},
    {"8th-bit Alt+C alone", "\xc3", {0x2E00}},
    {"8th-bit Alt+DEL", "\xff", {0x0E00}},
    {"surrogate is not UTF-8", "\xed\xa0\x80", {0x3200, 0x3920, 0x7900}},
};

// Alt codes carry no character, so Alt+q and Alt+Shift+Q both give 0x1000. Esc followed by [, O or
// ] may be a chord or the start of a sequence. It becomes the chord when the timeout ends or when
// the next byte cannot continue a sequence, as with "\033[\r", which gives Alt+[ and then Enter.
// Alt with e acute has no key code, so that row expects the 'a' alone.
const std::vector<Case> kEscAltCases = {
    {"Alt+q", "\033q", {0x1000}},
    {"Alt+Shift+Q", "\033Q", {0x1000}},
    {"Alt+1", "\0331", {0x7800}},
    {"Alt+0", "\0330", {0x8100}},
    {"Alt+- and Alt+=", "\033-\033=", {0x8200, 0x8300}},
    {"Alt+Shift+1", "\033!", {0x7800}},
    {"Alt+Enter", "\033\r", {0x1C00}},
    {"Alt+Backspace", "\033\x7f", {0x0E00}},
    {"Alt+Tab", "\033\t", {0xA500}},
    {"Alt+comma", "\033,", {0x3300}},
    {"Alt+Ctrl+C", "\033\x03", {0x2E00}},
    {"Alt with a non-ASCII character",
     "\033\xc3\xa9"
     "a",
     {0x1E61}},
    {"Alt+[ alone", "\033[", {0x1A00}},
    {"Alt+Shift+O alone", "\033O", {0x1800}},
    {"Alt+[ then Enter", "\033[\r", {0x1A00, 0x1C0D}},
    {"Alt+Shift+O then Esc", "\033O\033", {0x1800, 0x011B}},
    {"Alt+] alone", "\033]", {0x1B00}},
    {"Alt+] then Enter", "\033]\r", {0x1B00, 0x1C0D}},
    {"Alt+] then Esc", "\033]\033", {0x1B00, 0x011B}},
    {"Alt+] then Ctrl+G", "\033]\a", {0x1B00, 0x2207}},
};

// The modifier number is 1 plus Shift 1, Alt 2 and Ctrl 4. So 6 is Shift+Ctrl and gives the Ctrl
// code, while 7 is Alt+Ctrl and gives the Alt code: Alt wins over Ctrl, and Ctrl over Shift.
// "\033[1;2R" has the same form as a cursor position report, and here it must be Shift+F3, while
// "\033[5;10R" among the garbage cases is swallowed.
const std::vector<Case> kXtermCases = {
    {"F1-F4", "\033OP\033OQ\033OR\033OS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
    {"F5-F8", "\033[15~\033[17~\033[18~\033[19~", {0x3F00, 0x4000, 0x4100, 0x4200}},
    {"F9-F12", "\033[20~\033[21~\033[23~\033[24~", {0x4300, 0x4400, 0x8500, 0x8600}},
    {"Shift+F1", "\033[1;2P", {0x5400}},
    {"Ctrl+F1", "\033[1;5P", {0x5E00}},
    {"Alt+F1", "\033[1;3P", {0x6800}},
    {"Ctrl+F2", "\033[1;5Q", {0x5F00}},
    {"Shift+F3 looks like a cursor report", "\033[1;2R", {0x5600}},
    {"Alt+F3", "\033[1;3R", {0x6A00}},
    {"Ctrl+F3", "\033[1;5R", {0x6000}},
    {"Ctrl+F4", "\033[1;5S", {0x6100}},
    {"Ctrl+F5", "\033[15;5~", {0x6200}},
    {"Ctrl+Shift+F3 is Ctrl+F3", "\033[1;6R", {0x6000}},
    {"Ctrl+Alt+F3 is Alt+F3", "\033[1;7R", {0x6A00}},
    {"Alt+F4", "\033[1;3S", {0x6B00}},
    {"Alt+F5", "\033[15;3~", {0x6C00}},
    {"Ctrl+F6 keeps its code", "\033[17;5~", {0x6300}},
    {"Shift+F10", "\033[21;2~", {0x5D00}},
    {"Alt+F10", "\033[21;3~", {0x7100}},
    {"Shift+F11 F12", "\033[23;2~\033[24;2~", {0x8700, 0x8800}},
    {"Ctrl+F11 F12", "\033[23;5~\033[24;5~", {0x8900, 0x8A00}},
    {"Alt+F11 F12", "\033[23;3~\033[24;3~", {0x8B00, 0x8C00}},
    {"arrows", "\033[A\033[B\033[C\033[D", {0x4800, 0x5000, 0x4D00, 0x4B00}},
    {"arrows in cursor key mode", "\033OA\033OD", {0x4800, 0x4B00}},
    {"Home End", "\033[H\033[F\033OH\033OF", {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"Ins Del PgUp PgDn", "\033[2~\033[3~\033[5~\033[6~", {0x5200, 0x5300, 0x4900, 0x5100}},
    {"Home End by number", "\033[1~\033[4~\033[7~\033[8~", {0x4700, 0x4F00, 0x4700, 0x4F00}},
    {"Ctrl+Up", "\033[1;5A", {0x8D00}},
    {"Alt+Left", "\033[1;3D", {0x9B00}},
    {"Shift+Right is Right", "\033[1;2C", {0x4D00}},
    {"Ctrl+Del", "\033[3;5~", {0x9300}},
    {"Alt+PgUp", "\033[5;3~", {0x9900}},
    {"keypad 5 without Num Lock", "\033[E", {0x4C00}},
    {"Shift+Tab", "\033[Z", {0x0F00}},
    {"keypad in application mode", "\033Op\033Oy\033OM\033Ok", {0x5230, 0x4939, 0x1C0D, 0x4E2B}},
    {"old xterm modifier after SS3", "\033O5P", {0x5E00}},
    {"rxvt F1", "\033[11~", {0x3B00}},
};

// The console's F1 to F5 have a second [ after the first, and the letter behind it belongs to the
// key. In the last row "\033[[Z" is therefore swallowed as a whole and just the 'z' is typed.
// Shift+F1 and Shift+F2 send the same bytes as F11 and F12 and cannot be told apart from them.
const std::vector<Case> kConsoleCases = {
    {"F1-F5", "\033[[A\033[[B\033[[C\033[[D\033[[E", {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
    {"Shift+F3..F6", "\033[25~\033[26~\033[28~\033[29~", {0x5600, 0x5700, 0x5800, 0x5900}},
    {"Shift+F7..F10", "\033[31~\033[32~\033[33~\033[34~", {0x5A00, 0x5B00, 0x5C00, 0x5D00}},
    {"Shift+F1 F2 arrive as F11 F12", "\033[23~\033[24~", {0x8500, 0x8600}},
    {"Alt+letter", "\033x", {0x2D00}},
    {"unknown console key", "\033[[Zz", {kZ}},
};

// Each is swallowed whole: nothing but the 'z' after it may come out.
const std::vector<Case> kGarbageCases = {
    {"unknown tilde key", "\033[99~z", {kZ}},
    {"mode report", "\033[?2026;2$yz", {kZ}},
    {"secondary device attributes", "\033[>1;10;0cz", {kZ}},
    {"SGR mouse report", "\033[<0;10;5Mz", {kZ}},
    {"cursor position report", "\033[5;10Rz", {kZ}},
    {"bracketed paste marks", "\033[200~z\033[201~", {kZ}},
    {"intermediate byte", "\033[1 qz", {kZ}},
    {"focus report", "\033[Iz", {kZ}},
    {"huge number", "\033[1;99999999999999999999Pz", {kZ}},
    {"modifier out of range", "\033[1;300Pz", {kZ}},
    {"too many fields", "\033[1;2;3;4;5Az", {kZ}},
    {"too many sub-fields", "\033[97:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16uz", {kZ}},
    {"marker inside the numbers", "\033[1;?5Az", {kZ}},
    // Cut at any length these would read as a plain Up and F1.
    {"over-long CSI", "\033[1;" + std::string(300, '0') + "5Az", {kZ}},
    {"over-long SS3", "\033O" + std::string(300, '0') + "5Pz", {kZ}},
    {"unknown SS3", "\033Oaz", {kZ}},
    {"kitty reply", "\033[?0uz", {kZ}},
    {"device attributes", "\033[?62;cz", {kZ}},
    {"key number past Unicode", "\033[1114112uz", {kZ}},
    {"surrogate key number", "\033[55296uz", {kZ}},
    {"no key number", "\033[;5uz", {kZ}},
    {"unknown event type", "\033[97;1:4uz", {kZ}},
    {"control code as text", "\033[0;;27uz", {kZ}},
    {"Esc restarts a sequence", "\033[1;\033[Az", {0x4800, kZ}},
    {"control byte ends a sequence", "\033[1;5\rz", {0x1C0D, kZ}},
    {"UTF-8 ends a sequence", "\033[1\xc3\xa9", {0x0082}},
    {"OSC string ended by BEL", "\033]0;title\az", {kZ}},
    {"OSC string ended by ESC \\", "\033]11;rgb:0000/0000/0000\033\\z", {kZ}},
    {"OSC string with UTF-8", "\033]2;\xc3\xa9\az", {kZ}},
    {"control byte ends an OSC string", "\033]0;t\rz", {0x1C0D, kZ}},
    {"Esc ends an OSC string", "\033]0;t\033[Az", {0x4800, kZ}},
};

// Fed with SetKittyMode(true). The first ones are byte strings seen from kitty 0.26.5.
const std::vector<Case> kKittyCases = {
    {"Alt press", "\033[57443;3u", {}},
    {"Alt release with the Alt bit", "\033[57443;3:3u", {}},
    {"F3", "\033[R", {0x3D00}},
    {"F3 release", "\033[1;1:3R", {}},
    {"Alt+F4", "\033[1;3S", {0x6B00}},
    {"a", "\033[97u", {0x1E61}},
    {"a release", "\033[97;1:3u", {}},
    {"a repeat", "\033[97;1:2u", {0x1E61}},
    {"a explicit press", "\033[97;1:1u", {0x1E61}},
    {"Shift+a without text", "\033[97;2u", {0x1E41}},
    {"Shift+a with the shifted key", "\033[97:65;2u", {0x1E41}},
    {"Shift+a with text", "\033[97;2;65u", {0x1E41}},
    {"Shift+1 without text", "\033[49;2u", {0x0221}},
    {"Shift with the layout's shifted key", "\033[223:63;2u", {0x353F}},
    {"Caps Lock a", "\033[97;65u", {0x1E41}},
    {"Caps Lock Shift+a", "\033[97;66u", {0x1E61}},
    {"Super is not a PC modifier", "\033[97;9u", {0x1E61}},
    {"Ctrl+C", "\033[99;5u", {0x2E03}},
    {"Ctrl+Shift+C", "\033[99;6u", {0x2E03}},
    {"Ctrl+[", "\033[91;5u", {0x1A1B}},
    {"Ctrl+1 has no BIOS code", "\033[49;5u", {}},
    {"Alt+Q", "\033[113;3u", {0x1000}},
    {"Alt+Q repeat", "\033[113;3:2u", {0x1000}},
    {"Alt+1", "\033[49;3u", {0x7800}},
    {"Ctrl+Alt+Q is Alt+Q", "\033[113;7u", {0x1000}},
    {"Cyrillic Ctrl+es by its US key", "\033[1089::99;5u", {0x2E03}},
    {"e acute by text", "\033[233;1;233u", {0x0082}},
    {"e acute without text", "\033[233u", {0x0082}},
    {"text with no key", "\033[0;;233u", {0x0082}},
    {"Enter Tab Backspace Esc",
     "\033[13u\033[9u\033[127u\033[27u",
     {0x1C0D, 0x0F09, 0x0E08, 0x011B}},
    {"Shift+Tab", "\033[9;2u", {0x0F00}},
    {"Ctrl+Tab", "\033[9;5u", {0x9400}},
    {"Alt+Enter", "\033[13;3u", {0x1C00}},
    {"Ctrl+Enter", "\033[13;5u", {0x1C0A}},
    {"Ctrl+Backspace", "\033[127;5u", {0x0E7F}},
    {"Alt+Esc", "\033[27;3u", {0x0100}},
    {"F1 plain", "\033[P", {0x3B00}},
    {"F3 of newer versions", "\033[13~", {0x3D00}},
    {"Ctrl+F3 of newer versions", "\033[13;5~", {0x6000}},
    {"Shift+F5 press", "\033[15;2:1~", {0x5800}},
    {"F5 release", "\033[15;1:3~", {}},
    {"Up repeat", "\033[1;1:2A", {0x4800}},
    {"Up release", "\033[1;1:3A", {}},
    {"keypad 0 with Num Lock", "\033[57399;129;48u", {0x5230}},
    {"keypad * and Enter", "\033[57411u\033[57414u", {0x372A, 0x1C0D}},
    {"keypad Left", "\033[57417u", {0x4B00}},
    {"keypad 5 without Num Lock", "\033[57427~\033[E", {0x4C00, 0x4C00}},
    {"Shift key", "\033[57441;2u\033[57441;1:3u", {}},
    {"Caps Lock key", "\033[57358u", {}},
    {"F13", "\033[57376u", {}},
    {"media key", "\033[57428u", {}},
    {"plain text still works", "a\xc3\xa9", {0x1E61, 0x0082}},
};

// A table together with the mode it is decoded in. The table is held by pointer, so one table can
// appear in several groups.
struct Group {
  const char* name;
  const std::vector<Case>* cases;
  bool kitty;
};
// The garbage table runs in both modes, since stray replies and broken sequences must be swallowed
// whether or not the kitty protocol is on. A new table is tested only once it has an entry here.
const Group kGroups[] = {
    {"plain", &kPlainCases, false},          {"Esc Alt", &kEscAltCases, false},
    {"xterm", &kXtermCases, false},          {"console", &kConsoleCases, false},
    {"garbage", &kGarbageCases, false},      {"kitty", &kKittyCases, true},
    {"garbage kitty", &kGarbageCases, true},
};

// Feeds the case in the given pieces, each within the Esc timeout of the one before, then lets
// the timeout pass.
Keys DecodePieces(const Case& c, bool kitty, const std::vector<size_t>& cuts) {
  // A new decoder for each run keeps an Alt state, a waiting sequence or a leftover key of one
  // case out of the next.
  KeyDecoder decoder;
  decoder.SetKittyMode(kitty);
  uint64_t now = kT0;
  size_t from = 0;
  // There is one piece more than there are cuts: {} feeds the whole string at once, and {2} on
  // "\033[A" feeds "\033[" and then "A". The cuts must be in rising order and within the string,
  // because `to - from` is unsigned.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    // One millisecond short of the timeout is the longest pause that must not change the result.
    // Over several pieces the total exceeds kEsc, so this also requires the wait to restart with
    // each byte.
    if (i > 0) now += kEsc - 1;
    const size_t to = i < cuts.size() ? cuts[i] : c.bytes.size();
    Feed(decoder, c.bytes.substr(from, to - from), now);
    from = to;
  }
  // Without this a lone Esc or an Esc [ at the end of the input would still be undecided and
  // missing from the drained keys.
  Settle(decoder);
  return Drain(decoder);
}

// The baseline for the tables: each case arrives in a single Feed, so a failure here is about
// decoding and not about split input.
TEST(KeyDecoder, DecodesEachCase) {
  for (const Group& group : kGroups) {
    for (const Case& c : *group.cases) {
      SCOPED_TRACE(std::string(group.name) + ": " + c.name);
      // The keys are compared as hex text because a failure would otherwise print the codes as
      // decimal numbers.
      EXPECT_EQ(Hex(DecodePieces(c, group.kitty, {})), Hex(c.keys));
    }
  }
}

// A read from a terminal can end anywhere, so the state kept between two calls of Feed must carry
// every kind of input. A case of n bytes is run with each of its n - 1 single cuts and then one
// byte at a time.
TEST(KeyDecoder, GivesTheSameKeysWhereverTheInputIsSplit) {
  for (const Group& group : kGroups) {
    for (const Case& c : *group.cases) {
      const std::string want = Hex(c.keys);
      for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
        SCOPED_TRACE(std::string(group.name) + ": " + c.name + ", cut at " + std::to_string(cut));
        // ASSERT ends the test at the first bad cut, since one fault in a long case would
        // otherwise be reported for hundreds of cuts.
        ASSERT_EQ(Hex(DecodePieces(c, group.kitty, {cut})), want);
      }
      // For a one-byte case this list stays empty and the run is the same as feeding it whole.
      std::vector<size_t> every_byte;
      for (size_t cut = 1; cut < c.bytes.size(); ++cut) every_byte.push_back(cut);
      SCOPED_TRACE(std::string(group.name) + ": " + c.name + ", byte by byte");
      EXPECT_EQ(Hex(DecodePieces(c, group.kitty, every_byte)), want);
    }
  }
}

// Gives each test a decoder of its own. The tests that need kitty mode switch it on themselves.
class KeyDecoderTest : public ::testing::Test {
 protected:
  // The member hides the free function of the same name inside the tests, so those that use a
  // local decoder must write ::Feed.
  void Feed(const std::string& bytes, uint64_t now_ms) { ::Feed(decoder_, bytes, now_ms); }
  Keys TakeKeys() { return Drain(decoder_); }

  KeyDecoder decoder_;
};

// The euro sign and the emoji add to the count and not to the queue, and the keys around them keep
// their order.
TEST_F(KeyDecoderTest, CharactersWithoutAPcFormAreCountedNotQueued) {
  Feed("x\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xBC", 0);  // x, euro sign, emoji, u umlaut
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x2D78, 0x0081}));
  EXPECT_EQ(decoder_.TakeNoPcForm(), 2);
  // Reading the count resets it, so a second read gives 0 and no character is reported twice.
  EXPECT_EQ(decoder_.TakeNoPcForm(), 0);
}

// The wait is over at exactly kT0 + kEsc, not one millisecond later. A main loop that sleeps until
// NextDeadline and then calls Tick with that time relies on this.
TEST_F(KeyDecoderTest, LoneEscIsTheEscKeyExactlyWhenTheTimeoutEnds) {
  EXPECT_EQ(decoder_.NextDeadline(), 0u);
  Feed("\033", kT0);
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + kEsc);
  decoder_.Tick(kT0 + kEsc - 1);
  EXPECT_FALSE(decoder_.HasKey());
  decoder_.Tick(kT0 + kEsc);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x011B}));
  // The Esc key leaves nothing behind to wait for, neither a timeout nor an Alt hint.
  EXPECT_EQ(decoder_.NextDeadline(), 0u);
}

// The last millisecond in which the rest may still join the Esc. The next test feeds the same
// bytes one millisecond later and gets three keys.
TEST_F(KeyDecoderTest, SequenceCompletedBeforeTheTimeoutIsOneKey) {
  Feed("\033", kT0);
  Feed("[A", kT0 + kEsc - 1);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x4800}));
  EXPECT_EQ(decoder_.NextDeadline(), 0u);
}

TEST_F(KeyDecoderTest, BytesAfterTheTimeoutFollowTheEscKey) {
  // The Feed settles the Esc first, even when Tick was not called in time.
  Feed("\033", kT0);
  // At the deadline the Esc is already a key, so [ and A are ordinary characters: 0x1A5B and
  // 0x1E41 instead of Up, 0x4800.
  Feed("[A", kT0 + kEsc);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x011B, 0x1A5B, 0x1E41}));
}

// Each piece restarts the wait. The A comes later than kT0 + kSeq but within kSeq of ";5", so the
// whole is still Ctrl+Up, 0x8D00.
TEST_F(KeyDecoderTest, TimeoutCountsFromTheLastByteOfTheSequence) {
  Feed("\033[1", kT0);
  Feed(";5", kT0 + 40);
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + 40 + kSeq);
  decoder_.Tick(kT0 + 40 + kSeq - 1);
  Feed("A", kT0 + 40 + kSeq - 1);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x8D00}));
}

// A dropped sequence must leave no state. If it did, the A that follows would complete Ctrl+Up
// (0x8D00) instead of being typed as 0x1E41.
TEST_F(KeyDecoderTest, SequenceCutShortByTheTimeoutIsDroppedAndWhatFollowsIsTyped) {
  Feed("\033[1;5", kT0);
  decoder_.Tick(kT0 + kSeq - 1);
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + kSeq);
  decoder_.Tick(kT0 + kSeq);
  EXPECT_FALSE(decoder_.HasKey());
  EXPECT_EQ(decoder_.NextDeadline(), 0u);
  Feed("A", kT0 + kSeq + 1);
  Feed("z", kT0 + kSeq + 2);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x1E41, kZ}));
}

// SetEscTimeout replaces the default for the Esc wait alone; the patience for a sequence is not
// shortened with it.
TEST_F(KeyDecoderTest, EscTimeoutIsTheOneSet) {
  decoder_.SetEscTimeout(25);
  Feed("\033", kT0);
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + 25);
  decoder_.Tick(kT0 + 24);
  EXPECT_FALSE(decoder_.HasKey());
  decoder_.Tick(kT0 + 25);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x011B}));
  // A sequence that has begun still waits its own patience, however short the Esc timeout.
  Feed("\033[?62", kT0 + 100);
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + 100 + kSeq);
}

// Input as it comes over a slow or loaded link: pieces, each after a pause, with the main loop
// ticking at every deadline in between.
struct Piece {
  // Counted from the piece before, not from the start of the case; the first piece of each case
  // below has 0.
  uint64_t after_ms;
  std::string bytes;
};
// Like Case, but with the pauses as part of the input, because the same bytes give different keys
// depending on when they come.
struct TimedCase {
  const char* name;
  std::vector<Piece> pieces;
  Keys keys;
};

TEST(KeyDecoder, TerminalRepliesAndSplitKeysLeakNothingOverASlowLink) {
  // The pauses sit on either side of a limit. With kSeq - 1 the rest of a reply still joins it and
  // nothing is typed; with kSeq or more the start has been dropped and the rest is typed, so
  // "2;22c" gives five keys. In the case with a byte a second the pauses add up to 4000 ms, and it
  // holds because each one is measured alone.
  const TimedCase kCases[] = {
      {"device attributes split for 80 ms", {{0, "\033[?6"}, {80, "2;22c"}}, {}},
      {"device attributes split until just before the patience ends",
       {{0, "\033[?6"}, {kSeq - 1, "2;22c"}},
       {}},
      {"device attributes whose rest comes after the patience is typing",
       {{0, "\033[?6"}, {kSeq + 500, "2;22c"}},
       {0x0332, 0x273B, 0x0332, 0x0332, 0x2E63}},
      {"device attributes a byte a second",
       {{0, "\033[?"}, {1000, "6"}, {1000, "2"}, {1000, ";"}, {1000, "c"}},
       {}},
      {"kitty flags reply split", {{0, "\033[?"}, {300, "15u"}}, {}},
      {"size report split", {{0, "\033[8;25"}, {100, ";80t"}}, {}},
      {"cursor report whose rest comes late is typing",
       {{0, "\033[24;"}, {kSeq + 10, "80R"}},
       {0x0938, 0x0B30, 0x1352}},
      {"mode report split", {{0, "\033[?2026;"}, {100, "2$y"}}, {}},
      {"reply amid typing", {{0, "a\033[?0ub\033[?62;c"}, {10, "c"}}, {0x1E61, 0x3062, 0x2E63}},
      {"F4 split after ESC O", {{0, "\033O"}, {80, "S"}}, {0x3E00}},
      {"F4 split after ESC", {{0, "\033"}, {kEsc - 1, "OS"}}, {0x3E00}},
      {"F5 split in its number", {{0, "\033[1"}, {300, "5~"}}, {0x3F00}},
      {"Alt+Shift+O, then S after the Esc timeout", {{0, "\033O"}, {kEsc, "S"}}, {0x1800, 0x1F53}},
      {"Esc, then a letter after the timeout", {{0, "\033"}, {kEsc, "a"}}, {0x011B, 0x1E61}},
      {"typing after a cut sequence", {{0, "\033[1;5"}, {kSeq, "12\r"}}, {0x0231, 0x0332, 0x1C0D}},
      {"a key once the rest can no longer come", {{0, "\033[1;5"}, {2 * kSeq, "A"}}, {0x1E41}},
      {"Esc after a cut sequence starts a key", {{0, "\033[1;5"}, {kSeq, "\033OS"}}, {0x3E00}},
      // Cut short and then a key typed by hand: the sequence goes, the key is itself.
      {"letter after a cut CSI", {{0, "\033[1;"}, {kSeq, "a"}}, {0x1E61}},
      {"letter after a cut mouse report", {{0, "\033[<0;1;1"}, {kSeq, "a"}}, {0x1E61}},
      {"letter after a cut OSC string", {{0, "\033]0;t"}, {kSeq, "a"}}, {0x1E61}},
      {"Esc after a cut OSC string", {{0, "\033]0;t"}, {kSeq, "\033"}}, {0x011B}},
      {"letter after a cut Linux console key", {{0, "\033[["}, {kSeq, "a"}}, {0x1E61}},
      {"OSC string split", {{0, "\033]11;rgb:00"}, {300, "00/0000/0000\033\\"}}, {}},
  };
  for (const TimedCase& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    uint64_t now = kT0;
    for (const Piece& piece : c.pieces) {
      now += piece.after_ms;
      // Time must pass before the piece is fed: a pause of exactly kEsc after "\033O" first
      // settles Alt+Shift+O, and the S that follows is then a letter and not the end of F4.
      RunUntil(decoder, now);
      Feed(decoder, piece.bytes, now);
    }
    Settle(decoder);
    EXPECT_EQ(Hex(Drain(decoder)), Hex(c.keys));
  }
}

// A first UTF-8 byte may also be an Alt chord with the 8th bit set, so it waits as long as an Esc
// does. With 0xA9 behind it, 0xC3 is e acute; left alone, it is 0x43 with Alt, which gives Alt+C,
// 0x2E00.
TEST_F(KeyDecoderTest, UnfinishedUtf8WaitsForTheTimeoutThenIsAlt) {
  Feed("\xc3", kT0);
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + kEsc);
  decoder_.Tick(kT0 + kEsc - 1);
  EXPECT_FALSE(decoder_.HasKey());
  Feed("\xa9", kT0 + kEsc - 1);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x0082}));
  Feed("\xc3", kT0 + 100);
  decoder_.Tick(kT0 + 100 + kEsc);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x2E00}));
}

// Such a terminal sends nothing when Alt is released, so the decoder takes Alt as held for
// kAltHintMs after each chord.
TEST_F(KeyDecoderTest, AltHintFollowsEveryAltChordOnATerminalWithoutKitty) {
  // One chord of each form: Esc prefix, 8th bit, modifier number in a sequence, control byte, and
  // a character without a key code. The last shows that the hint does not depend on a key being
  // queued.
  const std::vector<std::string> chords = {
      "\033q", "\xb1", "\033[1;3R", "\033[15;3~", "\033[1;3A", "\033\r", "\033\xc3\xa9",
  };
  for (const std::string& chord : chords) {
    SCOPED_TRACE(Escaped(chord));
    KeyDecoder decoder;
    ::Feed(decoder, chord, kT0);
    EXPECT_TRUE(decoder.AltHeld(kT0));
    EXPECT_TRUE(decoder.AltHeld(kT0 + KeyDecoder::kAltHintMs - 1));
    // The hint covers kT0 up to but not including kT0 + kAltHintMs. AltHeld works this out from
    // the time passed in, as no Tick has run here.
    EXPECT_FALSE(decoder.AltHeld(kT0 + KeyDecoder::kAltHintMs));
    EXPECT_EQ(decoder.NextDeadline(), kT0 + KeyDecoder::kAltHintMs);
  }
}

TEST_F(KeyDecoderTest, NoAltHintForKeysWithoutAlt) {
  // Keys with Ctrl or Shift in the same sequence forms as the chords above, so a modifier number
  // read wrongly would show up here.
  const std::vector<std::string> keys = {"a",         "\033[1;5Q",  "\033[1;5R",
                                         "\033[1;5S", "\033[15;5~", "\033[1;2R",
                                         "\033[A",    "\033[1;5A",  "\x03"};
  for (const std::string& key : keys) {
    SCOPED_TRACE(Escaped(key));
    KeyDecoder decoder;
    ::Feed(decoder, key, kT0);
    EXPECT_FALSE(decoder.AltHeld(kT0));
    EXPECT_EQ(decoder.NextDeadline(), 0u);
  }
  Feed("\033", kT0);  // the Esc key is no chord either
  decoder_.Tick(kT0 + kEsc);
  EXPECT_FALSE(decoder_.AltHeld(kT0 + kEsc));
}

// The second chord moves the end from kAltHintMs to 1000 + kAltHintMs. The Tick at the old end
// must therefore leave the hint on, and NextDeadline must give the new end.
TEST_F(KeyDecoderTest, AltHintEndsOnTickAndAnotherChordExtendsIt) {
  Feed("\033q", kT0);
  Feed("\033w", kT0 + 1000);
  decoder_.Tick(kT0 + KeyDecoder::kAltHintMs);
  EXPECT_TRUE(decoder_.AltHeld(kT0 + KeyDecoder::kAltHintMs));
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + 1000 + KeyDecoder::kAltHintMs);
  decoder_.Tick(kT0 + 1000 + KeyDecoder::kAltHintMs);
  EXPECT_FALSE(decoder_.AltHeld(kT0 + 1000 + KeyDecoder::kAltHintMs));
  EXPECT_EQ(decoder_.NextDeadline(), 0u);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x1000, 0x1100}));
}

// Until the timeout ends, Esc [ may still become a key without Alt, such as Up, so no hint is
// given yet. The hint then lasts its full time from the moment of the decision, not from when the
// bytes came in.
TEST_F(KeyDecoderTest, AltHintOfAChordSettledByTheTimeoutStartsThen) {
  Feed("\033[", kT0);  // Alt+[
  EXPECT_FALSE(decoder_.AltHeld(kT0));
  decoder_.Tick(kT0 + kEsc);
  EXPECT_TRUE(decoder_.AltHeld(kT0 + kEsc));
  EXPECT_EQ(decoder_.NextDeadline(), kT0 + kEsc + KeyDecoder::kAltHintMs);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x1A00}));
}

// In kitty mode the Alt key reports its own press and release, so the state follows these events
// and not a timer.
TEST_F(KeyDecoderTest, KittyAltIsHeldFromPressToRelease) {
  struct Step {
    const char* bytes;
    bool held;
  };
  // In "57443;3:3u" the first 3 is the modifier number (1 plus Alt 2) and the 3 after the colon is
  // the event type, release. The release decides even when the Alt bit is still set. The two Alt
  // keys are tracked apart, so letting go of one keeps Alt held while the other is down.
  const std::vector<std::vector<Step>> scripts = {
      // kitty 0.26 keeps the Alt bit on the release; newer versions clear it.
      {{"\033[57443;3u", true}, {"\033[57443;3:3u", false}},
      {{"\033[57443;3u", true}, {"\033[57443;1:3u", false}},
      {{"\033[57449;3u", true}, {"\033[57449;3:3u", false}},
      {{"\033[57453u", true}, {"\033[57453;1:3u", false}},
      {{"\033[57443;3u", true}, {"\033[57443;3:2u", true}, {"\033[57443;3:3u", false}},
      // Both Alt keys: held until the second is let go.
      {{"\033[57443;3u", true},
       {"\033[57449;3u", true},
       {"\033[57443;3:3u", true},
       {"\033[57449;3:3u", false}},
      // Keys and other modifiers while Alt is down keep it held.
      {{"\033[57443;3u", true},
       {"\033[1;3S", true},
       {"\033[1;3:3S", true},
       {"\033[57441;4u", true},
       {"\033[113;3u", true}},
      // A key pressed without Alt means the release went astray.
      {{"\033[57443;3u", true}, {"\033[97u", false}},
      {{"\033[57443;3u", true}, {"\033[R", false}},
      // A release of a key does not say where Alt is.
      {{"\033[57443;3u", true}, {"\033[97;1:3u", true}},
      // An Alt chord without the Alt key's own event is no hint in kitty mode.
      {{"\033[1;3S", false}, {"\033q", false}},
  };
  for (const auto& script : scripts) {
    KeyDecoder decoder;
    // Must come before the first event: with the mode off, the Alt key's own events are ignored as
    // stray input.
    decoder.SetKittyMode(true);
    uint64_t now = kT0;
    for (const Step& step : script) {
      SCOPED_TRACE(Escaped(step.bytes));
      ::Feed(decoder, step.bytes, now);
      EXPECT_EQ(decoder.AltHeld(now), step.held);
      EXPECT_EQ(decoder.NextDeadline(), 0u);  // the kitty Alt state never waits on time
      now += 10;
    }
  }
}

// The release may no longer be reported once the mode is off, so a remembered press would leave
// Alt held for good.
TEST_F(KeyDecoderTest, LeavingKittyModeForgetsTheAltKey) {
  decoder_.SetKittyMode(true);
  Feed("\033[57443;3u", kT0);
  ASSERT_TRUE(decoder_.AltHeld(kT0));
  decoder_.SetKittyMode(false);
  EXPECT_FALSE(decoder_.AltHeld(kT0));
  // Without the flags pushed, such events are stray input.
  Feed("\033[57443;3u", kT0 + 1);
  EXPECT_FALSE(decoder_.AltHeld(kT0 + 1));
  EXPECT_FALSE(decoder_.HasKey());
}

// The two replies tell a program at start-up what the terminal supports. They must set their
// flags, even when cut in two, and must not type anything.
TEST_F(KeyDecoderTest, StartUpRepliesSetTheirFlagsWhereverSplit) {
  const std::string replies = "\033[?0u\033[?62;c";
  // The range takes in 0 and the full length, so one of the two pieces is empty at either end and
  // a Feed of no bytes is covered too.
  for (size_t cut = 0; cut <= replies.size(); ++cut) {
    SCOPED_TRACE(cut);
    KeyDecoder decoder;
    EXPECT_FALSE(decoder.SawKittyReply());
    EXPECT_FALSE(decoder.SawDeviceAttributes());
    ::Feed(decoder, replies.substr(0, cut), kT0);
    ::Feed(decoder, replies.substr(cut), kT0 + 1);
    EXPECT_TRUE(decoder.SawKittyReply());
    EXPECT_TRUE(decoder.SawDeviceAttributes());
    EXPECT_FALSE(decoder.HasKey());
  }
  // A terminal without the kitty protocol answers the attributes request alone, and that must not
  // count as a kitty reply.
  KeyDecoder no_kitty;
  ::Feed(no_kitty, "\033[?62;22c", kT0);
  EXPECT_FALSE(no_kitty.SawKittyReply());
  EXPECT_TRUE(no_kitty.SawDeviceAttributes());
}

// The queue holds 64 keys. Of the 66 fed, the two b's are lost and the older keys stay. After one
// PopKey there are 63, the c fits again, and the drained keys are 63 a's and a c.
TEST_F(KeyDecoderTest, FullQueueDropsTheNewestKeys) {
  Feed(std::string(64, 'a') + "bb", kT0);
  EXPECT_EQ(decoder_.PeekKey(), 0x1E61);
  EXPECT_EQ(decoder_.PopKey(), 0x1E61);
  Feed("c", kT0);  // room for one again
  const Keys keys = TakeKeys();
  ASSERT_EQ(keys.size(), 64u);
  for (size_t i = 0; i + 1 < keys.size(); ++i) ASSERT_EQ(keys[i], 0x1E61) << i;
  EXPECT_EQ(keys.back(), 0x2E63);
}

// ClearKeys touches keys already decided. The Esc still in its timeout arrives later as 0x011B,
// whereas FlushKeys in the next test drops it as well.
TEST_F(KeyDecoderTest, ClearKeysEmptiesTheQueueButNotAPendingEsc) {
  Feed("ab\033", kT0);
  decoder_.ClearKeys();
  EXPECT_FALSE(decoder_.HasKey());
  decoder_.Tick(kT0 + kEsc);
  EXPECT_EQ(Hex(TakeKeys()), Hex({0x011B}));
}

// What was read before FlushKeys makes no key however it ends; keys typed after it are
// themselves.
TEST(KeyDecoder, FlushKeysDropsWhatIsReadButNotYetDecided) {
  struct FlushCase {
    const char* name;
    std::string before;  // read before the flush
    std::string after;   // typed 10 ms after it
    Keys keys;
  };
  // A sequence cut by the flush is still followed to its end so that its rest is not typed: after
  // "\033[1;" the "5A" is swallowed and the 'z' comes through. A lone Esc is forgotten at once, so
  // a new Esc after it is one Esc key and not two.
  const FlushCase kCases[] = {
      {"waiting keys", "ab", "", {}},
      {"lone Esc in its timeout", "x\033", "", {}},
      {"lone Esc, then a letter", "\033", "z", {kZ}},
      {"lone Esc, then Esc", "\033", "\033", {0x011B}},
      {"Alt+[ or the start of a key", "\033[", "z", {kZ}},
      {"the rest of a key split at the flush", "\033[1;", "5Az", {kZ}},
      {"the rest of a kitty event split at the flush", "\033[97;1", ":3u\033[122u", {kZ}},
      {"a UTF-8 character split at the flush", "\xc3", "\xa9z", {kZ}},
      {"an OSC string split at the flush", "\033]0;ti", "tle\az", {kZ}},
  };
  for (const FlushCase& c : kCases) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder;
    Feed(decoder, c.before, kT0);
    decoder.FlushKeys();
    EXPECT_FALSE(decoder.HasKey());
    Feed(decoder, c.after, kT0 + 10);
    // Gives a held Esc the chance to turn up after the flush; without it the rows that expect no
    // key could pass too early.
    Settle(decoder);
    EXPECT_EQ(Hex(Drain(decoder)), Hex(c.keys));
  }
}

// Random input leaning to the bytes sequences are made of, flushed now and then: no crash,
// nothing left waiting once the timeouts have passed, and a key typed afterwards comes through.
TEST(KeyDecoder, SurvivesRandomInputInBothModes) {
  // ESC and [ stand in the list three times each, which makes them three times as likely as a byte
  // listed once.
  const std::string alphabet =
      "\033\033\033[[[O]];;::0123456789~uRPA?<$ \r\a\\\x7f\xc3\xa9\xe2\xf0\x80\xbf";
  for (bool kitty : {false, true}) {
    KeyDecoder decoder;
    decoder.SetKittyMode(kitty);
    // The fixed start value makes each run produce the same input, so a failure can be repeated.
    uint32_t seed = 12345;
    auto next = [&seed] {
      // Unsigned arithmetic wraps at 32 bits, which this kind of generator relies on.
      seed = seed * 1103515245u + 12345u;
      // The low bits of such a generator repeat after short periods, so the high 16 are used.
      return seed >> 16;
    };
    uint64_t now = kT0;
    for (int round = 0; round < 5000; ++round) {
      std::string chunk;
      // From 0 to 23 bytes, so empty reads occur as well.
      const size_t size = next() % 24;
      for (size_t i = 0; i < size; ++i) {
        // One byte in four is drawn from all 256 values, the others from the alphabet.
        chunk +=
            next() % 4 == 0 ? static_cast<char>(next() & 0xFF) : alphabet[next() % alphabet.size()];
      }
      Feed(decoder, chunk, now);
      now += next() % 80;
      decoder.Tick(now);
      const uint64_t deadline = decoder.NextDeadline();
      // After a Tick nothing may be due at or before that time; a main loop that sleeps until the
      // deadline would otherwise spin without waiting.
      ASSERT_TRUE(deadline == 0 || deadline > now);
      // In the other rounds the keys pile up, so the input also meets a full queue.
      if (next() % 3 == 0) Drain(decoder);
      if (next() % 16 == 0) decoder.FlushKeys();
    }
    // What is still pending may settle into an Alt chord, whose hint then runs its course.
    now = std::max(now, Settle(decoder));
    EXPECT_EQ(decoder.NextDeadline(), 0u);
    // In kitty mode the random input may have pressed Alt without releasing it, and that state
    // does not end with time.
    if (!kitty) {
      EXPECT_FALSE(decoder.AltHeld(now));
    }
    // Leftover keys would appear before the 'z', and a full queue would drop it.
    Drain(decoder);
    Feed(decoder, "z", now);
    EXPECT_EQ(Hex(Drain(decoder)), Hex({kZ}));
  }
}

}  // namespace
