// The set-up, the reads and the modem lines of a port served over the network.
#include "line/connection.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "line/port_names.h"

namespace line {

// Takes a networked serial port from a fresh connection to its running traffic. SetUpConnection
// leaves the negotiated session and early bytes in `out`, and Adopt moves such results into
// ConnectionState. From then on Received decodes reads through the session, while Put, Flush and
// SetModemLine write through one outbox. Those writes and the Telnet answers take send_mutex_, so
// they go out one at a time. Modem line answers reach other threads as two packed atomics, loaded
// without that mutex.
bool SetUpConnection(Wire& wire, net::NetAddress::Kind kind, int number, const std::string& path,
                     const pc::LineSettings& line, Connected& out) {
  if (kind != net::NetAddress::Kind::kRfc2217) return true;
  Negotiated set_up = Negotiate(wire, line);
  if (set_up.failure != nullptr) {
    char text[400];
    std::snprintf(text, sizeof text, "cannot set up %s: %s", PortLabel(number, path).c_str(),
                  set_up.failure);
    out.error = text;
    return false;
  }
  if (set_up.round_trip_ms) out.round_trip_ms = *set_up.round_trip_ms;
  out.received = std::move(set_up.received);
  // A setting the server changed is no failure: the port is still used, and the notice tells the
  // user.
  if (!set_up.problem.empty()) out.notice = "serial device " + path + ": " + set_up.problem;
  out.session = std::move(set_up.session);
  return true;
}

size_t ConnectionReader::Take(std::optional<net::rfc2217::Session>& session, const uint8_t* raw,
                              size_t n, uint8_t* data) {
  // Cleared on the raw path too, or Received would send an earlier read's answer again.
  reply_.clear();
  if (!session.has_value()) {
    std::copy(raw, raw + n, data);
    return n;
  }
  data_.clear();
  session->Feed(raw, n, data_, reply_);
  // Relies on Feed giving at most `n` bytes, as `data` has room for no more.
  std::copy(data_.begin(), data_.end(), data);
  return data_.size();
}

Line::Switched ModemLineCommand(net::NetAddress::Kind kind, bool has_session, pc::ModemLine which,
                                bool on, int number, const std::string& path,
                                std::vector<uint8_t>& command, char* error, size_t error_size) {
  namespace rfc2217 = net::rfc2217;
  const char* name = which == pc::ModemLine::kDtr ? "DTR" : "RTS";
  if (kind == net::NetAddress::Kind::kTcp) {
    std::snprintf(error, error_size, "%s is a raw TCP port: it has no %s (use rfc2217://)",
                  PortLabel(number, path).c_str(), name);
    return Line::Switched::kRefused;
  }
  if (!has_session) {
    std::snprintf(error, error_size, "%s: no Telnet session to switch %s",
                  PortLabel(number, path).c_str(), name);
    return Line::Switched::kRefused;
  }
  const uint8_t control = which == pc::ModemLine::kDtr
                              ? (on ? rfc2217::kControlDtrOn : rfc2217::kControlDtrOff)
                              : (on ? rfc2217::kControlRtsOn : rfc2217::kControlRtsOff);
  command.clear();
  rfc2217::AppendSetControl(control, command);
  return Line::Switched::kDone;
}

void ConnectionState::Configure(const net::NetAddress& address, const std::string& path,
                                int port_number, const pc::LineSettings& line) {
  address_ = address;
  path_ = path;
  port_number_ = port_number;
  line_ = line;
}

void ConnectionState::Adopt(std::optional<net::rfc2217::Session>& session,
                            const std::string& notice, unsigned round_trip_ms,
                            std::vector<uint8_t>& received, std::vector<uint8_t>& early) {
  // Bytes still queued for the previous connection must not go out on the new one.
  outbox_.Clear();
  session_ = std::move(session);
  notice_ = notice;
  round_trip_ms_ = round_trip_ms;
  early = std::move(received);
  // Comes after the session is replaced, so the counts of the old one are no longer shown.
  PublishAnswers();
}

void ConnectionState::PublishAnswers() {
  namespace rfc2217 = net::rfc2217;
  if (!session_.has_value()) {
    dtr_answers_.store(0, std::memory_order_release);
    rts_answers_.store(0, std::memory_order_release);
    return;
  }
  const rfc2217::Session::ControlAnswers dtr = session_->DtrAnswers();
  const rfc2217::Session::ControlAnswers rts = session_->RtsAnswers();
  // Count and value share one word so that a single load gets a matching pair: 3 answers, the last
  // one on, are stored as 7. Widening first keeps the doubling from overflowing 32 bits.
  dtr_answers_.store(uint64_t{dtr.count} * 2 + (dtr.value == rfc2217::kControlDtrOn ? 1 : 0),
                     std::memory_order_release);
  rts_answers_.store(uint64_t{rts.count} * 2 + (rts.value == rfc2217::kControlRtsOn ? 1 : 0),
                     std::memory_order_release);
}

pc::LineAnswers ConnectionState::ModemLineAnswers(pc::ModemLine which) const {
  if (!session_.has_value()) return {};
  const uint64_t packed =
      (which == pc::ModemLine::kDtr ? dtr_answers_ : rts_answers_).load(std::memory_order_acquire);
  // Undoes the packing: 7 gives count 3 and on, 6 gives count 3 and off.
  return {true, static_cast<uint32_t>(packed / 2), (packed & 1) != 0};
}

void ConnectionState::Drop() {
  outbox_.Clear();
  session_.reset();
  // With the session gone this stores zero in both words.
  PublishAnswers();
}

std::string ConnectionState::TakeNotice() {
  std::string notice;
  // The swap empties the member, so a second call returns an empty string.
  notice.swap(notice_);
  return notice;
}

Io ConnectionState::Put(uint8_t byte, Sender& sender) {
  const std::lock_guard<std::mutex> lock(send_mutex_);
  return outbox_.Put(byte, session_.has_value(), sender);
}

bool ConnectionState::Flush(Sender& sender) {
  const std::lock_guard<std::mutex> lock(send_mutex_);
  return outbox_.Flush(sender);
}

Io ConnectionState::Received(const uint8_t* raw, size_t n, uint8_t* data, Sender& sender) {
  Io got{Io::Status::kDone, reader_.Take(session_, raw, n, data), nullptr};
  PublishAnswers();
  // Without an answer to send the mutex is not taken, so such a read never waits for a sender.
  if (reader_.Reply().empty()) return got;
  const std::lock_guard<std::mutex> lock(send_mutex_);
  const char* failure = nullptr;
  // The status stays kDone with its count, so the decoded bytes still reach the caller, who has to
  // look at `reason` as well.
  if (!outbox_.SendAll(reader_.Reply(), sender, failure)) got.reason = failure;
  return got;
}

Line::Switched ConnectionState::SetModemLine(pc::ModemLine which, bool on, Sender& sender,
                                             char* error, size_t error_size) {
  std::vector<uint8_t> command;
  const Line::Switched made = ModemLineCommand(address_.kind, session_.has_value(), which, on,
                                               port_number_, path_, command, error, error_size);
  if (made != Line::Switched::kDone) return made;
  const std::lock_guard<std::mutex> lock(send_mutex_);
  const char* failure = nullptr;
  // Done means sent, not obeyed: the server's answer comes in through Received and shows in
  // ModemLineAnswers.
  if (outbox_.SendAll(command, sender, failure)) return Line::Switched::kDone;
  std::snprintf(error, error_size, "%s", failure);
  return Line::Switched::kLost;
}

}  // namespace line
