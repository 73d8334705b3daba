// The outbox of a connection: data bytes, their doubled IACs kept together, and commands.
#include "line/outbox.h"

#include "net/rfc2217.h"

namespace line {

// Turns a data byte into its one or two wire bytes and hands them to a Sender that may take fewer
// than offered. What is left over sits in pending_, which Put, SendAll and Flush work off before
// anything newer goes out, so the wire order holds. While some of it remains, Put answers kAgain
// without touching the new byte, and the caller offers that byte again.
Io Outbox::Put(uint8_t byte, bool telnet, Sender& sender) {
  if (!pending_.empty()) {
    const Io sent = SendPending(sender);
    if (sent.status == Io::Status::kFailed) return sent;
    if (!pending_.empty()) return {Io::Status::kAgain, 0, nullptr};
  }
  const uint8_t out[2] = {byte, byte};
  const size_t size = telnet && byte == net::rfc2217::kIac ? 2 : 1;
  const Io sent = sender.SendSome(out, size);
  if (sent.status != Io::Status::kDone) return sent;
  // With size 2 and a count of 1, the second IAC waits in pending_, yet the byte counts as taken:
  // offering it again would send it twice.
  if (sent.count < size) pending_.assign(out + sent.count, out + size);
  return {Io::Status::kDone, 1, nullptr};
}

bool Outbox::SendAll(const std::vector<uint8_t>& bytes, Sender& sender, const char*& failure) {
  if (!pending_.empty()) {
    if (!sender.SendAll(pending_.data(), pending_.size(), failure)) return false;
    pending_.clear();
  }
  return sender.SendAll(bytes.data(), bytes.size(), failure);
}

bool Outbox::Flush(Sender& sender) {
  if (!pending_.empty()) SendPending(sender);
  return pending_.empty();
}

Io Outbox::SendPending(Sender& sender) {
  const Io sent = sender.SendSome(pending_.data(), pending_.size());
  if (sent.status == Io::Status::kDone) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(sent.count));
  }
  return sent;
}

}  // namespace line
