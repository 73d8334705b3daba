// The record of a lost line.
#include "line/lost.h"

#include <cstdio>

namespace line {

// Keeps one loss for both threads: each finder formats its own buffer first, and the exchange from
// null then lets a single record win.
bool LostState::Publish(Finder finder, const char* path, const char* reason) {
  if (Get() != nullptr) return false;
  char* record = finder == Finder::kReceiver ? receiver_ : program_;
  std::snprintf(record, kSize, "serial device %s lost: %s", path, reason);
  const char* none = nullptr;
  return lost_.compare_exchange_strong(none, record, std::memory_order_acq_rel);
}

void LostState::BackInUse(const char* path) {
  // A repeated call must not rewrite text a reader may be holding.
  if (Get() == in_use_) return;
  std::snprintf(in_use_, kSize, "serial device %s is back but in use by another program", path);
  lost_.store(in_use_, std::memory_order_release);
}

}  // namespace line
