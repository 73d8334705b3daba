// What a serial port served over the network does on every platform: the port configured, opened
// by one connection made and set up, made again on a thread of its own when it drops, closed once
// what was sent has left, and the Telnet state's answers. A platform's network line derives from
// it and supplies the sockets: the connect, the thread an attempt runs on and the wake-up at its
// end, the drain and the hand-over of a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "line/connection.h"
#include "line/line.h"
#include "line/lookup.h"
#include "line/port_names.h"
#include "line/reconnect.h"
#include "line/reopen.h"
#include "net/net_address.h"

namespace line {

// How long one attempt to connect may take once the name is found, and how long a connection
// that takes no more bytes is waited for while it is set up.
inline constexpr int kConnectTimeoutMs = 1000;

// "cannot find PORT: reason" and "cannot connect to PORT: reason", as a connect explains itself.
inline std::string CannotFind(int number, const std::string& path, const std::string& reason) {
  return "cannot find " + PortLabel(number, path) + ": " + reason;
}
inline std::string CannotConnect(int number, const std::string& path, const std::string& reason) {
  return "cannot connect to " + PortLabel(number, path) + ": " + reason;
}

// The name lookup a connect starts with: with `wait` (the program's thread) beside the program
// through `spawn`, within kLookupBoundMs; without, on this thread as long as it takes. False with
// the message in `error` when no answer came.
template <class Found, class Spawn, class Look>
bool LookUpForConnect(Spawn spawn, Look look, LookupWait* wait, int number, const std::string& path,
                      std::optional<Found>& found, std::string& error) {
  if (wait == nullptr) {
    found = look();
    return true;
  }
  const LookupEnd end = LookUpBeside<Found>(spawn, look, *wait, kLookupBoundMs, found);
  if (end == LookupEnd::kAnswered) return true;
  error = CannotFind(number, path, LookupFailure(end, kLookupBoundMs));
  return false;
}

// `Connection` is a Connected with the platform's socket (Made() when it worked); `kConnect`
// makes one and sets it up (with a LookupWait on the program's thread, without on an attempt's).
template <class Base, class Connection,
          Connection (*kConnect)(const net::NetAddress&, int, const std::string&,
                                 const pc::LineSettings&, LookupWait*)>
class NetworkLineCore : public Base {
 public:
  // What the program's thread waits with while Open looks up the host name (none: Open waits for
  // the lookup however long it takes).
  void SetLookupWait(LookupWait* wait) { lookup_wait_ = wait; }
  // The port and its settings for the next Open.
  void Configure(const net::NetAddress& address, const std::string& path, int port_number,
                 const pc::LineSettings& line) {
    state_.Configure(address, path, port_number, line);
  }

  Opened Open(std::vector<uint8_t>& early, char* error, size_t error_size) override {
    Connection connection = kConnect(state_.address(), state_.port_number(), state_.path(),
                                     state_.line(), lookup_wait_);
    if (!connection.Made()) {
      std::snprintf(error, error_size, "%s", connection.error.c_str());
      return Opened::kAbsent;
    }
    Adopt(connection, early);
    return Opened::kOpened;
  }
  Opened Reopen(std::vector<uint8_t>& early) override {
    if (reconnect_.Pending()) {
      std::optional<Connection> connection = reconnect_.Take();
      if (!connection || !connection->Made()) return Opened::kAbsent;
      Adopt(*connection, early);
      return Opened::kOpened;
    }
    StartAttempt([address = state_.address(), number = state_.port_number(), path = state_.path(),
                  line = state_.line()] { return kConnect(address, number, path, line, nullptr); });
    return Opened::kAbsent;
  }
  void Close(uint64_t drain_deadline_ns, bool lost) override {
    if (!IsConnected()) return;
    // What was sent leaves first: the connection is closed once the server has taken every byte,
    // or at the deadline.
    if (!lost) Drain(drain_deadline_ns);
    this->Release();
  }
  bool ReopenFinished() const override { return reconnect_.Finished(); }
  void StopReopen() override { reconnect_.Abandon(); }
  bool ReadAnswers() const override { return state_.Telnet(); }
  unsigned RoundTripMs() const override { return state_.RoundTripMs(); }
  pc::LineAnswers ModemLineAnswers(pc::ModemLine which) const override {
    return state_.ModemLineAnswers(which);
  }
  std::string TakeNotice() override { return state_.TakeNotice(); }
  const char* EndReason() const override { return "the connection was closed"; }
  uint64_t ReopenIntervalMs() const override { return kNetworkReopenMs; }

 protected:
  // ---- The platform's pieces.
  // A connection is in use (its socket held).
  virtual bool IsConnected() const = 0;
  // Runs `attempt` on a thread of its own through reconnect_, with a wake-up of the program's
  // waits at its end.
  virtual void StartAttempt(std::function<Connection()> attempt) = 0;
  // Lets what the connection still holds leave, until `deadline_ns` at the latest.
  virtual void Drain(uint64_t deadline_ns) = 0;
  // Takes the socket of a connection that worked (the connection no longer closes it).
  virtual void TakeSocket(Connection& connection) = 0;

  ConnectionState state_;
  Reconnect<Connection> reconnect_;

 private:
  // Takes a connection that worked as the line: its Telnet state and the bytes that came during
  // the set-up.
  void Adopt(Connection& connection, std::vector<uint8_t>& early) {
    state_.Adopt(connection.session, connection.notice, connection.round_trip_ms,
                 connection.received, early);
    TakeSocket(connection);
  }

  LookupWait* lookup_wait_ = nullptr;
};

}  // namespace line
