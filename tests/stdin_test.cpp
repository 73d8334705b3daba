// Standard input: word and line reads over the pending line, the line editor on the terminal, and
// the redirected stream read in pieces.
#include <gtest/gtest.h>

#include <string>

#include "pc/pc.h"
#include "virtual_machine.h"

namespace {

class StdinTest : public ::testing::Test {
 protected:
  void SetUp() override { vpc::ResetProgramState(); }
  vpc::VirtualMachine vm;
};

TEST_F(StdinTest, LineEditorOnTheTerminal) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    const char* line;    // what ReadLine gives
    const char* echoed;  // what stands on the screen's first row
  };
  const uint16_t bs = vpc::kKeyBackspace, esc = vpc::kKeyEsc, enter = vpc::kKeyEnter;
  const Case cases[] = {
      {"Plain", {vpc::CharKey('a'), vpc::CharKey('b'), enter}, "ab", "ab"},
      {"BackspaceTakesBack",
       {vpc::CharKey('a'), vpc::CharKey('b'), bs, vpc::CharKey('c'), enter},
       "ac",
       "ac"},
      {"BackspaceOnEmptyLine", {bs, bs, vpc::CharKey('x'), enter}, "x", "x"},
      {"EscTakesTheLine",
       {vpc::CharKey('a'), vpc::CharKey('b'), esc, vpc::CharKey('y'), enter},
       "y",
       "y"},
      {"FunctionKeysIgnored", {0x3C00, vpc::CharKey('n'), 0x4800, enter}, "n", "n"},
  };
  for (const Case& c : cases) {
    vpc::ResetProgramState();
    vpc::VirtualMachine local;
    local.stdin_is_terminal = true;
    local.Keys(c.keys);
    char line[64];
    ASSERT_EQ(pc::ReadLine(line, sizeof line), pc::InputResult::kOk) << c.name;
    EXPECT_EQ(std::string(line), c.line) << c.name;
    std::string row = vpc::ScreenRow(1);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    EXPECT_EQ(row, c.echoed) << c.name;
    // Enter moved the cursor down one row and kept the column.
    EXPECT_EQ(pc::WhereY(), 2) << c.name;
  }
}

TEST_F(StdinTest, CtrlDOnAnEmptyLineIsTheEndOfInput) {
  vm.stdin_is_terminal = true;
  vm.Keys({vpc::CharKey(0x04), vpc::CharKey('k'), vpc::CharKey(0x04), vpc::kKeyEnter});
  char word[16];
  bool cut = false;
  EXPECT_EQ(pc::ReadWord(word, sizeof word, &cut), pc::InputResult::kEnd);
  // Later reads read on; Ctrl+D inside a line is no end.
  ASSERT_EQ(pc::ReadWord(word, sizeof word, &cut), pc::InputResult::kOk);
  EXPECT_EQ(std::string(word), "k");
}

TEST_F(StdinTest, AFullLineRingsTheBellAndTakesNoMore) {
  vm.stdin_is_terminal = true;
  for (int i = 0; i < 300; ++i) vm.Key(vpc::CharKey('z'));
  vm.Key(vpc::kKeyEnter);
  char line[512];
  ASSERT_EQ(pc::ReadLine(line, sizeof line), pc::InputResult::kOk);
  EXPECT_EQ(std::string(line), std::string(255, 'z'));
  EXPECT_EQ(pc::TheConsole().TakeBells(), 45);
}

TEST_F(StdinTest, WordEndingAtTheEndOfARedirectedReadLeavesItsLinePending) {
  // The redirection is read 4096 bytes at a time: this word ends exactly with the first read.
  vm.stdin_text = std::string(4096, 'w') + " rest of line\nyes\n";
  char word[40];
  bool cut = false;
  ASSERT_EQ(pc::ReadWord(word, sizeof word, &cut), pc::InputResult::kOk);
  EXPECT_TRUE(cut);
  EXPECT_EQ(std::string(word), std::string(39, 'w'));
  pc::DropPendingInput();
  char line[40];
  ASSERT_EQ(pc::ReadLine(line, sizeof line), pc::InputResult::kOk);
  EXPECT_EQ(std::string(line), "yes");
}

TEST_F(StdinTest, WordsAndLinesFromARedirection) {
  vm.stdin_text = "\n \t first second\nthird line\n\nlast";
  char buf[40];
  bool cut = false;
  ASSERT_EQ(pc::ReadWord(buf, sizeof buf, &cut), pc::InputResult::kOk);
  EXPECT_EQ(std::string(buf), "first");
  ASSERT_EQ(pc::ReadLine(buf, sizeof buf), pc::InputResult::kOk);
  EXPECT_EQ(std::string(buf), " second");
  pc::DropPendingInput();  // at a line start: drops nothing
  ASSERT_EQ(pc::ReadLine(buf, sizeof buf), pc::InputResult::kOk);
  EXPECT_EQ(std::string(buf), "third line");
  ASSERT_EQ(pc::ReadWord(buf, sizeof buf, &cut), pc::InputResult::kOk);
  EXPECT_EQ(std::string(buf), "last");
  EXPECT_EQ(pc::ReadWord(buf, sizeof buf, &cut), pc::InputResult::kEnd);
  EXPECT_EQ(pc::ReadLine(buf, sizeof buf), pc::InputResult::kEnd);
}

}  // namespace
