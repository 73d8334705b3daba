// The keys typed ahead: order kept through withdrawals, and the capacity that holds back input.
#include "pc/type_ahead.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint16_t> Drain(pc::TypeAhead& keys) {
  std::vector<uint16_t> out;
  while (!keys.Empty()) out.push_back(keys.Pop());
  return out;
}

TEST(TypeAhead, WithdrawTakesTheFirstOfAKeyAndKeepsTheOthersInOrder) {
  struct Case {
    const char* name;
    std::vector<uint16_t> typed;
    uint16_t withdrawn;
    bool found;
    std::vector<uint16_t> left;
  };
  const Case cases[] = {
      {"Middle", {'a', 0x1000, 'b'}, 0x1000, true, {'a', 'b'}},
      {"FirstOfTwo", {0x011B, 'x', 0x011B}, 0x011B, true, {'x', 0x011B}},
      {"Missing", {'a', 'b'}, 0x1000, false, {'a', 'b'}},
      {"Empty", {}, 0x1000, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::TypeAhead keys;
    for (uint16_t k : c.typed) keys.Push(k);
    EXPECT_EQ(keys.Withdraw(c.withdrawn), c.found);
    EXPECT_EQ(Drain(keys), c.left);
  }
}

// A key popped or withdrawn is gone for the quick look too: the count follows every change.
TEST(TypeAhead, KeyGoneByPopOrWithdrawIsNotFoundAgain) {
  pc::TypeAhead keys;
  keys.Push(0x1000);
  keys.Push('a');
  keys.Push(0x1000);
  EXPECT_EQ(keys.Pop(), 0x1000);
  EXPECT_TRUE(keys.Withdraw(0x1000));
  EXPECT_FALSE(keys.Withdraw(0x1000));
  EXPECT_EQ(Drain(keys), std::vector<uint16_t>{'a'});
  EXPECT_FALSE(keys.Withdraw('a'));
}

// A paste of a hundred thousand keys fits, with the key behind it still found.
TEST(TypeAhead, HoldsALargePasteAndFindsTheKeyBehindIt) {
  pc::TypeAhead keys;
  for (int i = 0; i < 100000; ++i) keys.Push('x');
  keys.Push(0x1000);
  EXPECT_EQ(keys.Room(), pc::TypeAhead::kCapacity - 100001);
  EXPECT_TRUE(keys.Withdraw(0x1000));
  for (size_t i = keys.Room(); i > 0; --i) keys.Push('y');
  EXPECT_EQ(keys.Room(), 0u);
  keys.Push(0x1000);  // full: dropped
  EXPECT_FALSE(keys.Withdraw(0x1000));
}

}  // namespace
