// The receive ring: capacity, overflow, order across the wrap, and a producer on another thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "serial/serial.h"

namespace {

uint8_t StreamByte(size_t i) {
  return static_cast<uint8_t>(i * 31 + (i >> 8));
}

// The handler's side of a stream of `total` bytes, on its own thread. It waits for room rather
// than drop: the tests are about order, not overflow.
void Produce(size_t total) {
  size_t sent = 0;
  while (sent < total) {
    const uint16_t head = serial::rx_head.load(std::memory_order_relaxed);
    const uint16_t next = head >= serial::kRxRingSize - 1 ? 0 : head + 1;
    if (next == serial::rx_tail.load(std::memory_order_acquire)) {
      std::this_thread::yield();
      continue;
    }
    serial::RxHandler(StreamByte(sent));
    ++sent;
  }
}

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
  std::thread producer(Produce, kTotal);
  size_t got = 0;
  size_t bad = 0;
  while (got < kTotal) {
    if (!serial::ComDataReady()) {
      std::this_thread::yield();
      continue;
    }
    if (serial::ComGetByte() != StreamByte(got)) ++bad;
    ++got;
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_FALSE(serial::ComDataReady());
  EXPECT_EQ(serial::RxOverflow.load(), 0);
}

// Bytes taken in pieces come out in order and whole wherever the ring's end falls among them, and
// the room they leave is room again.
TEST(RxRing, BytesTakenInPiecesAcrossTheWrap) {
  struct Case {
    const char* name;
    size_t before;  // bytes put and taken first, moving the ring's start
    size_t count;
    size_t piece;  // the most taken at once
  };
  const Case cases[] = {
      {"NoWrap", 0, 1000, 4096},
      {"EndInsideTheFirstPiece", 16000, 1000, 4096},
      {"EndBetweenPieces", 16383 - 512, 1024, 512},
      {"EndAtTheLastSlot", 16383 - 1, 300, 100},
      {"FullRingInSmallPieces", 9000, 16383, 7},
      {"OneByteAtATime", 16380, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial::RxReset();
    std::vector<uint8_t> out(c.count + 1);
    for (size_t i = 0; i < c.before; ++i) serial::RxHandler(0);
    while (serial::ComTakeBytes(out.data(), out.size()) > 0) {
    }
    for (size_t i = 0; i < c.count; ++i) serial::RxHandler(static_cast<uint8_t>(i * 13 + 5));
    EXPECT_EQ(serial::RxOverflow.load(), 0);
    std::vector<uint8_t> got;
    while (const size_t n = serial::ComTakeBytes(out.data(), c.piece)) {
      ASSERT_LE(n, c.piece);
      got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ASSERT_EQ(got.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i * 13 + 5)) << i;
    EXPECT_FALSE(serial::ComDataReady());
    // The whole ring is free again.
    for (int i = 0; i < 16383; ++i) serial::RxHandler(1);
    EXPECT_EQ(serial::RxOverflow.load(), 0);
    serial::RxHandler(1);
    EXPECT_EQ(serial::RxOverflow.load(), 1);
  }
  serial::RxReset();
}

// The same stream from another thread, taken in pieces.
TEST(RxRing, StreamFromAnotherThreadTakenInPieces) {
  serial::RxReset();
  constexpr size_t kTotal = 300000;
  std::thread producer(Produce, kTotal);
  size_t got = 0;
  size_t bad = 0;
  uint8_t piece[700];
  while (got < kTotal) {
    const size_t n = serial::ComTakeBytes(piece, sizeof piece);
    if (n == 0) std::this_thread::yield();
    for (size_t i = 0; i < n; ++i, ++got) {
      if (piece[i] != StreamByte(got)) ++bad;
    }
  }
  producer.join();
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(serial::RxOverflow.load(), 0);
}

}  // namespace
