// The keys typed ahead of the program, in order, with a count of each for a quick look.
#include "pc/type_ahead.h"

#include <algorithm>

namespace pc {

void TypeAhead::Push(uint16_t key) {
  if (keys_.size() >= kCapacity) return;
  keys_.push_back(key);
  ++counts_[key];
}

uint16_t TypeAhead::Pop() {
  if (keys_.empty()) return 0;
  const uint16_t key = keys_.front();
  keys_.pop_front();
  if (--counts_[key] == 0) counts_.erase(key);
  return key;
}

bool TypeAhead::Withdraw(uint16_t key) {
  const auto count = counts_.find(key);
  if (count == counts_.end()) return false;
  keys_.erase(std::find(keys_.begin(), keys_.end(), key));
  if (--count->second == 0) counts_.erase(count);
  return true;
}

}  // namespace pc
