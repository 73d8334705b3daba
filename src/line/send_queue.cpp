// The bounded queue of a line's writer thread.
#include "line/send_queue.h"

#include <algorithm>

namespace line {

bool SendQueue::Push(const uint8_t* bytes, size_t n) {
  if (n > Room()) return false;
  const size_t capacity = bytes_.size();
  // New bytes go in behind the newest and wrap at the end: with a capacity of 8, head_ 6 and size_
  // 1, three bytes land in slots 7, 0 and 1.
  for (size_t i = 0; i < n; ++i) bytes_[(head_ + size_ + i) % capacity] = bytes[i];
  size_ += n;
  return true;
}

size_t SendQueue::Peek(uint8_t* out, size_t size) const {
  const size_t n = std::min(size, size_);
  const size_t capacity = bytes_.size();
  for (size_t i = 0; i < n; ++i) out[i] = bytes_[(head_ + i) % capacity];
  return n;
}

void SendQueue::Pop(size_t n) {
  // Clamped, since size_ is unsigned and would wrap below zero.
  n = std::min(n, size_);
  head_ = (head_ + n) % bytes_.size();
  size_ -= n;
  if (size_ == 0) head_ = 0;
}

}  // namespace line
