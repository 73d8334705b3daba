// The writer's bounded queue: order across the wrap, all-or-nothing puts, bytes counted until
// their write has ended.
#include "line/send_queue.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace line {
namespace {

// A writer that takes a few bytes at a time, in step with a program that puts runs of bytes,
// goes round a queue whose size is not a multiple of either many times: every byte comes out
// once, in the order put.
TEST(SendQueueTest, KeepsOrderAcrossManyWraps) {
  SendQueue queue(7);
  std::vector<uint8_t> put;
  std::vector<uint8_t> taken;
  uint8_t next = 0;
  for (int round = 0; round < 500; ++round) {
    const size_t run = 1 + static_cast<size_t>(round % 3);
    uint8_t bytes[3];
    for (size_t i = 0; i < run; ++i) bytes[i] = static_cast<uint8_t>(next + i);
    if (queue.Push(bytes, run)) {
      put.insert(put.end(), bytes, bytes + run);
      next = static_cast<uint8_t>(next + run);
    }
    uint8_t out[4];
    const size_t n = queue.Peek(out, 1 + static_cast<size_t>(round % 4));
    taken.insert(taken.end(), out, out + n);
    queue.Pop(n);
  }
  uint8_t rest[7];
  const size_t n = queue.Peek(rest, sizeof rest);
  taken.insert(taken.end(), rest, rest + n);
  EXPECT_GT(put.size(), 700u);
  EXPECT_EQ(taken, put);
}

TEST(SendQueueTest, FullQueueTakesNoPartOfAPut) {
  struct Case {
    size_t capacity;
    size_t queued;
    size_t put;
    bool taken;
  };
  const Case cases[] = {
      {4, 0, 4, true},   // exactly the room
      {4, 3, 1, true},   // the last place
      {4, 3, 2, false},  // a doubled IAC with one place left stays whole, outside
      {4, 4, 1, false},  // full
      {4, 0, 5, false},  // more than the queue can ever hold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.capacity << " " << c.queued << " " << c.put);
    SendQueue queue(c.capacity);
    const std::vector<uint8_t> first(c.queued, 0x11);
    ASSERT_TRUE(queue.Push(first.data(), first.size()));
    const std::vector<uint8_t> more(c.put, 0xFF);
    EXPECT_EQ(queue.Push(more.data(), more.size()), c.taken);
    EXPECT_EQ(queue.Size(), c.queued + (c.taken ? c.put : 0));
    std::vector<uint8_t> out(c.capacity);
    out.resize(queue.Peek(out.data(), out.size()));
    std::vector<uint8_t> expected = first;
    if (c.taken) expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(out, expected);
  }
}

// A write under way still counts: a drain that looked at the queue during it must not find it
// empty, and the room comes back only when the write has ended.
TEST(SendQueueTest, BytesBeingWrittenStayCountedUntilPopped) {
  SendQueue queue(3);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_TRUE(queue.Push(bytes, 3));
  uint8_t out[3];
  ASSERT_EQ(queue.Peek(out, 2), 2u);
  EXPECT_FALSE(queue.Empty());
  EXPECT_EQ(queue.Room(), 0u);
  queue.Pop(2);
  EXPECT_EQ(queue.Room(), 2u);
  ASSERT_EQ(queue.Peek(out, 3), 1u);
  EXPECT_EQ(out[0], 3);
  queue.Pop(5);
  EXPECT_TRUE(queue.Empty());
  queue.Clear();
  EXPECT_EQ(queue.Room(), 3u);
}

}  // namespace
}  // namespace line
