// The keys typed ahead of the program, read from the terminal as soon as they come: a paste of
// any ordinary size is in memory at once, so a key far behind it can still be found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace pc {

class TypeAhead {
 public:
  // About a megabyte of pasted text; beyond that the keys wait in the terminal.
  static constexpr size_t kCapacity = size_t{1} << 20;

  bool Empty() const { return keys_.empty(); }
  size_t Room() const { return kCapacity - keys_.size(); }
  // Dropped when full; callers keep to Room.
  void Push(uint16_t key);
  uint16_t Pop();  // only when not Empty
  // Takes the first `key` out, the others keeping their order; true when one was there. Telling
  // that none is there costs no search, however many keys wait.
  bool Withdraw(uint16_t key);
  void Clear() {
    keys_.clear();
    counts_.clear();
  }

 private:
  std::deque<uint16_t> keys_;
  std::unordered_map<uint16_t, size_t> counts_;  // how many of each key wait
};

}  // namespace pc
