// Reading the steps of a scripted run: the step words, their values and the checks made of them.
#include "run/steps.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "text/cp437.h"
#include "transfer/transfer.h"

namespace run {

namespace {

// The longest pause or look a step may ask for: a day.
constexpr uint64_t kLongestMs = 24ull * 60 * 60 * 1000;

// One row per step word. `takes_value` settles both refusals in ParseStep: a value given to a word
// that takes none, and a missing value for a word that needs one.
struct StepName {
  const char* name;
  StepKind kind;
  bool takes_value;
};
constexpr StepName kStepNames[] = {
    {"boot", StepKind::kBoot, false},        {"bootmon", StepKind::kBootMon, false},
    {"download", StepKind::kDownload, true}, {"burn", StepKind::kBurn, true},
    {"erase", StepKind::kErase, false},      {"byte", StepKind::kByte, true},
    {"send", StepKind::kSend, true},         {"expect", StepKind::kExpect, true},
    {"wait", StepKind::kWait, true},         {"reset", StepKind::kReset, true},
    {"exec", StepKind::kExec, true},
};

// `text` (UTF-8) in PC characters, with the escapes \r \n \t \\ \xHH when `escapes`.
bool ToPcText(std::string_view text, bool escapes, std::string& out, char* message, size_t size) {
  // The loop header does not move `p`: an escape adds 2 or 4, and otherwise NextCodePoint steps
  // past the character it reads. A new branch must advance `p` too, or the loop never ends.
  out.clear();
  for (size_t p = 0; p < text.size();) {
    if (escapes && text[p] == '\\') {
      // A backslash at the very end yields '\0', which matches no escape and so ends in the error
      // below instead of a read past the text.
      const char e = p + 1 < text.size() ? text[p + 1] : '\0';
      if (e == 'r' || e == 'n' || e == 't' || e == '\\') {
        out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
        p += 2;
        continue;
      }
      // A digit beyond the end counts as -1, so a cut-off "\x4" is refused. "\x41" gives 4 * 16 +
      // 1 = 65, the character A.
      const int high =
          p + 2 < text.size() ? transfer::HexValue(static_cast<unsigned char>(text[p + 2])) : -1;
      const int low =
          p + 3 < text.size() ? transfer::HexValue(static_cast<unsigned char>(text[p + 3])) : -1;
      if (e == 'x' && high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        p += 4;
        continue;
      }
      std::snprintf(message, size, "unknown escape in \"%.*s\": use \\r \\n \\t \\\\ or \\xHH",
                    static_cast<int>(text.size()), text.data());
      return false;
    }
    const int c = text::PcCharacterOf(text::NextCodePoint(text, p));
    if (c < 0) {
      std::snprintf(message, size, "\"%.*s\" has a character the PC cannot type",
                    static_cast<int>(text.size()), text.data());
      return false;
    }
    out += static_cast<char>(c);
  }
  return true;
}

// Decimal digits with an optional fraction: what a time after expect='s last comma looks like.
bool LooksLikeSeconds(std::string_view text) {
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && (dot == std::string_view::npos || digits(fraction));
}

// Milliseconds from decimal digits (`scale` per unit), with an optional fraction when `fraction`;
// false for anything else or more than a day.
bool ReadDuration(std::string_view text, uint64_t scale, bool fraction, unsigned& ms) {
  if (text.empty()) return false;
  uint64_t whole = 0;
  size_t p = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    whole = whole * 10 + static_cast<uint64_t>(text[p] - '0');
    // Checked at every digit, so a long run of digits is refused before `whole` can overflow. With
    // a scale of 1000, 86400 passes and 86401 stops here.
    if (whole * scale > kLongestMs) return false;
  }
  if (p == 0) return false;
  uint64_t total = whole * scale;
  if (p < text.size()) {
    if (!fraction || text[p] != '.' || p + 1 == text.size()) return false;
    uint64_t unit = scale;
    for (++p; p < text.size(); ++p) {
      if (text[p] < '0' || text[p] > '9') return false;
      // Each further digit is worth a tenth of the one before: from 1000, "0.5" adds 5 * 100 =
      // 500. After three digits `unit` is 0, so "1.2345" gives 1234; later digits must still be
      // digits but add nothing.
      unit /= 10;
      total += unit * static_cast<uint64_t>(text[p] - '0');
    }
  }
  // The fraction can still pass the limit: "86400.5" gets through the loop above with exactly a
  // day and fails here with 86400500.
  if (total > kLongestMs) return false;
  ms = static_cast<unsigned>(total);
  return true;
}

}  // namespace

bool ReadSeconds(std::string_view text, unsigned& ms) {
  return ReadDuration(text, 1000, true, ms);
}

// `step.word` keeps the pointer, not a copy, so `word` must outlive the step. After a failure
// `step` may be partly filled and is not to be used.
bool ParseStep(const char* word, Step& step, char* message, size_t size) {
  step = Step{};
  step.word = word;
  const char* equals = std::strchr(word, '=');
  // The name ends at the first '=', so later ones belong to the value: "send=a=b" sends "a=b".
  const std::string_view name(
      word, equals != nullptr ? static_cast<size_t>(equals - word) : std::strlen(word));
  const std::string_view value = equals != nullptr ? std::string_view(equals + 1) : "";
  const StepName* found = nullptr;
  for (const StepName& entry : kStepNames) {
    if (name == entry.name) found = &entry;
  }
  if (found == nullptr) {
    std::snprintf(message, size, "unknown step \"%s\"", word);
    return false;
  }
  step.kind = found->kind;
  if (!found->takes_value) {
    // Tests for the sign itself, not for an empty value, so "boot=" is refused as well.
    if (equals == nullptr) return true;
    std::snprintf(message, size, "the step %s takes no value: \"%s\"", found->name, word);
    return false;
  }
  if (value.empty()) {
    std::snprintf(message, size, "the step %s needs a value: %s=...", found->name, found->name);
    return false;
  }
  switch (step.kind) {
    case StepKind::kDownload:
    case StepKind::kBurn: {
      // The name is kept as given, the file system's spelling; the window shows its PC characters,
      // so it must have them.
      std::string shown;
      // Converted only as a check, and `shown` is dropped. Escapes are off, so the backslashes of
      // a path stay as they are.
      if (!ToPcText(value, false, shown, message, size)) return false;
      step.text = std::string(value);
      return true;
    }
    case StepKind::kByte: {
      uint8_t byte;
      step.text = std::string(value);
      if (transfer::ParseByteEntry(step.text.c_str(), &byte)) return true;
      std::snprintf(message, size, "\"%s\": not a byte in hexadecimal (00 to FF)", word);
      return false;
    }
    case StepKind::kSend:
      return ToPcText(value, true, step.text, message, size);
    case StepKind::kExpect: {
      // A last ",SECONDS" is the time; a comma followed by anything else is part of the text.
      std::string_view text = value;
      step.ms = kExpectDefaultMs;
      // Split before escapes are decoded: "expect=a,b,2.5" looks for "a,b" for 2500 ms. A comma
      // written as \x2C is not seen here, so text ending in a comma and digits can still be asked
      // for.
      const size_t comma = value.rfind(',');
      unsigned ms = 0;
      // With `comma > 0` the text is never left empty: "expect=,5" looks for ",5" for the default
      // time.
      if (comma != std::string_view::npos && comma > 0 &&
          LooksLikeSeconds(value.substr(comma + 1))) {
        // The shape is already right, so this fails only for more than a day: "expect=ok,90000" is
        // an error, not a search for the whole text.
        if (!ReadDuration(value.substr(comma + 1), 1000, true, ms)) {
          std::snprintf(message, size, "\"%s\": the time is a number of seconds, at most a day",
                        word);
          return false;
        }
        text = value.substr(0, comma);
        step.ms = ms;
      }
      return ToPcText(text, true, step.text, message, size);
    }
    case StepKind::kWait:
      // Whole milliseconds only; 0 is accepted, unlike for reset=.
      if (ReadDuration(value, 1, false, step.ms)) return true;
      std::snprintf(message, size, "\"%s\": the pause is a number of milliseconds, at most a day",
                    word);
      return false;
    case StepKind::kReset: {
      const size_t comma = value.find(',');
      const std::string_view line_name = value.substr(0, comma);
      if (line_name == "dtr" || line_name == "DTR") {
        step.line = pc::ModemLine::kDtr;
      } else if (line_name == "rts" || line_name == "RTS") {
        step.line = pc::ModemLine::kRts;
      } else {
        std::snprintf(message, size, "\"%s\": the line to switch is dtr or rts", word);
        return false;
      }
      step.ms = kResetDefaultMs;
      if (comma == std::string_view::npos) return true;
      // Refuses 0, an empty time as in "reset=dtr,", and a second comma, since ReadDuration takes
      // nothing but digits here.
      if (ReadDuration(value.substr(comma + 1), 1, false, step.ms) && step.ms > 0) return true;
      std::snprintf(message, size,
                    "\"%s\": the time the line is on is a number of milliseconds, 1 to a day",
                    word);
      return false;
    }
    case StepKind::kExec:
      // Kept byte for byte, with neither escapes nor PC characters applied; `ms` stays 0 from the
      // reset of `step`.
      step.text = std::string(value);
      return true;
    default:
      return true;
  }
}

// Stops at the first bad word, with ParseStep's reason in `message`; `steps` then still holds the
// words before it, so the result counts only when true is returned. The steps point into `words`,
// which must outlive them.
bool ParseSteps(int count, const char* const* words, std::vector<Step>& steps, char* message,
                size_t size) {
  steps.clear();
  if (count <= 0) {
    std::snprintf(message, size, "--run needs at least one step");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    Step step;
    if (!ParseStep(words[i], step, message, size)) return false;
    steps.push_back(std::move(step));
  }
  return true;
}

}  // namespace run
