// Bytes onto a connection that may take only part of a write. On a Telnet connection an IAC data
// byte goes doubled, and the half that did not fit goes before anything else, so that nothing
// (another byte, a command) comes between the two halves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "line/line.h"

namespace line {

// A connection's sends, as the outbox uses them.
class Sender {
 public:
  virtual ~Sender() = default;
  // What the connection takes of `bytes` now, without waiting: kDone with the count taken
  // (at least one), kAgain when it takes nothing now, kFailed with the reason.
  virtual Io SendSome(const uint8_t* bytes, size_t n) = 0;
  // Every byte of `bytes`, waiting for room (bounded); false with the reason in `failure`.
  virtual bool SendAll(const uint8_t* bytes, size_t n, const char*& failure) = 0;
};

// Every byte of `bytes` through `sender`'s SendSome, calling `await_room` (a bounded wait for the
// connection to take more; false when it gave up, with the reason in `failure`) whenever it took
// nothing: for a Sender's SendAll.
template <class AwaitRoom>
bool SendEvery(Sender& sender, const uint8_t* bytes, size_t n, AwaitRoom&& await_room,
               const char*& failure) {
  size_t done = 0;
  while (done < n) {
    const Io sent = sender.SendSome(bytes + done, n - done);
    if (sent.status == Io::Status::kDone) {
      done += sent.count;
    } else if (sent.status != Io::Status::kAgain) {
      failure = sent.reason;
      return false;
    } else if (!await_room(failure)) {
      return false;
    }
  }
  return true;
}

class Outbox {
 public:
  // One data byte without waiting: kDone when it was taken (the second half of a doubled IAC may
  // wait here), kAgain when it was not (try again once the connection has room), kFailed.
  Io Put(uint8_t byte, bool telnet, Sender& sender);
  // What waits, then every byte of `bytes`, waiting for room; false with the reason.
  bool SendAll(const std::vector<uint8_t>& bytes, Sender& sender, const char*& failure);
  // One try, without waiting, at what waits (for a drain); true when nothing waits afterwards.
  bool Flush(Sender& sender);
  void Clear() { pending_.clear(); }

 private:
  Io SendPending(Sender& sender);

  std::vector<uint8_t> pending_;
};

}  // namespace line
