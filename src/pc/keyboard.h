// The machine's keyboard piece, as BIOS interrupt 16h functions 01h, 00h and 02h.
//
//   KeyPressed  true when a key is waiting (never waits)
//   ReadKey     the next key as a BIOS key code (scan code high byte, character low byte)
//   ShiftState  the shift-state bits (kShiftAlt)
//   WithdrawKey takes one given key out of the waiting keys (a transfer looking for Esc, the main
//               loop looking for Alt+Q behind a paste)
//   FlushKeys   drops every key typed so far, waiting or still being decided
#pragma once

#include <cstdint>

namespace pc {

// Keyboard shift-state bits as the BIOS reports them.
inline constexpr uint8_t kShiftAlt = 0x08;

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  virtual bool KeyPressed() = 0;
  // Waits for a key when none is waiting.
  virtual uint16_t ReadKey() = 0;
  // By default no shift key is held (a keyboard that does not tell).
  virtual uint8_t ShiftState() { return 0; }
  // Takes the first waiting key equal to `key` out of the type-ahead, leaving the others in their
  // order; true when there was one. Never waits. By default no key waits to be taken out (a
  // keyboard that answers every read at once holds none).
  virtual bool WithdrawKey(uint16_t /*key*/) { return false; }
  // Drops the waiting keys, and on a keyboard that decides keys from input over time (a lone Esc
  // waiting for the rest of a sequence) also what is read but not yet a key, so that only keys
  // typed from now on are read. Never waits.
  virtual void FlushKeys() {
    while (KeyPressed()) ReadKey();
  }
};

}  // namespace pc
