// The simulated GANTRYBOX board: what its firmware receives on the serial line and what it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Fault switches and options of the simulated board.
struct BoardSwitches {
  bool silent = false;               // the bootstrap loader never answers the zero byte
  bool echo_zero = false;            // the loader echoes the zero byte before its identification
  uint8_t identification = 0xC5;     // the identification byte it answers with
  uint64_t reply_delay_ms = 0;       // time from a byte received to the answer it causes
  int withhold_ack = 0;              // the k-th '+' of an EEPROM burn is never sent (0: none)
  int late_ack = 0;                  // the k-th '+' comes after the program's wait gave up (0: none)
  uint64_t late_ack_ms = 600;        // how late that '+' comes
  bool ack_noise = false;            // a noise byte before every '+'
};

class Board {
 public:
  explicit Board(BoardSwitches switches = {});

  // A byte the program sent, received at `now_ms`.
  void Receive(uint8_t byte, uint64_t now_ms);
  // Appends to `out` every byte the board has sent by `now_ms`, in order.
  void TakeOutput(uint64_t now_ms, std::string& out);
  // When the next byte not yet taken is due, or UINT64_MAX when nothing is pending.
  uint64_t NextOutputTime() const;

  // Queues `n` bytes of printable text at `now_ms` (a flood of board output).
  void Flood(size_t n, uint64_t now_ms);

  BoardSwitches& Switches();
  // What the board holds: memory written by downloads (address -> byte) and the EEPROM.
  const std::vector<uint8_t>& Memory() const;   // 1 MiB, 0xFF where never written
  const std::vector<uint8_t>& Eeprom() const;   // 64 KiB, 0xFF when erased
  // Which program runs: "bootstrap", "loader", "pebblerun", "wardenflow" (or as the simulator names them).
  std::string Running() const;
};

}  // namespace sim
