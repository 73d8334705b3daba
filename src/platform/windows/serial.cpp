// The serial device on Windows: the line chosen by the port's name, the reader thread, the loss
// and the return of a line, sending and closing.
#include "platform/windows/serial.h"

#include <cstdio>
#include <vector>

#include "line/drain.h"
#include "net/net_address.h"
#include "platform/windows/clock.h"

namespace pc {
namespace {

int LineBit(ModemLine line) {
  return line == ModemLine::kDtr ? 1 : 2;
}

}  // namespace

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

std::string WindowsSerial::PortPath(int port_index) const {
  if (port_index != 0 && port_index != 1) return {};
  return ports_[static_cast<size_t>(port_index)].path;
}

uint64_t WindowsSerial::ReopenIntervalMs() const {
  return line_ != nullptr ? line_->ReopenIntervalMs() : line::kDeviceReopenMs;
}

HANDLE WindowsSerial::put_event() const {
  return line_ != nullptr ? line_->put_event() : com_.put_event();
}

bool WindowsSerial::Open(int port_index, uint8_t line_param, RxHandler handler, char* error,
                         size_t error_size) {
  Close();
  if (port_index != 0 && port_index != 1) {
    std::snprintf(error, error_size, "serial port index %d is not 0 or 1", port_index);
    return false;
  }
  const line::PortName& port = ports_[static_cast<size_t>(port_index)];
  path_ = port.path;
  port_number_ = port_index + 1;
  handler_ = handler;
  if (!port.problem.empty()) {
    std::snprintf(error, error_size, "%s", port.problem.c_str());
    return false;
  }
  NetAddress address;
  std::string bad;
  if (!ParseNetAddress(path_, address, bad)) {
    std::snprintf(error, error_size, "%s: %s", path_.c_str(), bad.c_str());
    return false;
  }
  if (address.kind == NetAddress::Kind::kDevice) {
    com_.Configure(path_, port_number_, line_param);
    line_ = &com_;
  } else {
    network_.Configure(address, path_, port_number_, line_param);
    line_ = &network_;
  }
  std::vector<uint8_t> early;
  if (line_->Open(early, error, error_size) != line::Opened::kOpened) return false;
  if (!StartReceiver(early, error, error_size)) return false;
  wanted_ = true;
  watched_ = line_->Watched();
  return true;
}

bool WindowsSerial::StartReceiver(const std::vector<uint8_t>& early, char* error,
                                  size_t error_size) {
  if (wake_ == nullptr || lost_event_ == nullptr || stop_ == nullptr) {
    std::snprintf(error, error_size, "cannot start the receiver for serial port %d (%s)",
                  port_number_, path_.c_str());
    line_->Close(0, true);
    return false;
  }
  // The reader is not running yet: the program's thread is the only one filling the ring.
  if (!early.empty()) handler_(early.data(), early.size());
  lines_on_ = 0;
  ResetEvent(lost_event_);
  ResetEvent(stop_);
  wake_pending_.store(false);
  lost_.Clear();
  receiving_.store(true, std::memory_order_release);
  reader_ = std::thread([this] { Receive(); });
  return true;
}

void WindowsSerial::StopReader() {
  SetEvent(stop_);
  if (reader_.joinable()) reader_.join();
  receiving_.store(false, std::memory_order_release);
}

void WindowsSerial::Close(uint64_t drain_deadline_ns) {
  if (!wanted_) return;
  wanted_ = false;
  // An attempt to connect again that is still on its way closes its connection itself.
  line_->StopReopen();
  if (!Held()) {
    // Released after a loss: nothing is left to put back.
    lost_.Clear();
    ResetEvent(lost_event_);
    return;
  }
  if (lines_on_ != 0 && Lost() == nullptr) {
    char ignored[320];
    for (ModemLine line : {ModemLine::kDtr, ModemLine::kRts}) {
      if ((lines_on_ & LineBit(line)) != 0) SetLine(line, false, ignored, sizeof ignored);
    }
  }
  lines_on_ = 0;
  StopReader();
  if (drain_deadline_ns == 0) drain_deadline_ns = line::CloseDrainDeadlineNs(MonotonicNs(), 0);
  line_->Close(drain_deadline_ns, Lost() != nullptr);
  lost_.Clear();
  ResetEvent(lost_event_);
}

void WindowsSerial::ReleaseLost() {
  if (!Held() || Lost() == nullptr) return;
  StopReader();
  line_->Release();
}

WindowsSerial::Reopen WindowsSerial::TryReopen() {
  if (!wanted_ || !watched_ || Lost() == nullptr) return Reopen::kAbsent;
  ReleaseLost();
  std::vector<uint8_t> early;
  switch (line_->Reopen(early)) {
    case line::Opened::kOpened: {
      char error[320];
      return StartReceiver(early, error, sizeof error) ? Reopen::kBack : Reopen::kAbsent;
    }
    case line::Opened::kInUse:
      lost_.BackInUse(path_.c_str());
      return Reopen::kInUse;
    case line::Opened::kAbsent:
    case line::Opened::kFailed:
      break;
  }
  return Reopen::kAbsent;
}

WindowsSerial::Reopen WindowsSerial::LookForLost(uint64_t now_ms) {
  if (!IsOpen() || Lost() == nullptr) return Reopen::kAbsent;
  switch (reopen_.Next(now_ms, ReopenIntervalMs(), Held(), Watched(), line_->ReopenFinished())) {
    case line::ReopenSchedule::Step::kWait:
      break;
    case line::ReopenSchedule::Step::kRelease:
      ReleaseLost();
      break;
    case line::ReopenSchedule::Step::kTry:
      return TryReopen();
  }
  return Reopen::kAbsent;
}

WindowsSerial::PutResult WindowsSerial::TryPut(uint8_t byte) {
  if (!Held() || Lost() != nullptr) return PutResult::kDropped;
  const line::Io put = line_->TryPut(byte);
  switch (put.status) {
    case line::Io::Status::kDone:
      return PutResult::kSent;
    case line::Io::Status::kAgain:
      return PutResult::kBusy;
    case line::Io::Status::kEnd:
    case line::Io::Status::kFailed:
      break;
  }
  MarkLost(put.reason != nullptr ? put.reason : line_->EndReason());
  return PutResult::kDropped;
}

bool WindowsSerial::SetLine(ModemLine line, bool on, char* error, size_t error_size) {
  if (!Held() || Lost() != nullptr) {
    std::snprintf(error, error_size, "%s", Lost() != nullptr ? Lost() : "serial device closed");
    return false;
  }
  switch (line_->SetModemLine(line, on, error, error_size)) {
    case line::Line::Switched::kDone:
      lines_on_ = on ? lines_on_ | LineBit(line) : lines_on_ & ~LineBit(line);
      return true;
    case line::Line::Switched::kRefused:
      return false;
    case line::Line::Switched::kLost:
      break;
  }
  MarkLost(error);
  std::snprintf(error, error_size, "%s", Lost());
  return false;
}

std::string WindowsSerial::TakeNotice() {
  return line_ != nullptr ? line_->TakeNotice() : std::string();
}

void WindowsSerial::MarkLost(const char* reason) {
  PublishLost(line::LostState::Finder::kProgram, reason);
}

void WindowsSerial::PublishLost(line::LostState::Finder finder, const char* what) {
  if (!lost_.Publish(finder, path_.c_str(), what)) return;
  SetEvent(lost_event_);
  // A program waiting for room to put a byte hears of the loss too.
  const HANDLE room = put_event();
  if (room != nullptr) SetEvent(room);
}

void WindowsSerial::DrainWake() {
  // Reset first, then cleared: a hand-over in between finds it still set and sets none, and the
  // ring the wait looks at next holds its bytes.
  if (wake_ != nullptr) ResetEvent(wake_);
  wake_pending_.store(false);
}

void WindowsSerial::Receive() {
  const HANDLE events[2] = {line_->read_event(), stop_};
  const auto lost = [this](const char* what) {
    PublishLost(line::LostState::Finder::kReceiver, what);
  };
  for (;;) {
    const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0 + 1) break;
    if (woken != WAIT_OBJECT_0) {
      lost("device error: the receiver cannot wait");
      break;
    }
    const line::Io got = line_->Read(receive_buffer_, sizeof receive_buffer_);
    if (got.status == line::Io::Status::kDone) {
      handler_(receive_buffer_, got.count);
      // A Telnet answer that could not be sent ends the line after its bytes.
      if (got.reason != nullptr) {
        lost(got.reason);
        break;
      }
      // One wake-up is enough until a wait resets it: a flood's reads do not each set it.
      if (!wake_pending_.exchange(true)) SetEvent(wake_);
      continue;
    }
    if (got.status == line::Io::Status::kAgain) continue;
    lost(got.status == line::Io::Status::kEnd ? line_->EndReason() : got.reason);
    break;
  }
  receiving_.store(false, std::memory_order_release);
  SetEvent(wake_);
}

}  // namespace pc
