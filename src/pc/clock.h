// The machine's clock piece: pauses and the idle wait, the two ways the program lets time pass.
//
//   Delay         a pause of at least the given milliseconds, begun once sent bytes have left
//   WaitForEvent  sleeps until a key, a received byte, a resize or a signal may have come
#pragma once

namespace pc {

class Clock {
 public:
  virtual ~Clock() = default;

  // A pause of at least `ms` milliseconds, begun once bytes already handed to the serial device
  // have left the program. The screen is brought up to date before the pause.
  virtual void Delay(unsigned ms) = 0;
  // Blocks until something may have changed: terminal input, a received byte, a resize, a signal,
  // or the end of a short wait the keyboard needs (a lone Esc, a shift state that must be polled).
  virtual void WaitForEvent() = 0;
};

}  // namespace pc
