// The machine's display piece: where the console is shown, and the speaker beside it.
//
//   TallRows        rows the display can give for the tall text mode
//   Resized         the display's rows changed and have settled: time to lay the screen out again
//   Present         shows the console now if it changed, or at the frame rate
//   SpeakerTone     a tone on
//   SpeakerOff      the tone off again
//   RestoreDisplay  puts the display back as it was before the program
#pragma once

namespace pc {

class Display {
 public:
  virtual ~Display() = default;

  // Rows the display can give for the tall text mode (25, 43 or 50 are used).
  virtual int TallRows() = 0;
  // True once after the display's rows changed and then held still for ResizeSettle::kSettleMs.
  // The main loop asks between its passes; a wait for an event ends when the time has come. By
  // default the rows never change.
  virtual bool Resized() { return false; }
  // Shows the console on the display now if it changed (`force`), or at most every ~16 ms. By
  // default nothing is shown (the console is kept in memory alone).
  virtual void Present(bool /*force*/) {}
  // A tone on and off again; by default silent (no speaker).
  virtual void SpeakerTone(unsigned /*hz*/) {}
  virtual void SpeakerOff() {}
  // Puts the display back as it was before the program (alternate screen left, keyboard modes
  // popped, cursor shown, terminal modes restored). Safe to call more than once. By default there
  // is nothing to put back.
  virtual void RestoreDisplay() {}
};

}  // namespace pc
