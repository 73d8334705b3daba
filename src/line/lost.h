// What became of a line that went away, as the program shows it: the first loss found counts,
// whichever thread found it (the receiver or the program's), until the line is back; a line that
// came back held by another program says so instead.
#pragma once

#include <atomic>
#include <cstddef>

namespace line {

class LostState {
 public:
  // The threads that can find a line gone, each with a record of its own.
  enum class Finder { kReceiver, kProgram };

  // Null while the line works; afterwards "serial device <path> lost: <reason>", or "serial
  // device <path> is back but in use by another program".
  const char* Get() const { return lost_.load(std::memory_order_acquire); }
  // Records that the line of `path` went away (`reason` says how), unless a loss is recorded
  // already; true when this one counts. `finder` writes only its own record.
  bool Publish(Finder finder, const char* path, const char* reason);
  // The lost line of `path` is back, but another program holds it.
  void BackInUse(const char* path);
  // The line is back (or closed).
  void Clear() { lost_.store(nullptr, std::memory_order_release); }

 private:
  static constexpr size_t kSize = 320;
  std::atomic<const char*> lost_{nullptr};
  char receiver_[kSize] = {};
  char program_[kSize] = {};
  char in_use_[kSize] = {};
};

}  // namespace line
