// The Intel HEX check of a whole file before a scripted transfer sends any of it.
#include "transfer/hex_check.h"

#include <cstdarg>
#include <cstdio>

#include "transfer/transfer.h"

namespace transfer {
namespace {

// The data length each record type must have, or -1 for any.
int TypeLength(uint8_t type) {
  switch (type) {
    case 0x00:
      return -1;
    case 0x01:
      return 0;
    case 0x02:
    case 0x04:
      return 2;
    case 0x03:
    case 0x05:
      return 4;
    default:
      // Kept apart from -1 so that EndLine can refuse an unknown type before it compares lengths.
      return -2;
  }
}

}  // namespace

void HexChecker::Fail(const char* format, ...) {
  // The first fault wins: later calls leave its line number and reason in place.
  if (failed_) return;
  failed_ = true;
  // The prefix takes at most 27 characters even for a 64-bit line number, so the offset stays
  // inside the 96-byte buffer; a long message is cut at its end.
  int n = std::snprintf(fault_, sizeof fault_, "line %ld: ", line_);
  if (n < 0) n = 0;
  va_list args;
  va_start(args, format);
  std::vsnprintf(fault_ + n, sizeof fault_ - static_cast<size_t>(n), format, args);
  va_end(args);
}

void HexChecker::Take(int c) {
  if (failed_) return;
  if (c == '\n') {
    EndLine();
    leading_blanks_ = false;
    ++line_;
    return;
  }
  if (c == ' ' || c == '\t') {
    if (in_record_) {
      blanks_ = true;
    } else {
      leading_blanks_ = true;
    }
    return;
  }
  if (c == ':' && !in_record_) {
    // The board takes a record only from its ':': blanks before it go out in a burn and throw
    // the acknowledgements out of step.
    if (leading_blanks_) {
      Fail("blanks before the record's ':'");
      return;
    }
    if (ended_) {
      Fail("a record after the end-of-file record");
      return;
    }
    in_record_ = true;
    return;
  }
  if (!in_record_) {
    Fail("does not begin with ':'");
    return;
  }
  const int value = HexValue(c);
  if (value < 0 || blanks_) {
    if (c >= 0x21 && c < 0x7F) {
      Fail("'%c' in a record is not a hexadecimal digit", c);
    } else {
      Fail("the byte 0x%02X in a record is not a hexadecimal digit", c & 0xFF);
    }
    return;
  }
  if (!odd_) {
    high_ = static_cast<uint8_t>(value);
    odd_ = true;
    return;
  }
  odd_ = false;
  if (count_ == sizeof bytes_) {
    Fail("a record longer than 255 data bytes");
    return;
  }
  bytes_[count_++] = static_cast<uint8_t>(high_ * 16 + value);
}

void HexChecker::EndLine() {
  if (failed_ || !in_record_) return;
  in_record_ = false;
  blanks_ = false;
  // The record's state is reset before the checks, which work on this copy of the count.
  const size_t count = count_;
  count_ = 0;
  if (odd_) {
    odd_ = false;
    Fail("an odd number of hexadecimal digits");
    return;
  }
  // This comes first because the checks below read the length at index 0 and the type at index 3.
  if (count < 5) {
    Fail("a record too short (%zu bytes, at least 5)", count);
    return;
  }
  const size_t declared = bytes_[0];
  if (count != declared + 5) {
    Fail("the record says %zu data bytes but has %zu", declared, count - 5);
    return;
  }
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < count; ++i) sum = static_cast<uint8_t>(sum + bytes_[i]);
  // The checksum brings the sum of all bytes to 0 modulo 256: 00 00 00 01 adds up to 01, so FF is
  // wanted; a sum of 0 wants 00.
  const uint8_t wanted = static_cast<uint8_t>(0x100 - sum);
  if (bytes_[count - 1] != wanted) {
    Fail("checksum %02X, should be %02X", bytes_[count - 1], wanted);
    return;
  }
  const uint8_t type = bytes_[3];
  const int length = TypeLength(type);
  if (length == -2) {
    Fail("unknown record type %02X", type);
    return;
  }
  if (length >= 0 && declared != static_cast<size_t>(length)) {
    Fail("a type %02X record takes %d data bytes, this one has %zu", type, length, declared);
    return;
  }
  if (type == 0x01) ended_ = true;
}

bool HexChecker::Finish(char* reason, size_t size) {
  if (!failed_ && in_record_) {
    // A last record without its line end is whole when all its digits are there; otherwise a
    // Ctrl-Z or the file's end cut it.
    if (odd_ || count_ < 5 || count_ < static_cast<size_t>(bytes_[0]) + 5) {
      Fail("the text ends inside a record");
    } else {
      // EndLine can still fail the record or mark the end as seen, so both flags are tested again
      // below.
      EndLine();
    }
  }
  if (!failed_ && !ended_) {
    // Set without Fail, since a missing record has no line to name.
    failed_ = true;
    std::snprintf(fault_, sizeof fault_, "no end-of-file record (:00000001FF)");
  }
  if (!failed_) return true;
  std::snprintf(reason, size, "%s", fault_);
  return false;
}

}  // namespace transfer
