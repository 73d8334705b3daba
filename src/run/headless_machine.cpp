// The machine without a screen: keys answered at once, typed lines, and a copy of what arrives.
#include "run/headless_machine.h"

#include <algorithm>
#include <cstring>

namespace run {

HeadlessMachine::HeadlessMachine(pc::Machine& base, bool stderr_is_terminal)
    : base_(base), stderr_is_terminal_(stderr_is_terminal) {
  clock = base.clock;
  serial_device = base.serial_device;
  shell = base.shell;
  keyboard = this;
  display = this;
  streams = this;
  // The tap holds a bare pointer to this object, so the destructor has to take it out again.
  pc::SetReceiveTap([this](const uint8_t* bytes, size_t count) { Received(bytes, count); });
}

HeadlessMachine::~HeadlessMachine() {
  pc::SetReceiveTap(nullptr);
}

void HeadlessMachine::TypeLine(std::string_view line) {
  // Drops only what ReadStdin has already handed out; lines not yet read stay ahead of the new
  // one.
  typed_.erase(0, typed_pos_);
  typed_pos_ = 0;
  typed_.append(line);
  typed_ += '\n';
}

size_t HeadlessMachine::ReadStdin(char* buffer, size_t size) {
  // Gives 0 once every typed line is read, which the caller sees as the end of input until
  // TypeLine adds more.
  const size_t n = std::min(size, typed_.size() - typed_pos_);
  std::memcpy(buffer, typed_.data() + typed_pos_, n);
  typed_pos_ += n;
  return n;
}

void HeadlessMachine::Received(const uint8_t* bytes, size_t count) {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  received_.append(reinterpret_cast<const char*>(bytes), count);
}

uint64_t HeadlessMachine::ReceivedCount() {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  return received_base_ + received_.size();
}

bool HeadlessMachine::ReceivedContains(uint64_t from, std::string_view text) {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  // Positions count from the first byte ever received: with 100 forgotten and 50 held, `from` 120
  // starts at index 20, and 80 starts at 0.
  const size_t start = from > received_base_ ? static_cast<size_t>(from - received_base_) : 0;
  // A start past the end would make substr throw; one exactly at the end is valid and searches an
  // empty text.
  if (start > received_.size()) return false;
  return std::string_view(received_).substr(start).find(text) != std::string_view::npos;
}

void HeadlessMachine::ForgetReceivedBefore(uint64_t from) {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  if (from <= received_base_) return;
  // Capped at what is held, so the base never runs ahead of the bytes that arrived: with base 100
  // and 50 held, `from` 200 moves it to 150.
  const size_t n = std::min(static_cast<size_t>(from - received_base_), received_.size());
  received_.erase(0, n);
  received_base_ += n;
}

void HeadlessMachine::Exit(int status) {
  // The base's Exit must not return, since reaching the next line is undefined behaviour.
  base_.streams->Exit(status);
  __builtin_unreachable();
}

}  // namespace run
