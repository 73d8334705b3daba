// The serial port over the network on Linux: name lookup, bounded connect, the set-up, sending,
// reading with the Telnet answers, closing and connecting again.
#include "platform/linux/network_line.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "line/connection.h"
#include "line/port_names.h"
#include "line/reopen.h"
#include "platform/linux/clock.h"

namespace platform {
namespace {

// Atomic because a reconnect attempt loads it on its own thread while SetNameLookup may store a
// new one on another.
std::atomic<NameLookup> name_lookup{getaddrinfo};

// A connected socket's sends: without waiting, or waiting for room (bounded).
class SocketSender : public line::Sender {
 public:
  explicit SocketSender(int fd) : fd_(fd) {}
  line::Io SendSome(const uint8_t* bytes, size_t n) override {
    for (;;) {
      const ssize_t sent = send(fd_, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) return {line::Io::Status::kDone, static_cast<size_t>(sent), nullptr};
      if (sent < 0 && errno == EINTR) continue;
      if (sent == 0 || errno == EAGAIN) return {line::Io::Status::kAgain, 0, nullptr};
      return {line::Io::Status::kFailed, 0, strerrordesc_np(errno)};
    }
  }
  bool SendAll(const uint8_t* bytes, size_t n, const char*& failure) override {
    const auto await_room = [this](const char*& timed_out) {
      pollfd one{fd_, POLLOUT, 0};
      if (poll(&one, 1, line::kConnectTimeoutMs) > 0) return true;
      timed_out = strerrordesc_np(ETIMEDOUT);
      return false;
    };
    return line::SendEvery(*this, bytes, n, await_room, failure);
  }

 private:
  int fd_;
};

// A freshly made connection as the set-up reads and writes it.
class SocketWire : public line::Wire {
 public:
  explicit SocketWire(int fd) : fd_(fd), sender_(fd) {}
  bool SendAll(const std::vector<uint8_t>& bytes, const char*& failure) override {
    return sender_.SendAll(bytes.data(), bytes.size(), failure);
  }
  line::Io Receive(uint8_t* buffer, size_t size, int timeout_ms) override {
    pollfd one{fd_, POLLIN, 0};
    // A wait that runs out is kAgain with no bytes, which keeps it apart from kEnd, where the peer
    // has closed its side and read returns 0.
    if (poll(&one, 1, timeout_ms) <= 0) return {line::Io::Status::kAgain, 0, nullptr};
    const ssize_t n = read(fd_, buffer, size);
    if (n > 0) return {line::Io::Status::kDone, static_cast<size_t>(n), nullptr};
    if (n == 0) return {line::Io::Status::kEnd, 0, nullptr};
    if (errno == EINTR || errno == EAGAIN) return {line::Io::Status::kAgain, 0, nullptr};
    return {line::Io::Status::kFailed, 0, strerrordesc_np(errno)};
  }
  uint64_t NowNs() override { return MonotonicNs(); }

 private:
  int fd_;
  SocketSender sender_;
};

// What a name lookup found: the addresses (freed with the record), or the lookup's error.
struct Found {
  struct Free {
    void operator()(addrinfo* addresses) const { freeaddrinfo(addresses); }
  };
  std::unique_ptr<addrinfo, Free> list;
  int code = 0;
  int system_error = 0;  // errno, for EAI_SYSTEM
};

Found LookUp(const net::NetAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  Found found;
  addrinfo* list = nullptr;
  found.code = name_lookup.load()(address.host.c_str(), address.port.c_str(), &hints, &list);
  found.list.reset(list);
  if (found.code == EAI_SYSTEM) found.system_error = errno;
  return found;
}

// Connects to `address`, or returns -1 with the reason in `error`. With `wait` (the program's
// thread) the name is looked up beside the program, within line::kLookupBoundMs; a host that
// does not answer gives up after line::kConnectTimeoutMs.
int Connect(const net::NetAddress& address, int number, const std::string& path, std::string& error,
            unsigned& handshake_ms, line::LookupWait* wait) {
  std::optional<Found> looked_up;
  if (!line::LookUpForConnect<Found>(
          [](auto body) { ThreadWithoutSignals(std::move(body)).detach(); },
          [address] { return LookUp(address); }, wait, number, path, looked_up, error)) {
    return -1;
  }
  if (looked_up->code != 0) {
    error =
        line::CannotFind(number, path,
                         looked_up->code == EAI_SYSTEM ? strerrordesc_np(looked_up->system_error)
                                                       : gai_strerror(looked_up->code));
    return -1;
  }
  addrinfo* found = looked_up->list.get();
  int err = ECONNREFUSED;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    const uint64_t started_ns = MonotonicNs();
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        pollfd one{fd, POLLOUT, 0};
        int ready;
        do {
          ready = poll(&one, 1, line::kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        socklen_t length = sizeof err;
        if (ready == 0) {
          err = ETIMEDOUT;
        } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
          err = errno;
        }
      }
      if (err != 0) {
        close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) handshake_ms = line::CeilMs(MonotonicNs() - started_ns);
  }
  if (fd < 0) {
    error = line::CannotConnect(number, path, strerrordesc_np(err));
    return -1;
  }
  // Every byte leaves as soon as it is sent: the board's timing is in the pauses between them.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// What a closing connection still has to send: the tail of a doubled IAC first, then what the
// kernel holds.
class NetworkDrain : public MonotonicDrain {
 public:
  NetworkDrain(int fd, line::ConnectionState& state) : fd_(fd), sender_(fd), state_(state) {}
  // The held-back tail is flushed before the kernel's queue is read, so that bytes it just handed
  // over are counted. An empty kernel queue is not enough: with the tail still unsent the answer
  // is kQueued. SIOCOUTQ also counts bytes sent but not yet acknowledged.
  line::Queue Look() override {
    const bool sent_all = state_.Flush(sender_);
    int queued = 0;
    if (ioctl(fd_, SIOCOUTQ, &queued) != 0) return line::Queue::kUnknown;
    return queued == 0 && sent_all ? line::Queue::kEmpty : line::Queue::kQueued;
  }

 private:
  int fd_;
  SocketSender sender_;
  line::ConnectionState& state_;
};

}  // namespace

void SetNameLookup(NameLookup lookup) {
  name_lookup.store(lookup != nullptr ? lookup : getaddrinfo);
}

// The descriptor has one owner at a time: the old one is closed here, and the source is left with
// -1 so that its destructor doesn't close the one just moved.
NetworkConnection& NetworkConnection::operator=(NetworkConnection&& other) noexcept {
  if (this == &other) return *this;
  if (fd >= 0) close(fd);
  fd = other.fd;
  other.fd = -1;
  line::Connected::operator=(std::move(other));
  return *this;
}

NetworkConnection::~NetworkConnection() {
  if (fd >= 0) close(fd);
}

NetworkConnection ConnectAndSetUp(const net::NetAddress& address, int number,
                                  const std::string& path, const pc::LineSettings& line,
                                  line::LookupWait* wait) {
  NetworkConnection connection;
  const int fd = Connect(address, number, path, connection.error, connection.round_trip_ms, wait);
  if (fd < 0) return connection;
  SocketWire wire(fd);
  if (!line::SetUpConnection(wire, address.kind, number, path, line, connection)) {
    close(fd);
    return connection;
  }
  connection.fd = fd;
  return connection;
}

NetworkLine::~NetworkLine() {
  reconnect_.Abandon();
  if (fd_ >= 0) close(fd_);
}

void NetworkLine::TakeSocket(NetworkConnection& connection) {
  fd_ = connection.fd;
  connection.fd = -1;
}

void NetworkLine::StartAttempt(std::function<NetworkConnection()> attempt) {
  // The attempt owns a descriptor of the wake-up, so that its end is heard by the program's
  // waits however long it takes and whatever became of this line meanwhile.
  const int wake = wake_fd_ >= 0 ? fcntl(wake_fd_, F_DUPFD_CLOEXEC, 0) : -1;
  const bool started = reconnect_.Start(
      [](auto body) { ThreadWithoutSignals(std::move(body)).detach(); }, std::move(attempt),
      [wake] {
        if (wake < 0) return;
        const uint64_t one = 1;
        ssize_t ignored = write(wake, &one, sizeof one);
        (void)ignored;
        close(wake);
      });
  if (!started && wake >= 0) close(wake);
}

void NetworkLine::Drain(uint64_t deadline_ns) {
  NetworkDrain drain(fd_, state_);
  line::DrainUntil(deadline_ns, drain);
}

void NetworkLine::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  state_.Drop();
}

line::Io NetworkLine::TryPut(uint8_t byte) {
  // One send per byte with TCP_NODELAY: the byte leaves in a segment of its own, now.
  SocketSender sender(fd_);
  return state_.Put(byte, sender);
}

line::Io NetworkLine::Read(uint8_t* data, size_t size) {
  // Takes no more raw bytes than the caller has room for: a size of 100 reads at most 100, and
  // 8192 at most the 4096 of raw_.
  const ssize_t n = read(fd_, raw_, size < sizeof raw_ ? size : sizeof raw_);
  if (n == 0) return {line::Io::Status::kEnd, 0, nullptr};
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return {line::Io::Status::kAgain, 0, nullptr};
    return {line::Io::Status::kFailed, 0, strerrordesc_np(errno)};
  }
  // Received gets a sender because Telnet answers go out from the read path, on the same
  // connection.
  SocketSender sender(fd_);
  return state_.Received(raw_, static_cast<size_t>(n), data, sender);
}

line::Line::Switched NetworkLine::SetModemLine(pc::ModemLine which, bool on, char* error,
                                               size_t error_size) {
  SocketSender sender(fd_);
  return state_.SetModemLine(which, on, sender, error, error_size);
}

}  // namespace platform
