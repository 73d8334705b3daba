// A serial port served over the network on Linux (ser2net and the like): a TCP connection, raw
// (tcp://) or with the Telnet line settings (rfc2217://), made with a bounded connect, set up,
// and made again on a thread of its own when it drops.
#pragma once

#include <netdb.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "line/connection.h"
#include "line/lookup.h"
#include "line/network_line.h"
#include "line/outbox.h"
#include "line/reconnect.h"
#include "net/net_address.h"
#include "net/rfc2217.h"
#include "platform/linux/linux_line.h"

namespace platform {

// The name lookup every connection starts with: getaddrinfo. Tests put a stand-in in its place (a
// lookup that hangs); null puts getaddrinfo back.
using NameLookup = int (*)(const char* host, const char* port, const addrinfo* hints,
                           addrinfo** found);
void SetNameLookup(NameLookup lookup);

// One connection made and (for rfc2217://) set up: fd -1 with `error` when it did not work. The
// connection is closed with the record unless it was taken over.
struct NetworkConnection : line::Connected {
  NetworkConnection() = default;
  NetworkConnection(NetworkConnection&& other) noexcept { *this = std::move(other); }
  NetworkConnection& operator=(NetworkConnection&& other) noexcept;
  ~NetworkConnection();

  bool Made() const { return fd >= 0; }

  int fd = -1;
};
// With `wait` (on the program's thread) the name is looked up beside the program, bounded; a
// connection made again on a thread of its own looks it up there as long as it takes.
NetworkConnection ConnectAndSetUp(const net::NetAddress& address, int number,
                                  const std::string& path, const pc::LineSettings& line,
                                  line::LookupWait* wait);

class NetworkLine : public line::NetworkLineCore<LinuxLine, NetworkConnection, ConnectAndSetUp> {
 public:
  // `wake_fd` names the eventfd signalled when an attempt to connect again has ended.
  explicit NetworkLine(const int& wake_fd) : wake_fd_(wake_fd) {}
  ~NetworkLine() override;
  NetworkLine(const NetworkLine&) = delete;
  NetworkLine& operator=(const NetworkLine&) = delete;

  void Release() override;
  line::Io TryPut(uint8_t byte) override;
  line::Io Read(uint8_t* data, size_t size) override;
  Switched SetModemLine(pc::ModemLine which, bool on, char* error, size_t error_size) override;
  int fd() const override { return fd_; }

 private:
  bool IsConnected() const override { return fd_ >= 0; }
  void StartAttempt(std::function<NetworkConnection()> attempt) override;
  void Drain(uint64_t deadline_ns) override;
  void TakeSocket(NetworkConnection& connection) override;

  const int& wake_fd_;
  int fd_ = -1;
  // The receiver's buffer (one reader at a time).
  uint8_t raw_[4096] = {};
};

}  // namespace platform
