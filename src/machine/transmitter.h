// The UART transmitter's timing: a holding register in front of a shift register, a character the
// bit times of the line's format (ten for 8N1: start bit, eight data bits, stop bit), at the rate
// the line was set to.
//
//   SetLine        the line's rate and character format; the line starts idle
//   CharacterNs    how long one character takes on the line
//   EntryTime      when a byte written now gets into the holding register
//   Enter          a byte got into the holding register at that instant
//   IdleTime       when the last byte entered has left the line
//
// The program writes a byte into the holding register and goes on at once while the byte is
// shifted out; only a holding register that is still full (its byte waiting for the shift
// register) makes the writer wait, for at most one character time. Times are nanoseconds on any
// clock that does not go back.
#pragma once

#include <cstdint>

#include "pc/line_settings.h"

namespace machine {

class TransmitterModel {
 public:
  // A character is the line's bit times of one character (ten for 8N1) at its rate, rounded up to
  // the nanosecond; the line starts idle.
  void SetLine(const pc::LineSettings& line);
  uint64_t CharacterNs() const { return character_ns_; }

  // The earliest instant at or after `now_ns` at which the holding register can take a byte.
  uint64_t EntryTime(uint64_t now_ns) const;
  // A byte went into the holding register at `entry_ns` (not before EntryTime of that moment): it
  // starts on the line once the shift register is free.
  void Enter(uint64_t entry_ns);
  // When every byte entered so far has left the line; 0 when none ever entered.
  uint64_t IdleTime() const { return idle_ns_; }
  // Nothing queued, nothing sent.
  void Reset() { idle_ns_ = 0; }

 private:
  uint64_t character_ns_ = 1041667;  // 9600 baud, 8N1
  uint64_t idle_ns_ = 0;
};

// One byte handed to a device through the model, the way both machines put a byte on the line:
// the holding register takes it once the byte before it has moved on into the shift register
// (`pause_until(ns)` waits until then), then the device is offered it (`try_put()`, a serial
// piece's PutResult: kSent, kBusy or kDropped). A device slower than its rate (or one nobody takes
// bytes from) is waited for (`wait_room()`), and time goes on from when it took the byte. A
// dropped byte (the device lost) is not entered.
template <class Now, class PauseUntil, class TryPut, class WaitRoom>
void PutThroughTransmitter(TransmitterModel& model, Now now_ns, PauseUntil pause_until,
                           TryPut try_put, WaitRoom wait_room) {
  uint64_t entry = model.EntryTime(now_ns());
  pause_until(entry);
  for (;;) {
    const auto result = try_put();
    using Result = decltype(result);
    if (result == Result::kDropped) return;
    if (result == Result::kSent) break;
    wait_room();
    const uint64_t now = now_ns();
    if (now > entry) entry = now;
  }
  model.Enter(entry);
}

}  // namespace machine
