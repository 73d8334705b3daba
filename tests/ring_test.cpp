// The receive ring: capacity, overflow, order across the wrap, and a producer on another thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "serial/serial.h"

namespace {

TEST(RxRing, KeepsSixteenThousandThreeHundredEightyThreeBytesThenDropsTheNewest) {
  serial::RxReset();
  EXPECT_FALSE(serial::ComDataReady());
  for (int i = 0; i < 16383; ++i) serial::RxHandler(static_cast<uint8_t>(i * 7));
  EXPECT_EQ(serial::RxOverflow.load(), 0);
  serial::RxHandler(0xEE);  // the 16384th
  EXPECT_EQ(serial::RxOverflow.load(), 1);
  for (int i = 0; i < 16383; ++i) {
    ASSERT_TRUE(serial::ComDataReady());
    ASSERT_EQ(serial::ComGetByte(), static_cast<uint8_t>(i * 7)) << i;
  }
  EXPECT_FALSE(serial::ComDataReady());
  // Room again as soon as one byte was taken.
  serial::RxHandler(1);
  EXPECT_TRUE(serial::ComDataReady());
  EXPECT_EQ(serial::ComGetByte(), 1);
}

TEST(RxRing, AnOverflowIsTakenOnceAndAgainAfterTheNextDrop) {
  serial::RxReset();
  for (int i = 0; i < 16383; ++i) serial::RxHandler('x');
  EXPECT_FALSE(serial::TakeRxOverflow());
  serial::RxHandler('y');
  serial::RxHandler('z');
  EXPECT_TRUE(serial::TakeRxOverflow());
  EXPECT_FALSE(serial::TakeRxOverflow());
  serial::RxHandler('w');  // still full: dropped again
  EXPECT_TRUE(serial::TakeRxOverflow());
  serial::RxReset();
}

TEST(RxRing, FirstByteGoesToSlotOne) {
  serial::RxReset();
  serial::RxHandler(0x42);
  EXPECT_EQ(serial::rx_head.load(), 1);
  EXPECT_EQ(serial::RxRing[1], 0x42);
}

TEST(RxRing, StreamFromAnotherThreadPassesTheWrapUnchanged) {
  serial::RxReset();
  constexpr size_t kTotal = 300000;  // several trips round the ring and past the 16-bit wrap
  std::thread producer([] {
    size_t sent = 0;
    while (sent < kTotal) {
      // Wait for room rather than drop: this test is about order, not overflow.
      const uint16_t head = serial::rx_head.load(std::memory_order_relaxed);
      const uint16_t next = head >= serial::kRxRingSize - 1 ? 0 : head + 1;
      if (next == serial::rx_tail.load(std::memory_order_acquire)) {
        std::this_thread::yield();
        continue;
      }
      serial::RxHandler(static_cast<uint8_t>(sent * 31 + (sent >> 8)));
      ++sent;
    }
  });
  size_t got = 0;
  size_t bad = 0;
  while (got < kTotal) {
    if (!serial::ComDataReady()) {
      std::this_thread::yield();
      continue;
    }
    if (serial::ComGetByte() != static_cast<uint8_t>(got * 31 + (got >> 8))) ++bad;
    ++got;
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_FALSE(serial::ComDataReady());
  EXPECT_EQ(serial::RxOverflow.load(), 0);
}

}  // namespace
