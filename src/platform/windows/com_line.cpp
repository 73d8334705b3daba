// The local serial device on Windows: open, line set-up, the one-byte overlapped read, the
// writer thread, modem lines and closing.
#include "platform/windows/com_line.h"

#include <algorithm>
#include <cstdio>

#include "line/port_names.h"
#include "line/reopen.h"

namespace platform {
namespace {

// Errors of a device that has gone: the line is looked for again rather than reported broken.
bool Removed(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
      return true;
    default:
      return false;
  }
}

// DTR and RTS off. A device without modem lines (a pseudo-terminal under wine) refuses with
// ERROR_NOT_SUPPORTED: nothing to switch off there.
bool ClearModemLines(HANDLE handle, DWORD& error) {
  for (DWORD function : {CLRDTR, CLRRTS}) {
    if (!EscapeCommFunction(handle, function) && GetLastError() != ERROR_NOT_SUPPORTED) {
      error = GetLastError();
      return false;
    }
  }
  return true;
}

HANDLE NewEvent(bool manual_reset) {
  return CreateEventW(nullptr, manual_reset ? TRUE : FALSE, FALSE, nullptr);
}

// What the device still has to send: the writer's queue (a write under way included), then what
// the driver holds.
class ComDrain : public CounterDrain {
 public:
  ComDrain(HANDLE handle, std::mutex& mutex, const line::SendQueue& queue, const DWORD& failure)
      : handle_(handle), mutex_(mutex), queue_(queue), failure_(failure) {}
  line::Queue Look() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failure_ != 0) return line::Queue::kUnknown;
      if (!queue_.Empty()) return line::Queue::kQueued;
    }
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status)) return line::Queue::kUnknown;
    return status.cbOutQue != 0 ? line::Queue::kQueued : line::Queue::kEmpty;
  }

 private:
  HANDLE handle_;
  std::mutex& mutex_;
  const line::SendQueue& queue_;
  const DWORD& failure_;
};

}  // namespace

std::wstring ComDevicePath(const std::string& name) {
  static const std::string kDevicePrefix = "\\\\.\\";
  if (name.rfind(kDevicePrefix, 0) == 0) return WideOf(name);
  return WideOf(kDevicePrefix + name);
}

ComLine::ComLine() {
  read_.hEvent = NewEvent(true);
  rest_.hEvent = NewEvent(true);
  write_.hEvent = NewEvent(true);
  room_ = NewEvent(true);
  stop_writer_ = NewEvent(true);
}

ComLine::~ComLine() {
  Shut(false);
  for (HANDLE event : {read_.hEvent, rest_.hEvent, write_.hEvent, room_, stop_writer_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

void ComLine::Configure(const std::string& name, int port_number, const pc::LineSettings& line) {
  name_ = name;
  port_number_ = port_number;
  line_ = line;
}

uint64_t ComLine::ReopenIntervalMs() const {
  return line::kDeviceReopenMs;
}

line::Opened ComLine::Open(std::vector<uint8_t>& /*early*/, char* error, size_t error_size) {
  const int number = port_number_;
  const char* name = name_.c_str();
  char text[256];
  const std::wstring path = ComDevicePath(name_);
  if (path.empty()) {
    std::snprintf(error, error_size, "cannot open %s: the name is not UTF-8",
                  line::PortLabel(number, name).c_str());
    return line::Opened::kFailed;
  }
  if (read_.hEvent == nullptr || rest_.hEvent == nullptr || write_.hEvent == nullptr ||
      room_ == nullptr || stop_writer_ == nullptr) {
    WindowsErrorText(GetLastError(), text, sizeof text);
    std::snprintf(error, error_size, "cannot open %s: %s", line::PortLabel(number, name).c_str(),
                  text);
    return line::Opened::kFailed;
  }
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
      std::snprintf(error, error_size, "%s is in use by another program",
                    line::PortLabel(number, name).c_str());
      return line::Opened::kInUse;
    }
    WindowsErrorText(err, text, sizeof text);
    std::snprintf(error, error_size, "cannot open %s: %s", line::PortLabel(number, name).c_str(),
                  text);
    return err == ERROR_PATH_NOT_FOUND || Removed(err) ? line::Opened::kAbsent
                                                       : line::Opened::kFailed;
  }
  handle_ = handle;
  saved_ = false;
  saved_state_ = DCB{};
  saved_state_.DCBlength = sizeof saved_state_;
  if (!GetCommState(handle, &saved_state_) || !GetCommTimeouts(handle, &saved_timeouts_)) {
    std::snprintf(error, error_size, "%s is not a serial device",
                  line::PortLabel(number, name).c_str());
    Shut(false);
    return line::Opened::kFailed;
  }
  saved_ = true;

  DCB state = saved_state_;
  state.BaudRate = line_.rate;
  state.ByteSize = line_.data_bits;
  state.Parity = line_.parity == pc::Parity::kOdd    ? ODDPARITY
                 : line_.parity == pc::Parity::kEven ? EVENPARITY
                                                     : NOPARITY;
  state.StopBits = line_.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  state.fBinary = TRUE;
  state.fParity = FALSE;
  state.fOutxCtsFlow = FALSE;
  state.fOutxDsrFlow = FALSE;
  state.fDtrControl = DTR_CONTROL_DISABLE;
  state.fDsrSensitivity = FALSE;
  state.fOutX = FALSE;
  state.fInX = FALSE;
  state.fErrorChar = FALSE;
  state.fNull = FALSE;
  state.fRtsControl = RTS_CONTROL_DISABLE;
  state.fAbortOnError = FALSE;
  // Every read waits for its bytes and every write for its end: the receiver asks for one byte
  // at a time and takes the rest of what came, which works on Windows' drivers and on wine alike.
  COMMTIMEOUTS timeouts{};
  DCB applied{};
  applied.DCBlength = sizeof applied;
  DWORD failure = 0;
  const char* own = nullptr;
  if (!SetCommState(handle, &state) || !SetCommTimeouts(handle, &timeouts)) {
    failure = GetLastError();
  } else if (!GetCommState(handle, &applied)) {
    failure = GetLastError();
  } else if (applied.BaudRate != state.BaudRate || applied.ByteSize != state.ByteSize) {
    own = "the device does not take this speed or byte size";
  } else {
    ClearModemLines(handle, failure);
  }
  if (failure != 0 || own != nullptr) {
    if (own == nullptr) {
      WindowsErrorText(failure, text, sizeof text);
      own = text;
    }
    std::snprintf(error, error_size, "cannot set up %s: %s", line::PortLabel(number, name).c_str(),
                  own);
    Shut(true);
    return line::Opened::kFailed;
  }
  SetupComm(handle, 4096, 4096);
  // Whatever arrived before the line was set up is stale.
  PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);

  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.Clear();
    write_failure_ = 0;
    room_wanted_ = false;
  }
  ResetEvent(room_);
  ResetEvent(stop_writer_);
  stopping_.store(false);
  OpenPlainWriter(path);
  read_failure_ = 0;
  StartRead();
  writer_ = std::thread([this] { Write(); });
  return line::Opened::kOpened;
}

void ComLine::OpenPlainWriter(const std::wstring& path) {
  // Refused on Windows, where a COM port is opened once: the overlapped handle writes then.
  plain_ = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (plain_ == INVALID_HANDLE_VALUE) return;
  COMMTIMEOUTS timeouts{};
  timeouts.WriteTotalTimeoutConstant = kPlainWriteTimeoutMs;
  if (!SetCommTimeouts(plain_, &timeouts)) {
    CloseHandle(plain_);
    plain_ = INVALID_HANDLE_VALUE;
  }
}

void ComLine::StartRead() {
  read_pending_ = false;
  restart_due_ = false;
  if (!ReadFile(handle_, &first_byte_, 1, nullptr, &read_)) {
    const DWORD err = GetLastError();
    if (err != ERROR_IO_PENDING) {
      // The receiver hears of it at its next wait, from Read.
      read_failure_ = err;
      SetEvent(read_.hEvent);
      return;
    }
  }
  // Done at once or under way: either way the event says when GetOverlappedResult has it.
  read_pending_ = true;
}

const char* ComLine::Reason(DWORD error, char* buffer, size_t size) const {
  if (Removed(error)) return EndReason();
  char text[200];
  WindowsErrorText(error, text, sizeof text);
  std::snprintf(buffer, size, "device error: %s", text);
  return buffer;
}

line::Io ComLine::Read(uint8_t* data, size_t size) {
  if (read_failure_ != 0) {
    return {line::Io::Status::kFailed, 0, Reason(read_failure_, read_reason_, sizeof read_reason_)};
  }
  if (restart_due_) {
    StartRead();
    if (read_failure_ != 0) return Read(data, size);
  }
  if (!read_pending_ || size == 0) return {line::Io::Status::kAgain, 0, nullptr};
  DWORD got = 0;
  if (!GetOverlappedResult(handle_, &read_, &got, FALSE)) {
    const DWORD err = GetLastError();
    if (err == ERROR_IO_INCOMPLETE) return {line::Io::Status::kAgain, 0, nullptr};
    read_pending_ = false;
    read_failure_ = err;
    return {line::Io::Status::kFailed, 0, Reason(err, read_reason_, sizeof read_reason_)};
  }
  size_t count = 0;
  if (got == 1) data[count++] = first_byte_;
  // The rest of what came is in the driver already: a read of that many ends at once.
  DWORD errors = 0;
  COMSTAT status{};
  if (count > 0 && ClearCommError(handle_, &errors, &status) && status.cbInQue > 0) {
    const DWORD rest = static_cast<DWORD>(std::min<size_t>(status.cbInQue, size - count));
    DWORD more = 0;
    if (ReadFile(handle_, data + count, rest, nullptr, &rest_) ||
        GetLastError() == ERROR_IO_PENDING) {
      if (GetOverlappedResult(handle_, &rest_, &more, TRUE)) count += more;
    }
  }
  // The next read starts at the next call, not here, so that these bytes reach the receive path
  // first (under wine starting a read is a trip to its server, and a pause waits for them); the
  // line's event, still signalled, brings the receiver straight back to start it.
  read_pending_ = false;
  restart_due_ = true;
  if (count == 0) return {line::Io::Status::kAgain, 0, nullptr};
  return {line::Io::Status::kDone, count, nullptr};
}

void ComLine::WakeWriter() {
  work_.fetch_add(1);
  WakeByAddressSingle(&work_);
}

void ComLine::StopWriter() {
  stopping_.store(true);
  SetEvent(stop_writer_);
  WakeWriter();
  if (writer_.joinable()) writer_.join();
}

void ComLine::Write() {
  const HANDLE writing[2] = {stop_writer_, write_.hEvent};
  uint8_t chunk[kWriteChunk];
  for (;;) {
    // Read before the queue is looked at: a byte put after the look has changed it, and the
    // sleep below then returns at once.
    uint32_t seen = work_.load();
    if (stopping_.load()) return;
    for (;;) {
      size_t n;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        n = queue_.Peek(chunk, sizeof chunk);
      }
      if (n == 0) break;
      DWORD done = 0;
      DWORD failure = 0;
      if (plain_ != INVALID_HANDLE_VALUE) {
        // A write that ends with nothing taken has timed out: the device takes nothing for now,
        // which is tried again unless the line is closing.
        if (!WriteFile(plain_, chunk, static_cast<DWORD>(n), &done, nullptr)) {
          failure = GetLastError();
        } else if (done == 0) {
          // A short wait before the next try, in case a write ever ends at once with nothing.
          if (WaitForSingleObject(stop_writer_, kPlainRetryMs) != WAIT_TIMEOUT) return;
          continue;
        }
      } else if (!WriteFile(handle_, chunk, static_cast<DWORD>(n), nullptr, &write_) &&
                 GetLastError() != ERROR_IO_PENDING) {
        failure = GetLastError();
      } else {
        if (WaitForMultipleObjects(2, writing, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
          // Closing: what is still being written is given up.
          CancelIoEx(handle_, &write_);
          GetOverlappedResult(handle_, &write_, &done, TRUE);
          return;
        }
        if (!GetOverlappedResult(handle_, &write_, &done, FALSE)) failure = GetLastError();
      }
      // Without write timeouts a write ends when all its bytes are in: none taken means the
      // device is not taking any.
      if (failure == 0 && done == 0) failure = ERROR_WRITE_FAULT;
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failure != 0) {
        write_failure_ = failure;
        SetEvent(room_);
        return;
      }
      queue_.Pop(done);
      // Room is only signalled to a put that found none: a call into the system per write
      // saved while the queue keeps up.
      if (room_wanted_) {
        room_wanted_ = false;
        SetEvent(room_);
      }
    }
    while (work_.load() == seen && !stopping_.load()) {
      WaitOnAddress(&work_, &seen, sizeof seen, INFINITE);
    }
  }
}

line::Io ComLine::TryPut(uint8_t byte) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (write_failure_ != 0) {
      return {line::Io::Status::kFailed, 0,
              Reason(write_failure_, put_reason_, sizeof put_reason_)};
    }
    if (!queue_.Push(&byte, 1)) {
      // Under the lock: the writer's next hand-back of room sets it again.
      ResetEvent(room_);
      room_wanted_ = true;
      return {line::Io::Status::kAgain, 0, nullptr};
    }
  }
  WakeWriter();
  return {line::Io::Status::kDone, 1, nullptr};
}

void ComLine::Shut(bool put_back) {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  StopWriter();
  if (read_pending_) {
    DWORD ignored = 0;
    CancelIoEx(handle_, &read_);
    GetOverlappedResult(handle_, &read_, &ignored, TRUE);
    read_pending_ = false;
  }
  if (put_back && saved_) {
    SetCommState(handle_, &saved_state_);
    SetCommTimeouts(handle_, &saved_timeouts_);
  }
  if (plain_ != INVALID_HANDLE_VALUE) CloseHandle(plain_);
  plain_ = INVALID_HANDLE_VALUE;
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  saved_ = false;
  // A program that waits for room hears that there is none to come.
  SetEvent(room_);
}

void ComLine::Close(uint64_t drain_deadline_ns, bool lost) {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  // Bytes already handed over leave first, unless the device is gone; what is left at the
  // deadline is thrown away.
  if (!lost) {
    ComDrain drain(handle_, mutex_, queue_, write_failure_);
    line::DrainUntil(drain_deadline_ns, drain);
  }
  StopWriter();
  PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  Shut(!lost);
}

void ComLine::Release() {
  Shut(false);
}

line::Opened ComLine::Reopen(std::vector<uint8_t>& early) {
  char error[320];
  return Open(early, error, sizeof error);
}

line::Line::Switched ComLine::SetModemLine(pc::ModemLine which, bool on, char* error,
                                           size_t error_size) {
  const char* name = which == pc::ModemLine::kDtr ? "DTR" : "RTS";
  const DWORD function =
      which == pc::ModemLine::kDtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
  if (EscapeCommFunction(handle_, function)) return Switched::kDone;
  const DWORD err = GetLastError();
  if (err == ERROR_NOT_SUPPORTED || err == ERROR_INVALID_FUNCTION) {
    std::snprintf(error, error_size, "%s has no %s line to switch",
                  line::PortLabel(port_number_, name_).c_str(), name);
    return Switched::kRefused;
  }
  char text[200];
  WindowsErrorText(err, text, sizeof text);
  std::snprintf(error, error_size, "cannot switch %s %s on %s: %s", name, on ? "on" : "off",
                line::PortLabel(port_number_, name_).c_str(), text);
  return Removed(err) ? Switched::kLost : Switched::kRefused;
}

}  // namespace platform
