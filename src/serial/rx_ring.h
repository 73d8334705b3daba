// The receive ring: bytes stored by the receive path (the serial reader's thread) and taken by the
// program's thread, without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace serial {

inline constexpr size_t kRxRingSize = 16384;

// Head is the slot stored last (written only by the receive path), tail the slot taken last
// (written only by the program's thread); the ring is empty when they are equal, so it keeps one
// byte less than its slots. A ring that is made is empty.
class RxRing {
 public:
  // The receive path: stores `count` bytes in their order, as many as there is room for; the
  // rest are dropped and the overflow noted.
  void Store(const uint8_t* bytes, size_t count);
  void Store(uint8_t byte) { Store(&byte, 1); }

  // The program's thread: whether a byte waits, the oldest one, and up to `max` of them, oldest
  // first, into `out` (how many).
  bool Ready() const;
  uint8_t Get();
  size_t Take(uint8_t* out, size_t max);
  // True once for every time Store dropped bytes since the last call: the overflow is reported
  // and the flag cleared in one step, so that an overflow during the report is kept.
  bool TakeOverflow();
  // Empties the ring and forgets an overflow, while nothing stores.
  void Clear();

  // Looks that change nothing: room for one more byte (a producer that would rather wait than
  // drop), the slot stored last, the byte in `slot`, and an overflow not yet taken.
  bool HasRoom() const;
  uint16_t Head() const { return head_.load(std::memory_order_acquire); }
  uint8_t At(size_t slot) const { return slots_[slot]; }
  bool Overflowed() const { return overflow_.load(std::memory_order_relaxed) != 0; }

 private:
  // The free slots between the slot stored last and the slot taken last.
  static size_t Room(uint16_t head, uint16_t tail) {
    return tail > head ? tail - head - 1u : kRxRingSize - 1u - (head - tail);
  }
  static uint16_t NextSlot(uint16_t slot) {
    return slot >= kRxRingSize - 1 ? 0 : static_cast<uint16_t>(slot + 1);
  }

  std::array<uint8_t, kRxRingSize> slots_{};
  std::atomic<uint16_t> head_{0};
  std::atomic<uint16_t> tail_{0};
  // The tail as Store last read it: the ring has at least this much room, so Store reads the tail
  // again only when the ring looks full by it.
  std::atomic<uint16_t> tail_seen_{0};
  std::atomic<uint16_t> overflow_{0};
};

}  // namespace serial
