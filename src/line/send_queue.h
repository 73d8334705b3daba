// The bytes a line's writer thread has still to send: a bounded queue the program's thread puts
// into without waiting and the writer takes from, oldest first. A byte leaves the queue only once
// its write has ended, so that what the queue holds is what a drain still waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace line {

class SendQueue {
 public:
  explicit SendQueue(size_t capacity) : bytes_(capacity) {}

  // All of `bytes` or none: false when there is no room for every one of them now (a doubled
  // Telnet IAC is never split by a full queue).
  bool Push(const uint8_t* bytes, size_t n);
  // Copies up to `size` of the oldest bytes into `out` without taking them: they stay counted
  // until Pop says they left.
  size_t Peek(uint8_t* out, size_t size) const;
  // The `n` oldest bytes have left.
  void Pop(size_t n);
  void Clear() { head_ = size_ = 0; }

  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  size_t Room() const { return bytes_.size() - size_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;  // the oldest byte
  size_t size_ = 0;
};

}  // namespace line
