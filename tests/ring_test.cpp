// The receive ring: capacity, overflow, order across the wrap, and a producer on another thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "serial/rx_ring.h"

namespace {

uint8_t StreamByte(size_t i) {
  return static_cast<uint8_t>(i * 31 + (i >> 8));
}

// The receive path's side of a stream of `total` bytes, on its own thread. It waits for room
// rather than drop: the tests are about order, not overflow.
void Produce(serial::RxRing& ring, size_t total) {
  size_t sent = 0;
  while (sent < total) {
    if (!ring.HasRoom()) {
      std::this_thread::yield();
      continue;
    }
    ring.Store(StreamByte(sent));
    ++sent;
  }
}

TEST(RxRing, KeepsSixteenThousandThreeHundredEightyThreeBytesThenDropsTheNewest) {
  serial::RxRing ring;
  EXPECT_FALSE(ring.Ready());
  for (int i = 0; i < 16383; ++i) ring.Store(static_cast<uint8_t>(i * 7));
  EXPECT_FALSE(ring.Overflowed());
  ring.Store(0xEE);  // the 16384th
  EXPECT_TRUE(ring.Overflowed());
  for (int i = 0; i < 16383; ++i) {
    ASSERT_TRUE(ring.Ready());
    ASSERT_EQ(ring.Get(), static_cast<uint8_t>(i * 7)) << i;
  }
  EXPECT_FALSE(ring.Ready());
  // Room again as soon as one byte was taken.
  ring.Store(1);
  EXPECT_TRUE(ring.Ready());
  EXPECT_EQ(ring.Get(), 1);
}

TEST(RxRing, AnOverflowIsTakenOnceAndAgainAfterTheNextDrop) {
  serial::RxRing ring;
  for (int i = 0; i < 16383; ++i) ring.Store('x');
  EXPECT_FALSE(ring.TakeOverflow());
  ring.Store('y');
  ring.Store('z');
  EXPECT_TRUE(ring.TakeOverflow());
  EXPECT_FALSE(ring.TakeOverflow());
  ring.Store('w');  // still full: dropped again
  EXPECT_TRUE(ring.TakeOverflow());
}

TEST(RxRing, FirstByteGoesToSlotOne) {
  serial::RxRing ring;
  ring.Store(0x42);
  EXPECT_EQ(ring.Head(), 1);
  EXPECT_EQ(ring.At(1), 0x42);
}

TEST(RxRing, StreamFromAnotherThreadPassesTheWrapUnchanged) {
  serial::RxRing ring;
  constexpr size_t kTotal = 300000;  // several trips round the ring and past the 16-bit wrap
  std::thread producer(Produce, std::ref(ring), kTotal);
  size_t got = 0;
  size_t bad = 0;
  while (got < kTotal) {
    if (!ring.Ready()) {
      std::this_thread::yield();
      continue;
    }
    if (ring.Get() != StreamByte(got)) ++bad;
    ++got;
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_FALSE(ring.Ready());
  EXPECT_FALSE(ring.Overflowed());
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
    serial::RxRing ring;
    std::vector<uint8_t> out(c.count + 1);
    for (size_t i = 0; i < c.before; ++i) ring.Store(0);
    while (ring.Take(out.data(), out.size()) > 0) {
    }
    for (size_t i = 0; i < c.count; ++i) ring.Store(static_cast<uint8_t>(i * 13 + 5));
    EXPECT_FALSE(ring.Overflowed());
    std::vector<uint8_t> got;
    while (const size_t n = ring.Take(out.data(), c.piece)) {
      ASSERT_LE(n, c.piece);
      got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ASSERT_EQ(got.size(), c.count);
    for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i * 13 + 5)) << i;
    EXPECT_FALSE(ring.Ready());
    // The whole ring is free again.
    for (int i = 0; i < 16383; ++i) ring.Store(1);
    EXPECT_FALSE(ring.Overflowed());
    ring.Store(1);
    EXPECT_TRUE(ring.Overflowed());
  }
}

// The same stream from another thread, taken in pieces.
TEST(RxRing, StreamFromAnotherThreadTakenInPieces) {
  serial::RxRing ring;
  constexpr size_t kTotal = 300000;
  std::thread producer(Produce, std::ref(ring), kTotal);
  size_t got = 0;
  size_t bad = 0;
  uint8_t piece[700];
  while (got < kTotal) {
    const size_t n = ring.Take(piece, sizeof piece);
    if (n == 0) std::this_thread::yield();
    for (size_t i = 0; i < n; ++i, ++got) {
      if (piece[i] != StreamByte(got)) ++bad;
    }
  }
  producer.join();
  EXPECT_EQ(got, kTotal);
  EXPECT_EQ(bad, 0u);
  EXPECT_FALSE(ring.Overflowed());
}

// A read handed over in one call keeps its order across the ring's end, and what does not fit is
// dropped from its end, as the same bytes stored one at a time would be: the ring ends up full
// with the first of them, and the overflow is noted only when a byte was dropped.
TEST(RxRing, ReadStoredInOneCall) {
  struct Case {
    const char* name;
    size_t moved;    // bytes put and taken first, moving the ring's start
    size_t waiting;  // bytes left in the ring before the read
    size_t count;
  };
  const Case cases[] = {
      {"IntoAnEmptyRing", 0, 0, 4096},
      {"AcrossTheEnd", 16000, 0, 1000},
      {"EndingAtTheLastSlot", 16383 - 100, 0, 100},
      {"FillingTheRingExactly", 5000, 383, 16000},
      {"OneTooMany", 5000, 383, 16001},
      {"MostDroppedAcrossTheEnd", 16300, 16000, 4096},
      {"IntoAFullRing", 0, 16383, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial::RxRing ring;
    std::vector<uint8_t> out(16384);
    const std::vector<uint8_t> moved(c.moved, 0);
    ring.Store(moved.data(), moved.size());
    while (ring.Take(out.data(), out.size()) > 0) {
    }
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < c.waiting; ++i) expected.push_back(static_cast<uint8_t>(i * 3 + 1));
    ring.Store(expected.data(), expected.size());
    std::vector<uint8_t> read(c.count);
    for (size_t i = 0; i < c.count; ++i) read[i] = StreamByte(i);
    ring.Store(read.data(), read.size());
    const size_t kept = std::min(c.count, 16383 - c.waiting);
    expected.insert(expected.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(kept));
    EXPECT_EQ(ring.TakeOverflow(), kept < c.count);
    std::vector<uint8_t> got;
    while (const size_t n = ring.Take(out.data(), 1000)) {
      got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, expected);
    // The room the read took is room again.
    const std::vector<uint8_t> whole(16383, 9);
    ring.Store(whole.data(), whole.size());
    EXPECT_FALSE(ring.TakeOverflow());
    EXPECT_EQ(ring.Take(out.data(), out.size()), 16383u);
  }
}

}  // namespace
