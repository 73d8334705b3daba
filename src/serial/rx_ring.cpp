// The receive ring's two sides: the receive path stores, the program's thread takes.
#include "serial/rx_ring.h"

#include <algorithm>
#include <cstring>

namespace serial {

void RxRing::Store(const uint8_t* bytes, size_t count) {
  const uint16_t head = head_.load(std::memory_order_relaxed);
  size_t room = Room(head, tail_seen_.load(std::memory_order_relaxed));
  if (room < count) {
    tail_seen_.store(tail_.load(std::memory_order_acquire), std::memory_order_relaxed);
    room = Room(head, tail_seen_.load(std::memory_order_relaxed));
  }
  const size_t stored = std::min(room, count);
  // At most two spans: up to the end of the ring, then from its start; published at once.
  size_t from = static_cast<size_t>(NextSlot(head));
  size_t n = 0;
  while (n < stored) {
    const size_t k = std::min(stored - n, kRxRingSize - from);
    std::memcpy(&slots_[from], bytes + n, k);
    n += k;
    from = from + k == kRxRingSize ? 0 : from + k;
  }
  if (stored > 0) {
    const size_t last = from == 0 ? kRxRingSize - 1 : from - 1;
    head_.store(static_cast<uint16_t>(last), std::memory_order_release);
  }
  if (stored < count) overflow_.store(1, std::memory_order_relaxed);
}

bool RxRing::Ready() const {
  return tail_.load(std::memory_order_relaxed) != head_.load(std::memory_order_acquire);
}

uint8_t RxRing::Get() {
  // Store never writes slot tail, so tail can move first and the slot be read after.
  const uint16_t tail = NextSlot(tail_.load(std::memory_order_relaxed));
  tail_.store(tail, std::memory_order_release);
  return slots_[tail];
}

size_t RxRing::Take(uint8_t* out, size_t max) {
  // What Store has published, up to `max`; then the slots are given back at once.
  const uint16_t head = head_.load(std::memory_order_acquire);
  uint16_t tail = tail_.load(std::memory_order_relaxed);
  size_t n = 0;
  // At most two spans: up to the end of the ring, then from its start.
  while (n < max && tail != head) {
    const uint16_t from = NextSlot(tail);
    const size_t end = head >= from ? static_cast<size_t>(head) + 1 : kRxRingSize;
    const size_t k = std::min(max - n, end - from);
    std::memcpy(out + n, &slots_[from], k);
    n += k;
    tail = static_cast<uint16_t>(from + k - 1);
  }
  tail_.store(tail, std::memory_order_release);
  return n;
}

bool RxRing::TakeOverflow() {
  return overflow_.exchange(0, std::memory_order_relaxed) != 0;
}

void RxRing::Clear() {
  head_.store(0, std::memory_order_relaxed);
  tail_.store(0, std::memory_order_relaxed);
  tail_seen_.store(0, std::memory_order_relaxed);
  overflow_.store(0, std::memory_order_relaxed);
}

bool RxRing::HasRoom() const {
  return NextSlot(head_.load(std::memory_order_relaxed)) != tail_.load(std::memory_order_acquire);
}

}  // namespace serial
