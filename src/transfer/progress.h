// The progress line of a running download or burn on the prompt line: characters, percent, time
// left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/files.h"
#include "transfer/transfer.h"

namespace transfer {

// How a transfer paces its characters.
enum class Pacing {
  // DownloadPauseMs after every character: 2 ms after each ':', 1 ms after any other.
  kDownload,
  // 10 ms before each ':'; counting from a ':', 5 ms after each odd-count character and an
  // acknowledgement awaited after each even-count one.
  kBurn,
};

// The download's pause after the character `c` of its file.
inline constexpr unsigned kDownloadPauseMs = 1;
inline constexpr unsigned kDownloadMarkerPauseMs = 2;
constexpr unsigned DownloadPauseMs(int c) {
  return c == ':' ? kDownloadMarkerPauseMs : kDownloadPauseMs;
}

// A file's characters as a transfer meets them: what TextFile::Get returns, the ':' among them,
// and for the burn the odd-count and even-count ones.
struct PaceCounts {
  long characters = 0;
  long colons = 0;
  long odd = 0;
  long even = 0;
  // Counts one character; `since_colon` is the burn's count from the last ':'.
  void Count(int c, unsigned long& since_colon);
};

// The figures of one progress line.
struct ProgressFigures {
  long position = 0;  // the file's characters taken so far (TextFile::Position)
  long length = 0;    // and all of them (TextFile::Length)
  uint64_t left_ms = 0;
};

// The line for `figures` with the file `name`, at most kProgressWidth characters: the name is cut
// at its start ("...") when the whole does not fit. `stop` says how the transfer is stopped.
inline constexpr size_t kProgressWidth = 79;
inline constexpr char kEscStops[] = "Esc stops";
std::string ProgressLine(const char* name, const ProgressFigures& figures,
                         const char* stop = kEscStops);

// The time left from what remains: the pauses still due by `pacing` for `left` (stretched by how
// much longer than their nominal length the pauses so far took: `pauses_took_ms` for
// `pauses_nominal_ms`), and for the burn one acknowledgement wait as long as the mean of those
// seen so far (`acks_ms` over `acks`) for every even-count character left.
uint64_t TimeLeftMs(Pacing pacing, const PaceCounts& left, uint64_t pauses_nominal_ms,
                    uint64_t pauses_took_ms, uint64_t acks_ms, long acks);

// Hears every progress line as it is shown, and "" when the line is taken away: a scripted run
// shows the same figures on standard error, its line saying `stop` for how it is stopped there.
// Null for none.
using ProgressListener = void (*)(const char* line);
void SetProgressListener(ProgressListener listener, const char* stop = kEscStops);

// The progress of one transfer. Made after the transfer's opening pause, it reads the file a
// second time to count what is to come; the transfer then tells it each character it takes and
// each acknowledgement wait, and offers it the points after a pause to show the line. The line is
// taken away when the object goes (the transfer ended, stopped or failed).
class Progress {
 public:
  Progress(Pacing pacing, const char* shown_name, const char* path);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A character the transfer took from its file, before its pauses.
  void Took(int c);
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
  void Account();
  void Clear();

  Pacing pacing_;
  char name_[kNameBuffer] = {};
  PaceCounts total_;
  PaceCounts taken_;
  unsigned long since_colon_ = 0;
  uint64_t mark_ms_ = 0;  // where the transfer's time was last added up
  uint64_t took_ms_ = 0;  // the transfer's time so far, questions left out
  uint64_t ack_start_ms_ = 0;
  uint64_t acks_ms_ = 0;
  long acks_ = 0;
  bool shown_ = false;  // the line is on the prompt line now
  bool ever_shown_ = false;
  uint64_t shown_at_ms_ = 0;
};

}  // namespace transfer
