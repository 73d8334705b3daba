// The progress line of a running download or burn: counting the file ahead, the time left, and
// drawing the line on the prompt line between two pauses.
#include "transfer/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"

namespace transfer {
namespace {

// At most four showings a second.
constexpr uint64_t kShowEveryMs = 250;
constexpr char kCut[] = "...";

ProgressListener listener = nullptr;
const char* listener_stop = kEscStops;

}  // namespace

void PaceCounts::Count(int c, unsigned long& since_colon) {
  ++characters;
  if (c == ':') {
    ++colons;
    since_colon = 0;
  } else {
    ++since_colon;
  }
  if (since_colon % 2 != 0) {
    ++odd;
  } else {
    ++even;
  }
}

namespace {

// `text` alone on the prompt line (nothing clears it), drawn as the file-name prompt draws; the
// terminal window, the cursor and the colours are put back as they were.
void WriteOnPromptLine(const char* text) {
  const uint8_t attribute = pc::TheConsole().Attribute();
  const int x = pc::WhereX();
  const int y = pc::WhereY();
  pc::Window(1, screen::PromptRow(), 80, screen::PromptRow());
  if (program::settings.color) pc::TextColor(screen::kYellow);
  pc::GotoXY(1, 1);
  pc::CPuts(text);
  pc::ClrEol();
  pc::TextColor(attribute & 0x8F);
  pc::TextBackground((attribute >> 4) & 0x07);
  pc::Window(1, screen::TerminalTop(), 80, screen::TerminalBottom());
  pc::GotoXY(x, y);
}

}  // namespace

void SetProgressListener(ProgressListener to, const char* stop) {
  listener = to;
  listener_stop = stop;
}

std::string ProgressLine(const char* name, const ProgressFigures& figures, const char* stop) {
  char done[32], all[32];
  FormatCount(figures.position, done, sizeof done);
  FormatCount(figures.length, all, sizeof all);
  // Rounded, but 100 % only once the last character is taken.
  long percent = 100;
  if (figures.length > 0 && figures.position < figures.length) {
    percent = std::min(99L, (figures.position * 200 + figures.length) / (2 * figures.length));
  }
  const uint64_t seconds = (figures.left_ms + 500) / 1000;
  char tail[192];
  std::snprintf(tail, sizeof tail, "  %s / %s characters  %ld %%  %llu:%02llu left   %s", done, all,
                percent, static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60), stop);
  const size_t tail_length = std::strlen(tail);
  const size_t name_room = kProgressWidth > tail_length ? kProgressWidth - tail_length : 0;
  std::string line(name);
  if (line.size() > name_room) {
    // The end of a name tells most: "../firmware/board/sample.hex" keeps "sample.hex".
    const size_t keep = name_room > sizeof kCut - 1 ? name_room - (sizeof kCut - 1) : 0;
    line = std::string(kCut, name_room - keep) + line.substr(line.size() - keep);
  }
  line += tail;
  if (line.size() > kProgressWidth) line.resize(kProgressWidth);
  return line;
}

namespace {

// The pauses `pacing` makes for the characters `counts`, in milliseconds.
uint64_t PausesMs(Pacing pacing, const PaceCounts& counts) {
  if (pacing == Pacing::kDownload) {
    return static_cast<uint64_t>(counts.characters - counts.colons) * kDownloadPauseMs +
           static_cast<uint64_t>(counts.colons) * kDownloadMarkerPauseMs;
  }
  return static_cast<uint64_t>(10 * counts.colons + 5 * counts.odd);
}

}  // namespace

uint64_t TimeLeftMs(Pacing pacing, const PaceCounts& left, uint64_t pauses_nominal_ms,
                    uint64_t pauses_took_ms, uint64_t acks_ms, long acks) {
  uint64_t pauses_ms = PausesMs(pacing, left);
  uint64_t waits_ms = 0;
  if (pacing == Pacing::kBurn && acks > 0) {
    waits_ms = static_cast<uint64_t>(left.even) * acks_ms / static_cast<uint64_t>(acks);
  }
  // A pause is never shorter than asked; on real hardware each also waits for the transmitter, so
  // the ones still due take as much longer as the ones so far did.
  if (pauses_nominal_ms > 0 && pauses_took_ms > pauses_nominal_ms) {
    pauses_ms = pauses_ms * pauses_took_ms / pauses_nominal_ms;
  }
  return pauses_ms + waits_ms;
}

Progress::Progress(Pacing pacing, const char* shown_name, const char* path) : pacing_(pacing) {
  std::strncpy(name_, shown_name, sizeof name_ - 1);
  pc::TextFile ahead;
  if (ahead.Open(path)) {
    unsigned long since_colon = 0;
    for (int c = ahead.Get(); c >= 0; c = ahead.Get()) total_.Count(c, since_colon);
  }
  mark_ms_ = pc::NowMs();
}

Progress::~Progress() {
  Clear();
}

void Progress::Took(int c) {
  taken_.Count(c, since_colon_);
}

void Progress::AckBegins() {
  ack_start_ms_ = pc::NowMs();
}

void Progress::AckEnds() {
  acks_ms_ += pc::NowMs() - ack_start_ms_;
  ++acks_;
}

void Progress::Account() {
  const uint64_t now = pc::NowMs();
  took_ms_ += now - mark_ms_;
  mark_ms_ = now;
}

void Progress::Update(const pc::TextFile& file) {
  Account();
  if (ever_shown_ && mark_ms_ - shown_at_ms_ < kShowEveryMs) return;
  PaceCounts left;
  left.characters = std::max(0L, total_.characters - taken_.characters);
  left.colons = std::max(0L, total_.colons - taken_.colons);
  left.odd = std::max(0L, total_.odd - taken_.odd);
  left.even = std::max(0L, total_.even - taken_.even);
  const uint64_t nominal_ms = PausesMs(pacing_, taken_);
  const uint64_t pauses_took_ms = took_ms_ > acks_ms_ ? took_ms_ - acks_ms_ : 0;
  const ProgressFigures figures{
      file.Position(), file.Length(),
      TimeLeftMs(pacing_, left, nominal_ms, pauses_took_ms, acks_ms_, acks_)};
  const std::string line = ProgressLine(name_, figures);

  WriteOnPromptLine(line.c_str());
  if (listener != nullptr) listener(ProgressLine(name_, figures, listener_stop).c_str());
  shown_ = true;
  ever_shown_ = true;
  shown_at_ms_ = mark_ms_;
}

void Progress::Clear() {
  if (!shown_) return;
  WriteOnPromptLine("");
  if (listener != nullptr) listener("");
  shown_ = false;
}

void Progress::Hold() {
  Account();
  Clear();
}

void Progress::Resume() {
  mark_ms_ = pc::NowMs();
}

}  // namespace transfer
