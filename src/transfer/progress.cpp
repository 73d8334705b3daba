// The progress line of a running download or burn: its text, and drawing it on the prompt line
// between two pauses.
#include "transfer/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/pc.h"
#include "screen/screen.h"

namespace transfer {
namespace {

// At most four showings a second.
constexpr uint64_t kShowEveryMs = 250;
constexpr char kCut[] = "...";

// `text` alone on the prompt line (nothing clears it), drawn as the file-name prompt draws; the
// terminal window, the cursor and the colours are put back as they were.
void WriteOnPromptLine(const screen::Screen& screen, const char* text) {
  const uint8_t attribute = pc::TheConsole().Attribute();
  const int x = pc::WhereX();
  const int y = pc::WhereY();
  pc::Window(1, screen.PromptRow(), 80, screen.PromptRow());
  if (screen.Color()) pc::TextColor(screen::kYellow);
  pc::GotoXY(1, 1);
  pc::CPuts(text);
  pc::ClrEol();
  pc::TextColor(attribute & 0x8F);
  pc::TextBackground((attribute >> 4) & 0x07);
  pc::Window(1, screen.TerminalTop(), 80, screen.TerminalBottom());
  pc::GotoXY(x, y);
}

}  // namespace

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

Progress::Progress(const Transfers& transfers, const char* shown_name, const PaceTotals& ahead)
    : transfers_(transfers), model_(ahead, pc::NowMs()) {
  std::strncpy(name_, shown_name, sizeof name_ - 1);
}

Progress::~Progress() {
  Clear();
}

void Progress::AckBegins() {
  model_.AckBegins(pc::NowMs());
}

void Progress::AckEnds() {
  model_.AckEnds(pc::NowMs());
}

void Progress::Update(const pc::TextFile& file) {
  model_.Account(pc::NowMs());
  const uint64_t now = model_.MarkMs();
  if (ever_shown_ && now - shown_at_ms_ < kShowEveryMs) return;
  const ProgressFigures figures{file.Position(), file.Length(), model_.TimeLeftMs()};
  const std::string line = ProgressLine(name_, figures);

  WriteOnPromptLine(transfers_.Screen(), line.c_str());
  if (transfers_.Listener()) {
    transfers_.Listener()(ProgressLine(name_, figures, transfers_.ListenerStop()).c_str());
  }
  shown_ = true;
  ever_shown_ = true;
  shown_at_ms_ = now;
}

void Progress::Clear() {
  if (!shown_) return;
  WriteOnPromptLine(transfers_.Screen(), "");
  if (transfers_.Listener()) transfers_.Listener()("");
  shown_ = false;
}

void Progress::Hold() {
  model_.Account(pc::NowMs());
  Clear();
}

void Progress::Resume() {
  model_.Restart(pc::NowMs());
}

}  // namespace transfer
