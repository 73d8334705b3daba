// The pacing of the download and the burn: for each character of a file, the byte that goes on the
// line and the pauses and acknowledgement around it.
#pragma once

#include <cstdint>

namespace transfer {

// How a transfer paces its characters.
enum class Pacing {
  // Each ':' sends the record marker, each pair of hexadecimal digits one byte (digits before the
  // first ':' pair up too); anything else sends nothing. 2 ms after each ':', 1 ms after any other.
  kDownload,
  // Every character goes as it is. 10 ms before each ':'; counting from a ':' (or the file's
  // start), 5 ms after each odd-count character and an acknowledgement after each even-count one.
  kBurn,
};

// What a transfer does for one character of its file, in this order: the pause before, the byte,
// then either the pause after or the acknowledgement wait.
struct Pace {
  bool record_begins = false;    // the character is a ':'
  unsigned pause_before_ms = 0;  // 0 for none
  int byte = -1;                 // the byte to send, or -1 for none
  unsigned pause_after_ms = 0;   // 0 for none
  bool await_ack = false;
};

// The rule itself, with what it needs to remember: where it is in a record and the pending first
// digit of a pair. Pure: no clock, no line.
class Pacer {
 public:
  // `marker` is what the download sends for a ':' (the burn sends every character as it is).
  explicit Pacer(Pacing pacing, uint8_t marker = ':') : pacing_(pacing), marker_(marker) {}
  // The character `c` as TextFile::Get gives it.
  Pace Next(int c);

 private:
  void PaceDownload(int c, Pace& pace);
  void PaceBurn(int c, Pace& pace);

  Pacing pacing_;
  uint8_t marker_;
  uint16_t count_ = 0;  // digits (download) or characters (burn) since the last ':'
  uint8_t high_ = 0;    // the download's first digit of a pair, times 16
};

// What the paces of a run of characters add up to: their pauses and their acknowledgement waits.
struct PaceTotals {
  uint64_t pauses_ms = 0;
  long acks = 0;
  void Add(const Pace& pace) {
    pauses_ms += pace.pause_before_ms + pace.pause_after_ms;
    if (pace.await_ack) ++acks;
  }
};

}  // namespace transfer
