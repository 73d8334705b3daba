// The progress line of a running download or burn: its text, drawn on the prompt line and heard by
// a listener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/files.h"
#include "transfer/pacer.h"
#include "transfer/progress_model.h"
#include "transfer/transfer.h"

namespace transfer {

// The line for `figures` with the file `name`, at most kProgressWidth characters: the name is cut
// at its start ("...") when the whole does not fit. `stop` says how the transfer is stopped.
inline constexpr size_t kProgressWidth = 79;
std::string ProgressLine(const char* name, const ProgressFigures& figures,
                         const char* stop = kEscStops);

// The progress of one transfer on the prompt line. Made after the transfer's opening pause with
// what its file's paces add up to (counted before anything was sent); the transfer then tells it
// the pace of each character it takes and each acknowledgement wait, and offers it the points after
// a pause to show the line. The line is taken away when the object goes (the transfer ended,
// stopped or failed).
class Progress {
 public:
  // `transfers` says who hears the line besides the prompt line.
  Progress(const Transfers& transfers, const char* shown_name, const PaceTotals& ahead);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A character the transfer took from its file, before its pauses.
  void Took(const Pace& pace) { model_.Took(pace); }
  // Around each acknowledgement wait.
  void AckBegins();
  void AckEnds();
  // At a point right after a pause: shows the line again when a quarter of a second has passed
  // since it was last shown (or it was never shown). Cursor, colours and window stay as they are.
  void Update(const pc::TextFile& file);
  // Takes the line away while the transfer asks the user something; the time until Resume is not
  // the transfer's.
  void Hold();
  void Resume();

 private:
  void Clear();

  const Transfers& transfers_;
  char name_[kNameBuffer] = {};
  ProgressModel model_;
  bool shown_ = false;  // the line is on the prompt line now
  bool ever_shown_ = false;
  uint64_t shown_at_ms_ = 0;
};

}  // namespace transfer
