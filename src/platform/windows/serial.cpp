// The serial device on Windows: the line chosen by the port's name, the events of the program's
// waits, and the reader thread.
#include "platform/windows/serial.h"

#include <cstdio>

#include "line/port_names.h"

namespace platform {

WindowsSerial::WindowsSerial() {
  wake_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  lost_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

WindowsSerial::~WindowsSerial() {
  Close();
  for (HANDLE event : {wake_, lost_event_, stop_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

HANDLE WindowsSerial::put_event() const {
  return chosen_ != nullptr ? chosen_->put_event() : com_.put_event();
}

HANDLE WindowsSerial::device_event() const {
  return chosen_ == &com_ && com_.Held() ? com_.read_event() : nullptr;
}

WindowsSerial::Take WindowsSerial::TakeReceived() {
  if (chosen_ != &com_) return Take::kEnd;
  // While the reader hands bytes over (it was woken by the same read), this waits for it: the
  // bytes are in the ring then, sooner than its wake-up could say so.
  return TakeOnProgramThread(true);
}

line::Line* WindowsSerial::ChooseLine(const net::NetAddress& address,
                                      const pc::LineSettings& line) {
  if (address.kind == net::NetAddress::Kind::kDevice) {
    com_.Configure(path(), port_number(), line);
    chosen_ = &com_;
  } else {
    network_.Configure(address, path(), port_number(), line);
    chosen_ = &network_;
  }
  return chosen_;
}

bool WindowsSerial::PrepareReceiver(char* error, size_t error_size) {
  if (wake_ != nullptr && lost_event_ != nullptr && stop_ != nullptr) return true;
  std::snprintf(error, error_size, "cannot start the receiver for %s",
                line::PortLabel(port_number(), path()).c_str());
  return false;
}

void WindowsSerial::StartReader() {
  ResetEvent(stop_);
  reader_ = std::thread([this] { Receive(); });
}

void WindowsSerial::StopReader() {
  SetEvent(stop_);
  if (reader_.joinable()) reader_.join();
  ReceiverEnded();
}

void WindowsSerial::SignalLost() {
  SetEvent(lost_event_);
  // A program waiting for room to put a byte hears of the loss too.
  const HANDLE room = put_event();
  if (room != nullptr) SetEvent(room);
}

void WindowsSerial::Receive() {
  const HANDLE events[2] = {chosen_->read_event(), stop_};
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + 1) break;
    if (woken != WAIT_OBJECT_0) {
      PublishLost(line::LostState::Finder::kReceiver, "device error: the receiver cannot wait");
      break;
    }
    // Each wake-up of the line's event is one read: bytes, nothing (an event of another kind, or
    // bytes a pause took on the program's thread meanwhile), or the end.
    const AfterRead next = ReadAndHandOver();
    if (wake_due_) {
      wake_due_ = false;
      SetEvent(wake_);
    }
    if (next == AfterRead::kStop) break;
  }
  ReceiverEnded();
  SetEvent(wake_);
}

}  // namespace platform
