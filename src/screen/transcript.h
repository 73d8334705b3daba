// The transcript of the terminal window: every character written into it, kept as text lines for
// the history view and handed line by line to whoever records the session.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace screen {

// Receives each line of the transcript once it has ended, as code page 437 bytes without a line
// end.
// A transcript line as UTF-8 text in `out` (replacing what was there): every byte as the glyph
// the window shows for it, then a newline.
void Utf8LineOf(std::string_view line, std::string& out);
// The same text added to the end of `out`.
void AppendUtf8Line(std::string_view line, std::string& out);

class LineSink {
 public:
  virtual ~LineSink() = default;
  // The line being written got its first glyph (a line that ends empty gets none).
  virtual void LineBegun() {}
  virtual void Line(std::string_view text) = 0;
};

// Follows the window's character-output rules with the rows taken as lines in order: a line feed
// or a wrap past the last column ends a line (so "\r\n" and "\n\r" are one line end), a carriage
// return goes back to the line's first column and a backspace one column left, so that what is
// written next overwrites as it does on the screen; a line feed keeps the column, which the next
// line starts at. Cursor moves and clears of the window are not seen, so nothing written before
// them is lost. The bell writes nothing.
class Transcript {
 public:
  static constexpr size_t kKeptLines = 10000;
  static constexpr int kWidth = 80;

  void Put(uint8_t c);
  void Write(std::string_view text);

  // At most one sink (the session log, or a scripted run's output); null for none.
  void SetSink(LineSink* sink) { sink_ = sink; }
  // Hands the line being written to the sink when it holds anything, and starts a new line: the
  // session ends.
  void Finish();

  // Lines are numbered from 0 in the order they were begun, for the life of the transcript; the
  // last number is the line being written. The oldest ended lines beyond kKeptLines are gone.
  uint64_t FirstKept() const { return ended_ - kept_; }
  uint64_t Current() const { return ended_; }
  // Where the next glyph of the line being written goes, 0-based.
  int Column() const { return column_; }
  // The text of a kept line (empty for a number not kept).
  std::string_view LineAt(uint64_t number) const;

 private:
  struct Row {
    std::array<char, kWidth> text{};
    uint8_t length = 0;
  };
  void EndLine();

  std::array<Row, kKeptLines> kept_rows_{};  // a ring: the oldest kept line at slot first_slot_
  size_t first_slot_ = 0;
  uint64_t kept_ = 0;
  uint64_t ended_ = 0;
  Row current_{};
  int column_ = 0;  // where the next glyph goes, 0-based
  LineSink* sink_ = nullptr;
  bool begun_ = false;  // the sink was told that the current line began
};

}  // namespace screen
