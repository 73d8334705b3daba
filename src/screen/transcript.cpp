// The transcript of the terminal window as text lines.
#include "screen/transcript.h"

#include <cstring>

#include "pc/console.h"
#include "pc/pc.h"
#include "text/cp437.h"

namespace screen {

// Keeps the terminal window's output as numbered lines of text. The console tap hands each piece
// of text to Write, which copies runs of glyphs in bulk and leaves control codes and the last
// column to Put. When a line ends, EndLine gives it to the sink and then stores it in a ring, from
// which LineAt reads it back by number. The UTF-8 functions turn such a line into text for use
// outside the window.
void Utf8LineOf(std::string_view line, std::string& out) {
  out.clear();
  AppendUtf8Line(line, out);
}

void AppendUtf8Line(std::string_view line, std::string& out) {
  text::AppendUtf8(line, out);
  out += '\n';
}

// The length grows only when the column passes it: "AB", a carriage return and "C" leave "CB",
// with length 2 and column 1.
void Transcript::Put(uint8_t c) {
  switch (c) {
    case 0x07:
      return;
    case 0x08:
      if (column_ > 0) --column_;
      return;
    case 0x0A:
      EndLine();
      return;
    case 0x0D:
      column_ = 0;
      return;
    default:
      break;
  }
  if (!begun_ && sink_ != nullptr) {
    begun_ = true;
    sink_->LineBegun();
  }
  while (current_.length < column_) current_.text[current_.length++] = ' ';
  current_.text[static_cast<size_t>(column_)] = static_cast<char>(c);
  ++column_;
  if (current_.length < column_) current_.length = static_cast<uint8_t>(column_);
  if (column_ == kWidth) {
    EndLine();
    // EndLine keeps the column, as a line feed needs; after a wrap, column 80 would lie outside
    // the row.
    column_ = 0;
  }
}

void Transcript::Write(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // A run of glyphs goes into the line at once, short of its last column; the last column, which
    // ends the line, and everything else go one at a time.
    if (column_ < kWidth - 1 && !pc::IsOutputControl(static_cast<uint8_t>(text[i]))) {
      if (!begun_ && sink_ != nullptr) {
        begun_ = true;
        sink_->LineBegun();
      }
      while (current_.length < column_) current_.text[current_.length++] = ' ';
      // Room is at least 1 here, so every pass advances. From column 70 it is 9: the run stops at
      // column 79 and Put handles the wrap.
      const auto room = static_cast<size_t>(kWidth - 1 - column_);
      size_t k = 0;
      for (; k < room && i + k < text.size(); ++k) {
        if (pc::IsOutputControl(static_cast<uint8_t>(text[i + k]))) break;
        current_.text[static_cast<size_t>(column_) + k] = text[i + k];
      }
      column_ += static_cast<int>(k);
      if (current_.length < column_) current_.length = static_cast<uint8_t>(column_);
      i += k;
      continue;
    }
    Put(static_cast<uint8_t>(text[i++]));
  }
}

void Transcript::EndLine() {
  if (sink_ != nullptr) sink_->Line({current_.text.data(), current_.length});
  if (kept_ == kKeptLines) {
    // The oldest row is overwritten, and the slot after it becomes the oldest.
    kept_rows_[first_slot_] = current_;
    first_slot_ = (first_slot_ + 1) % kKeptLines;
  } else {
    kept_rows_[(first_slot_ + kept_) % kKeptLines] = current_;
    ++kept_;
  }
  ++ended_;
  // The old glyphs stay in the buffer, hidden by the zero length; a gap before a later glyph is
  // filled with spaces first.
  current_.length = 0;
  begun_ = false;
}

void Transcript::Finish() {
  if (current_.length > 0) EndLine();
  column_ = 0;
}

std::string_view Transcript::LineAt(uint64_t number) const {
  if (number == ended_) return {current_.text.data(), current_.length};
  if (number < FirstKept() || number > ended_) return {};
  const Row& row = kept_rows_[(first_slot_ + (number - FirstKept())) % kKeptLines];
  return {row.text.data(), row.length};
}

}  // namespace screen
