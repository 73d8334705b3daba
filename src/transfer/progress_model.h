// The figures of a running download or burn: how far it is and the time left, from the pacing of
// its file and the time its pauses and acknowledgements have taken so far.
#pragma once

#include <cstdint>

#include "transfer/pacer.h"

namespace transfer {

// The figures of one progress line.
struct ProgressFigures {
  long position = 0;  // the file's characters taken so far (TextFile::Position)
  long length = 0;    // and all of them (TextFile::Length)
  uint64_t left_ms = 0;
};

// The time left from what remains: the pauses still due (`left`, stretched by how much longer than
// their nominal length the pauses so far took: `pauses_took_ms` for `pauses_nominal_ms`), and one
// acknowledgement wait as long as the mean of those seen so far (`acks_ms` over `acks`) for every
// acknowledgement still due.
uint64_t TimeLeftMs(const PaceTotals& left, uint64_t pauses_nominal_ms, uint64_t pauses_took_ms,
                    uint64_t acks_ms, long acks);

// The counting behind the progress line, with the moments given by the caller: what the file's
// paces add up to (counted before the transfer began), the paces taken since, and the transfer's
// own time, the time spent on questions to the user left out.
class ProgressModel {
 public:
  ProgressModel(const PaceTotals& ahead, uint64_t now_ms) : ahead_(ahead), mark_ms_(now_ms) {}

  // The pace of a character the transfer took, before its pauses.
  void Took(const Pace& pace) { taken_.Add(pace); }
  // Around each acknowledgement wait.
  void AckBegins(uint64_t now_ms) { ack_start_ms_ = now_ms; }
  void AckEnds(uint64_t now_ms);
  // The time up to `now_ms` was the transfer's.
  void Account(uint64_t now_ms);
  // The time since the last Account was not the transfer's (a question to the user).
  void Restart(uint64_t now_ms) { mark_ms_ = now_ms; }
  // Where the transfer's time was last added up.
  uint64_t MarkMs() const { return mark_ms_; }
  uint64_t TimeLeftMs() const;

 private:
  PaceTotals ahead_;
  PaceTotals taken_;
  uint64_t mark_ms_;
  uint64_t took_ms_ = 0;  // the transfer's time so far, questions left out
  uint64_t ack_start_ms_ = 0;
  uint64_t acks_ms_ = 0;
  long acks_ = 0;
};

}  // namespace transfer
