// The receive ring's two sides: the receive path stores, the program's thread takes.
#include "serial/rx_ring.h"

#include <algorithm>
#include <cstring>

namespace serial {

void RxRing::Store(uint8_t byte) {
  const uint16_t head = head_.load(std::memory_order_relaxed);
  const uint16_t next = NextSlot(head);
  if (next == tail_seen_.load(std::memory_order_relaxed)) {
    tail_seen_.store(tail_.load(std::memory_order_acquire), std::memory_order_relaxed);
    if (next == tail_seen_.load(std::memory_order_relaxed)) {
      overflow_.store(1, std::memory_order_relaxed);
      return;
    }
  }
  slots_[next] = byte;
  head_.store(next, std::memory_order_release);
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
