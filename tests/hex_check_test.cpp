// The Intel HEX check a scripted run makes before a download or burn: files it takes, and the
// line and reason of the first fault in files it turns down, read as the transfers read them.
#include "transfer/hex_check.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/files.h"
#include "sim/firmware.h"
#include "virtual_machine.h"

namespace {

// The verdict on `text` read from a file as DOS text: "" when taken, else the reason.
std::string Verdict(const std::string& text) {
  vpc::ScratchDir dir;
  vpc::WriteFile("check.hex", text);
  pc::TextFile file;
  EXPECT_TRUE(file.Open("check.hex"));
  transfer::HexChecker checker;
  for (int c = file.Get(); c >= 0; c = file.Get()) checker.Take(c);
  char reason[128] = {};
  return checker.Finish(reason, sizeof reason) ? "" : reason;
}

TEST(HexCheck, TakesIntelHexAsToolsWriteIt) {
  const std::string cases[] = {
      sim::SampleHex(),
      sim::WardengxHex(),
      ":0400000001020304F2\n:00000001FF\n",
      ":0400000001020304F2\r\n:00000001FF\r\n",              // DOS line ends
      ":0400000001020304f2\n:00000001ff\n",                  // lower case
      ":0400000001020304F2\n\n:00000001FF  \n\n",            // empty lines, blanks at a line's end
      ":0400000001020304F2\n:00000001FF",                    // no line end after the last record
      ":0400000001020304F2\n:00000001FF\n\x1A\x1A garbage",  // Ctrl-Z ends the text
      ":020000040001F9\n:020000021000EC\n:0400000300001000E9\n:0400000500001000E7\n"
      ":00000001FF\n",  // address and start records
  };
  for (const std::string& text : cases) EXPECT_EQ(Verdict(text), "") << text;
}

TEST(HexCheck, TurnsDownTheFirstFaultWithItsLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"a record after the end", ":00000001FF\n:0400000001020304F2\n",
       "line 2: a record after the end-of-file record"},
      {"every checksum wrong", ":0400000001020304F1\n:00000001FE\n",
       "line 1: checksum F1, should be F2"},
      {"cut by a Ctrl-Z",
       ":0400000001020304F2\n:04000400\x1A"
       "0506070800\n:00000001FF\n",
       "line 2: the text ends inside a record"},
      {"cut by the file's end", ":0400000001020304F2\n:040004",
       "line 2: the text ends inside a record"},
      {"no end-of-file record", ":0400000001020304F2\n", "no end-of-file record (:00000001FF)"},
      {"empty file", "", "no end-of-file record (:00000001FF)"},
      {"count too large", ":0500000001020304F1\n:00000001FF\n",
       "line 1: the record says 5 data bytes but has 4"},
      {"odd digits", ":0400000001020304F\n:00000001FF\n",
       "line 1: an odd number of hexadecimal digits"},
      {"too short", ":000001\n:00000001FF\n", "line 1: a record too short (3 bytes, at least 5)"},
      {"not a record", ":0400000001020304F2\nhello\n:00000001FF\n",
       "line 2: does not begin with ':'"},
      {"not a digit", ":04000000010203G4F2\n:00000001FF\n",
       "line 1: 'G' in a record is not a hexadecimal digit"},
      {"blank before the first record", " :0400000001020304F2\n:00000001FF\n",
       "line 1: blanks before the record's ':'"},
      {"tab before a later record", ":0400000001020304F2\n\t :00000001FF\n",
       "line 2: blanks before the record's ':'"},
      {"blank inside", ":04000000 01020304F2\n:00000001FF\n",
       "line 1: '0' in a record is not a hexadecimal digit"},
      {"two records on a line", ":00000001FF:00000001FF\n",
       "line 1: ':' in a record is not a hexadecimal digit"},
      {"control byte", ":0400000001020304F2\x01\n:00000001FF\n",
       "line 1: the byte 0x01 in a record is not a hexadecimal digit"},
      {"unknown type", ":0000000AF6\n:00000001FF\n", "line 1: unknown record type 0A"},
      {"end record with data", ":01000001AA54\n",
       "line 1: a type 01 record takes 0 data bytes, this one has 1"},
      {"short address record", ":0100000400FB\n:00000001FF\n",
       "line 1: a type 04 record takes 2 data bytes, this one has 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Verdict(c.text), c.reason) << c.name;
}

}  // namespace
