// What a key event types on a PC: the BIOS key code (scan code in the high byte, character in the
// low byte) of the US-layout enhanced keyboard, and whether the key was an Alt chord.
#pragma once

#include <array>
#include <cstdint>

#include "terminal/key_event.h"

namespace terminal {

// The BIOS key codes one key event types, in order (only a kitty key with text types more than
// one), and whether Alt was part of it, which a terminal that cannot report the Alt key on its own
// leaves as the only sign that Alt was down.
struct BiosKeys {
  std::array<uint16_t, KeyEvent::kMaxText> codes{};
  uint8_t count = 0;
  bool alt_chord = false;
  // A character was typed that code page 437 cannot show (€, an emoji): the PC has no key for it.
  bool no_pc_form = false;
};

// The keys an event types when the key goes down or repeats. A release types nothing, and neither
// do an Alt key on its own, keys the BIOS has no code for and characters code page 437 cannot show.
BiosKeys BiosKeysOf(const KeyEvent& event);

}  // namespace terminal
