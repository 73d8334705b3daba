// What a serial port served over the network does beyond its socket calls, the same on every
// platform: the set-up of a fresh connection (the Telnet negotiation of an rfc2217:// port) with
// its texts, the board's bytes of what the connection gives with the Telnet answers they ask
// for, and the command that switches a modem line.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "line/line.h"
#include "line/negotiation.h"
#include "line/outbox.h"
#include "net/net_address.h"
#include "net/rfc2217.h"
#include "pc/line_settings.h"

namespace line {

// What a connection just made brings once set up (a platform's record adds its socket): `error`
// says why it cannot be used.
struct Connected {
  // From the line settings sent to the server's first answer to them; otherwise (and when the
  // server takes no line settings) the TCP handshake, as the connect measured it.
  unsigned round_trip_ms = 0;
  std::optional<net::rfc2217::Session> session;  // for rfc2217://
  std::vector<uint8_t> received;                 // the board's bytes that came during the set-up
  std::string notice;                            // what the server set differently, for the window
  std::string error;
};

// Sets up a connection just made to serial port `number` named `path` into `out`: an
// rfc2217:// port is given the settings of `line`; a tcp:// one is taken as it is. False with
// `out.error` when it cannot be used.
bool SetUpConnection(Wire& wire, net::NetAddress::Kind kind, int number, const std::string& path,
                     const pc::LineSettings& line, Connected& out);

// The reads of a connection taken as the line: the board's bytes, through the Telnet session
// when there is one.
class ConnectionReader {
 public:
  // The board's bytes of the `n` bytes in `raw`, into `data` (room for `n`); what must go back
  // to the server is in Reply() afterwards.
  size_t Take(std::optional<net::rfc2217::Session>& session, const uint8_t* raw, size_t n,
              uint8_t* data);
  const std::vector<uint8_t>& Reply() const { return reply_; }

 private:
  std::vector<uint8_t> data_;
  std::vector<uint8_t> reply_;
};

// The SET-CONTROL command for `which` into `command` (kDone), or kRefused with the reason in
// `error`: a raw tcp:// port has no modem lines, and a port without a Telnet session cannot
// switch them.
Line::Switched ModemLineCommand(net::NetAddress::Kind kind, bool has_session, pc::ModemLine which,
                                bool on, int number, const std::string& path,
                                std::vector<uint8_t>& command, char* error, size_t error_size);

// A network line's state beyond its socket, the same on every platform: the port it names, the
// Telnet session of the connection in use, what is sent (from the program's thread and from the
// receiver's Telnet answers, one at a time) and the notice of its set-up.
class ConnectionState {
 public:
  // The port and its settings for the next connection.
  void Configure(const net::NetAddress& address, const std::string& path, int port_number,
                 const pc::LineSettings& line);
  const net::NetAddress& address() const { return address_; }
  const std::string& path() const { return path_; }
  int port_number() const { return port_number_; }
  const pc::LineSettings& line() const { return line_; }

  // Takes a connection that worked as the line: its Telnet state, notice and round trip; the
  // bytes that came during its set-up go to `early`.
  void Adopt(std::optional<net::rfc2217::Session>& session, const std::string& notice,
             unsigned round_trip_ms, std::vector<uint8_t>& received, std::vector<uint8_t>& early);
  // The connection is gone: nothing waits to be sent, no Telnet session.
  void Drop();
  bool Telnet() const { return session_.has_value(); }
  unsigned RoundTripMs() const { return round_trip_ms_; }
  std::string TakeNotice();

  // One data byte without waiting (see Outbox::Put).
  Io Put(uint8_t byte, Sender& sender);
  // One try at what waits, for a drain: true when nothing waits afterwards.
  bool Flush(Sender& sender);
  // The board's bytes of the `n` read into `raw`, into `data`, with the Telnet answers sent; a
  // failed answer is the reason of the result.
  Io Received(const uint8_t* raw, size_t n, uint8_t* data, Sender& sender);
  Line::Switched SetModemLine(pc::ModemLine which, bool on, Sender& sender, char* error,
                              size_t error_size);
  // The server's answers to the settings of `which` so far, as the receiver read them; nothing
  // without a Telnet session.
  pc::LineAnswers ModemLineAnswers(pc::ModemLine which) const;

 private:
  net::NetAddress address_;
  std::string path_;
  int port_number_ = 0;
  pc::LineSettings line_;
  std::optional<net::rfc2217::Session> session_;
  std::mutex send_mutex_;
  Outbox outbox_;
  std::string notice_;
  unsigned round_trip_ms_ = 0;
  ConnectionReader reader_;
  // The session's modem line answers, published by the receiver after every read for the
  // program's thread: the count times two, plus one when the last answer said on.
  std::atomic<uint64_t> dtr_answers_{0};
  std::atomic<uint64_t> rts_answers_{0};
  void PublishAnswers();
};

}  // namespace line
