// The serial port over the network on Windows: Winsock start, name lookup, bounded connect, the
// set-up, sending, reading with the Telnet answers, closing and connecting again.
// Winsock 2, not the old winsock.h that windows.h brings in otherwise.
#define WIN32_LEAN_AND_MEAN
#include "platform/windows/network_line.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "line/port_names.h"
#include "line/reopen.h"
#include "platform/windows/clock.h"

namespace platform {
namespace {

static_assert(sizeof(SOCKET) == sizeof(SocketNumber) && INVALID_SOCKET == kNoSocket);

// The reason of a failed socket call, kept for the thread that made it.
const char* SocketReason(int error) {
  thread_local char text[256];
  WindowsErrorText(static_cast<DWORD>(error), text, sizeof text);
  return text;
}

// Waits up to `timeout_ms` for `socket` to be readable (or writable); true when it is.
bool AwaitSocket(SOCKET socket, bool write, int timeout_ms) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket, &failed);
  timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &timeout);
  return n > 0;
}

class SocketSender : public line::Sender {
 public:
  explicit SocketSender(SOCKET socket) : socket_(socket) {}
  line::Io SendSome(const uint8_t* bytes, size_t n) override {
    const int sent = send(socket_, reinterpret_cast<const char*>(bytes), static_cast<int>(n), 0);
    if (sent > 0) return {line::Io::Status::kDone, static_cast<size_t>(sent), nullptr};
    const int error = WSAGetLastError();
    if (sent == 0 || error == WSAEWOULDBLOCK) return {line::Io::Status::kAgain, 0, nullptr};
    return {line::Io::Status::kFailed, 0, SocketReason(error)};
  }
  bool SendAll(const uint8_t* bytes, size_t n, const char*& failure) override {
    const auto await_room = [this](const char*& timed_out) {
      if (AwaitSocket(socket_, true, line::kConnectTimeoutMs)) return true;
      timed_out = SocketReason(WSAETIMEDOUT);
      return false;
    };
    return line::SendEvery(*this, bytes, n, await_room, failure);
  }

 private:
  SOCKET socket_;
};

class SocketWire : public line::Wire {
 public:
  explicit SocketWire(SOCKET socket) : socket_(socket), sender_(socket) {}
  bool SendAll(const std::vector<uint8_t>& bytes, const char*& failure) override {
    return sender_.SendAll(bytes.data(), bytes.size(), failure);
  }
  line::Io Receive(uint8_t* buffer, size_t size, int timeout_ms) override {
    if (!AwaitSocket(socket_, false, timeout_ms)) return {line::Io::Status::kAgain, 0, nullptr};
    const int n = recv(socket_, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
    if (n > 0) return {line::Io::Status::kDone, static_cast<size_t>(n), nullptr};
    if (n == 0) return {line::Io::Status::kEnd, 0, nullptr};
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return {line::Io::Status::kAgain, 0, nullptr};
    return {line::Io::Status::kFailed, 0, SocketReason(error)};
  }
  uint64_t NowNs() override { return MonotonicNs(); }

 private:
  SOCKET socket_;
  SocketSender sender_;
};

// Winsock, started once for the program's life.
int StartWinsock() {
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return started;
}

// One connect, given up after line::kConnectTimeoutMs: the socket, or INVALID_SOCKET with `error`
// set.
SOCKET ConnectOne(const addrinfo& a, int& error) {
  const SOCKET s = socket(a.ai_family, a.ai_socktype, a.ai_protocol);
  if (s == INVALID_SOCKET) {
    error = WSAGetLastError();
    return s;
  }
  u_long non_blocking = 1;
  ioctlsocket(s, FIONBIO, &non_blocking);
  if (connect(s, a.ai_addr, static_cast<int>(a.ai_addrlen)) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      int length = sizeof error;
      if (!AwaitSocket(s, true, line::kConnectTimeoutMs)) {
        // Refused or unreachable shows as a failure on the socket; nothing at all as a timeout.
        error = WSAETIMEDOUT;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
            error == 0) {
          error = WSAETIMEDOUT;
        }
      } else if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
                 0) {
        error = WSAGetLastError();
      }
    }
    if (error != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
  }
  // Every byte leaves as soon as it is sent: the board's timing is in the pauses between them.
  const BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return s;
}

// What a name lookup found: the addresses (freed with the record), or the lookup's error.
struct Found {
  struct Free {
    void operator()(addrinfo* addresses) const { freeaddrinfo(addresses); }
  };
  std::unique_ptr<addrinfo, Free> list;
  int code = 0;
};

Found LookUp(const net::NetAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  Found found;
  addrinfo* list = nullptr;
  found.code = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &list);
  found.list.reset(list);
  return found;
}

// With `wait` (the program's thread) the name is looked up beside the program, within
// line::kLookupBoundMs.
SOCKET Connect(const net::NetAddress& address, int number, const std::string& path,
               std::string& error, unsigned& handshake_ms, line::LookupWait* wait) {
  if (const int started = StartWinsock(); started != 0) {
    error = line::CannotConnect(number, path, SocketReason(started));
    return INVALID_SOCKET;
  }
  std::optional<Found> looked_up;
  if (!line::LookUpForConnect<Found>([](auto body) { std::thread(std::move(body)).detach(); },
                                     [address] { return LookUp(address); }, wait, number, path,
                                     looked_up, error)) {
    return INVALID_SOCKET;
  }
  if (looked_up->code != 0) {
    error = line::CannotFind(number, path, SocketReason(looked_up->code));
    return INVALID_SOCKET;
  }
  addrinfo* found = looked_up->list.get();
  int err = WSAECONNREFUSED;
  SOCKET s = INVALID_SOCKET;
  for (addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
    const uint64_t started_ns = MonotonicNs();
    s = ConnectOne(*a, err);
    if (s != INVALID_SOCKET) handshake_ms = line::CeilMs(MonotonicNs() - started_ns);
  }
  if (s == INVALID_SOCKET) error = line::CannotConnect(number, path, SocketReason(err));
  return s;
}

// What a closing connection still has to send: the tail of a doubled IAC. What Winsock holds
// leaves after the socket is closed (a graceful close), so the drain ends there.
class NetworkDrain : public CounterDrain {
 public:
  NetworkDrain(SOCKET socket, line::ConnectionState& state) : sender_(socket), state_(state) {}
  line::Queue Look() override {
    return state_.Flush(sender_) ? line::Queue::kEmpty : line::Queue::kQueued;
  }

 private:
  SocketSender sender_;
  line::ConnectionState& state_;
};

}  // namespace

NetworkConnection& NetworkConnection::operator=(NetworkConnection&& other) noexcept {
  if (this == &other) return *this;
  if (socket != INVALID_SOCKET) closesocket(socket);
  socket = other.socket;
  other.socket = INVALID_SOCKET;
  line::Connected::operator=(std::move(other));
  return *this;
}

NetworkConnection::~NetworkConnection() {
  if (socket != INVALID_SOCKET) closesocket(socket);
}

NetworkConnection ConnectAndSetUp(const net::NetAddress& address, int number,
                                  const std::string& path, const pc::LineSettings& line,
                                  line::LookupWait* wait) {
  NetworkConnection connection;
  const SOCKET s = Connect(address, number, path, connection.error, connection.round_trip_ms, wait);
  if (s == INVALID_SOCKET) return connection;
  SocketWire wire(s);
  if (!line::SetUpConnection(wire, address.kind, number, path, line, connection)) {
    closesocket(s);
    return connection;
  }
  connection.socket = s;
  return connection;
}

NetworkLine::NetworkLine(const HANDLE& wake) : wake_(wake) {
  events_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  room_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

NetworkLine::~NetworkLine() {
  reconnect_.Abandon();
  Release();
  for (HANDLE event : {events_, room_}) {
    if (event != nullptr) CloseHandle(event);
  }
}

void NetworkLine::TakeSocket(NetworkConnection& connection) {
  socket_ = connection.socket;
  connection.socket = INVALID_SOCKET;
  closed_ = false;
  close_error_ = 0;
  ResetEvent(events_);
  ResetEvent(room_);
  // Reads, room after a full send and the server's close all wake the receiver.
  WSAEventSelect(socket_, events_, FD_READ | FD_WRITE | FD_CLOSE);
}

void NetworkLine::StartAttempt(std::function<NetworkConnection()> attempt) {
  // The attempt owns a handle of the wake-up, so that its end is heard by the program's waits
  // however long it takes and whatever became of this line meanwhile.
  HANDLE wake = nullptr;
  if (wake_ != nullptr) {
    DuplicateHandle(GetCurrentProcess(), wake_, GetCurrentProcess(), &wake, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
  }
  const auto ended = [wake] {
    if (wake == nullptr) return;
    SetEvent(wake);
    CloseHandle(wake);
  };
  if (!reconnect_.Start([](auto body) { std::thread(std::move(body)).detach(); },
                        std::move(attempt), ended) &&
      wake != nullptr) {
    CloseHandle(wake);
  }
}

void NetworkLine::Drain(uint64_t deadline_ns) {
  NetworkDrain drain(socket_, state_);
  line::DrainUntil(deadline_ns, drain);
}

void NetworkLine::Release() {
  if (socket_ == INVALID_SOCKET) return;
  // What Winsock still holds goes out before the end of the connection.
  shutdown(socket_, SD_SEND);
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
  state_.Drop();
  // A program that waits for room hears that there is none to come.
  SetEvent(room_);
}

line::Io NetworkLine::TryPut(uint8_t byte) {
  // Reset before the send: room after a send that was refused wakes the waiting program.
  ResetEvent(room_);
  SocketSender sender(socket_);
  return state_.Put(byte, sender);
}

line::Io NetworkLine::Read(uint8_t* data, size_t size) {
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(socket_, events_, &events) == 0) {
    if ((events.lNetworkEvents & FD_WRITE) != 0) SetEvent(room_);
    if ((events.lNetworkEvents & FD_CLOSE) != 0) {
      closed_ = true;
      close_error_ = events.iErrorCode[FD_CLOSE_BIT];
    }
  }
  const int n = recv(socket_, reinterpret_cast<char*>(raw_),
                     static_cast<int>(std::min(size, sizeof raw_)), 0);
  if (n == 0) return {line::Io::Status::kEnd, 0, nullptr};
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      WindowsErrorText(static_cast<DWORD>(error), read_reason_, sizeof read_reason_);
      return {line::Io::Status::kFailed, 0, read_reason_};
    }
    if (!closed_) return {line::Io::Status::kAgain, 0, nullptr};
    if (close_error_ == 0) return {line::Io::Status::kEnd, 0, nullptr};
    WindowsErrorText(static_cast<DWORD>(close_error_), read_reason_, sizeof read_reason_);
    return {line::Io::Status::kFailed, 0, read_reason_};
  }
  // After the server's close no further wake-up comes: the receiver is sent back for the rest.
  if (closed_) SetEvent(events_);
  SocketSender sender(socket_);
  return state_.Received(raw_, static_cast<size_t>(n), data, sender);
}

line::Line::Switched NetworkLine::SetModemLine(pc::ModemLine which, bool on, char* error,
                                               size_t error_size) {
  SocketSender sender(socket_);
  return state_.SetModemLine(which, on, sender, error, error_size);
}

}  // namespace platform
