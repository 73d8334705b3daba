// The set-up of an rfc2217:// connection over any wire.
#include "line/negotiation.h"

#include <utility>

namespace line {

// Drives the Telnet set-up over a Wire, which supplies both the bytes and the clock. Negotiate
// sends the session's opening bytes, then feeds it what arrives and returns its replies until the
// settings are answered or refused, or the deadline passes. A passed deadline is not a failure:
// the session is still handed over, with its Problem() text.
unsigned CeilMs(uint64_t ns) {
  return static_cast<unsigned>((ns + 999'999) / 1'000'000);
}

Negotiated Negotiate(Wire& wire, const pc::LineSettings& line) {
  Negotiated out;
  net::rfc2217::Session session(line);
  std::vector<uint8_t> reply;
  std::vector<uint8_t> data;
  session.Start(reply);
  // The line settings are asked for and answered before anything else is sent.
  const char* failure = nullptr;
  wire.SendAll(reply, failure);
  const uint64_t deadline = wire.NowNs() + kNegotiateTimeoutMs * 1'000'000ull;
  std::optional<uint64_t> setup_sent_ns;
  uint8_t buffer[4096];
  while (failure == nullptr && !session.Answered() && !session.Refused()) {
    const uint64_t now = wire.NowNs();
    if (now >= deadline) break;
    // The added millisecond keeps a remainder below 1 ms, such as 0.4, from becoming a zero
    // timeout.
    const Io got =
        wire.Receive(buffer, sizeof buffer, static_cast<int>((deadline - now) / 1'000'000 + 1));
    if (got.status == Io::Status::kEnd) {
      failure = "the connection was closed";
    } else if (got.status == Io::Status::kFailed) {
      failure = got.reason;
    } else if (got.status == Io::Status::kDone) {
      data.clear();
      reply.clear();
      const bool sent_before = session.SetupSent();
      session.Feed(buffer, got.count, data, reply);
      if (setup_sent_ns && !out.round_trip_ms && session.AnySettingAnswered()) {
        out.round_trip_ms = CeilMs(wire.NowNs() - *setup_sent_ns);
      }
      out.received.insert(out.received.end(), data.begin(), data.end());
      if (!reply.empty()) wire.SendAll(reply, failure);
      // Stamped after the send and checked only on later reads, so the round trip starts once the
      // settings have gone out.
      if (!sent_before && session.SetupSent()) setup_sent_ns = wire.NowNs();
    }
  }
  if (failure != nullptr) {
    out.failure = failure;
    return out;
  }
  out.problem = session.Problem();
  out.session.emplace(std::move(session));
  return out;
}

}  // namespace line
