// A serial port served over the network on Windows (ser2net and the like): a Winsock TCP
// connection, raw (tcp://) or with the Telnet line settings (rfc2217://), made with a bounded
// connect, set up, read through an event the receiver waits on, and made again on a thread of
// its own when it drops.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line/connection.h"
#include "line/lookup.h"
#include "line/network_line.h"
#include "line/reconnect.h"
#include "net/net_address.h"
#include "net/rfc2217.h"
#include "platform/windows/windows_line.h"

namespace platform {

// A Winsock socket (SOCKET), held here without winsock2.h, which must come before windows.h
// wherever it is included; kNoSocket is INVALID_SOCKET.
using SocketNumber = uintptr_t;
inline constexpr SocketNumber kNoSocket = ~SocketNumber{0};

// One connection made and (for rfc2217://) set up: no socket, with `error`, when it did not
// work. The socket is closed with the record unless it was taken over.
struct NetworkConnection : line::Connected {
  NetworkConnection() = default;
  NetworkConnection(NetworkConnection&& other) noexcept { *this = std::move(other); }
  NetworkConnection& operator=(NetworkConnection&& other) noexcept;
  ~NetworkConnection();

  bool Made() const { return socket != kNoSocket; }

  SocketNumber socket = kNoSocket;
};
// With `wait` (on the program's thread) the name is looked up beside the program, bounded; a
// connection made again on a thread of its own looks it up there as long as it takes.
NetworkConnection ConnectAndSetUp(const net::NetAddress& address, int number,
                                  const std::string& path, const pc::LineSettings& line,
                                  line::LookupWait* wait);

class NetworkLine : public line::NetworkLineCore<WindowsLine, NetworkConnection, ConnectAndSetUp> {
 public:
  // `wake` names the event signalled when an attempt to connect again has ended.
  explicit NetworkLine(const HANDLE& wake);
  ~NetworkLine() override;
  NetworkLine(const NetworkLine&) = delete;
  NetworkLine& operator=(const NetworkLine&) = delete;

  void Release() override;
  line::Io TryPut(uint8_t byte) override;
  line::Io Read(uint8_t* data, size_t size) override;
  Switched SetModemLine(pc::ModemLine which, bool on, char* error, size_t error_size) override;
  bool Held() const override { return socket_ != kNoSocket; }
  HANDLE read_event() const override { return events_; }
  HANDLE put_event() const override { return room_; }

 private:
  bool IsConnected() const override { return Held(); }
  void StartAttempt(std::function<NetworkConnection()> attempt) override;
  void Drain(uint64_t deadline_ns) override;
  void TakeSocket(NetworkConnection& connection) override;

  const HANDLE& wake_;
  SocketNumber socket_ = kNoSocket;
  // Manual-reset, tied to the socket's reads, writes and close; reset by each Read.
  HANDLE events_ = nullptr;
  // Manual-reset: the socket takes bytes again after one that it would not take.
  HANDLE room_ = nullptr;
  // The server closed: the reads go on until its last bytes are in.
  bool closed_ = false;
  int close_error_ = 0;
  uint8_t raw_[4096] = {};
  char read_reason_[256] = {};
};

}  // namespace platform
