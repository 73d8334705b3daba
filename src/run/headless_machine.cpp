// The machine without a screen: keys answered at once, typed lines, and a copy of what arrives.
#include "run/headless_machine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace run {
namespace {

// The receive path may run on another thread: the machine it hands bytes to.
std::atomic<HeadlessMachine*> receiving{nullptr};

}  // namespace

HeadlessMachine::HeadlessMachine(pc::Machine& base, bool stderr_is_terminal)
    : base_(base), stderr_is_terminal_(stderr_is_terminal) {
  clock = base.clock;
  shell = base.shell;
  serial_device = this;
  keyboard = this;
  display = this;
  streams = this;
}

HeadlessMachine::~HeadlessMachine() {
  HeadlessMachine* self = this;
  receiving.compare_exchange_strong(self, nullptr);
}

void HeadlessMachine::TypeLine(std::string_view line) {
  typed_.erase(0, typed_pos_);
  typed_pos_ = 0;
  typed_.append(line);
  typed_ += '\n';
}

size_t HeadlessMachine::ReadStdin(char* buffer, size_t size) {
  const size_t n = std::min(size, typed_.size() - typed_pos_);
  std::memcpy(buffer, typed_.data() + typed_pos_, n);
  typed_pos_ += n;
  return n;
}

bool HeadlessMachine::SerialOpen(pc::PortIndex port, const pc::LineSettings& line,
                                 pc::RxHandler handler, char* error, size_t error_size) {
  handler_ = handler;
  sent_ = 0;
  receiving.store(this, std::memory_order_release);
  {
    const std::lock_guard<std::mutex> lock(received_mutex_);
    received_.clear();
    received_base_ = 0;
  }
  const bool opened = base_.serial_device->SerialOpen(port, line, Received, error, error_size);
  open_failure_ = opened || error_size == 0 ? "" : error;
  return opened;
}

void HeadlessMachine::Received(const uint8_t* bytes, size_t count) {
  HeadlessMachine* machine = receiving.load(std::memory_order_acquire);
  if (machine == nullptr) return;
  {
    const std::lock_guard<std::mutex> lock(machine->received_mutex_);
    machine->received_.append(reinterpret_cast<const char*>(bytes), count);
  }
  machine->handler_(bytes, count);
}

uint64_t HeadlessMachine::ReceivedCount() {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  return received_base_ + received_.size();
}

bool HeadlessMachine::ReceivedContains(uint64_t from, std::string_view text) {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  const size_t start = from > received_base_ ? static_cast<size_t>(from - received_base_) : 0;
  if (start > received_.size()) return false;
  return std::string_view(received_).substr(start).find(text) != std::string_view::npos;
}

void HeadlessMachine::ForgetReceivedBefore(uint64_t from) {
  const std::lock_guard<std::mutex> lock(received_mutex_);
  if (from <= received_base_) return;
  const size_t n = std::min(static_cast<size_t>(from - received_base_), received_.size());
  received_.erase(0, n);
  received_base_ += n;
}

void HeadlessMachine::Exit(int status) {
  base_.streams->Exit(status);
  __builtin_unreachable();
}

}  // namespace run
