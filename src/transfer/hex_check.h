// Checking a file as Intel HEX before any of it goes to the board: record syntax, byte count,
// checksum and the end-of-file record, with the line and the reason of the first fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace transfer {

// Takes a file's text character by character as pc::TextFile gives it (carriage returns dropped,
// a Ctrl-Z ends the text) and tells whether it is Intel HEX that the board can take whole. Empty
// lines and blanks at a line's end are allowed, blanks before a record's ':' are not; nothing but
// empty lines may follow the end-of-file record.
class HexChecker {
 public:
  // One character of the text.
  void Take(int c);
  // At the end of the text: true when every record was well formed and an end-of-file record
  // ended them; else false with the reason in `reason` ("line 3: checksum 00, should be 5F").
  bool Finish(char* reason, size_t size);

 private:
  void EndLine();
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));

  long line_ = 1;
  bool failed_ = false;
  char fault_[96] = {};
  bool ended_ = false;  // the end-of-file record was seen
  bool in_record_ = false;
  bool blanks_ = false;          // blanks came after the record's digits
  bool leading_blanks_ = false;  // blanks came on this line before any record
  bool odd_ = false;             // half a byte is pending
  uint8_t high_ = 0;
  uint8_t bytes_[260] = {};
  size_t count_ = 0;
};

}  // namespace transfer
