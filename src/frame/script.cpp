// Scripted runs: the step words read and checked, and the steps run one after another through the
// same commands a person would start from the keyboard.
#include "frame/script.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "frame/line_stamp.h"
#include "frame/options.h"
#include "frame/report.h"
#include "frame/session_log.h"
#include "frame/settings.h"
#include "pc/cp437.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "screen/transcript.h"
#include "serial/serial.h"
#include "target/target.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace frame {
namespace {

// The longest pause or look a step may ask for: a day.
constexpr uint64_t kLongestMs = 24ull * 60 * 60 * 1000;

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
    {"wait", StepKind::kWait, true},
};

// The next code point of UTF-8 text at `p` (moved on), or -1 when it is not well-formed.
long NextCodePoint(std::string_view text, size_t& p) {
  const auto lead = static_cast<uint8_t>(text[p++]);
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (more < 0 || lead >= 0xF8) return -1;
  long cp = lead & (0x3F >> more);
  for (; more > 0; --more) {
    if (p >= text.size() || (static_cast<uint8_t>(text[p]) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (static_cast<uint8_t>(text[p++]) & 0x3F);
  }
  return cp;
}

// The PC character a code point is shown as, or -1 when the PC has none.
int PcCharacter(long cp) {
  if (cp >= 0 && cp < 0x80) return static_cast<int>(cp);
  for (int c = 0x80; c < 0x100; ++c) {
    if (pc::kCp437[c] == cp) return c;
  }
  return -1;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `text` (UTF-8) in PC characters, with the escapes \r \n \t \\ \xHH when `escapes`.
bool ToPcText(std::string_view text, bool escapes, std::string& out, char* message, size_t size) {
  out.clear();
  for (size_t p = 0; p < text.size();) {
    if (escapes && text[p] == '\\') {
      const char e = p + 1 < text.size() ? text[p + 1] : '\0';
      if (e == 'r' || e == 'n' || e == 't' || e == '\\') {
        out += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
        p += 2;
        continue;
      }
      const int high = p + 2 < text.size() ? HexDigit(text[p + 2]) : -1;
      const int low = p + 3 < text.size() ? HexDigit(text[p + 3]) : -1;
      if (e == 'x' && high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        p += 4;
        continue;
      }
      std::snprintf(message, size, "unknown escape in \"%.*s\": use \\r \\n \\t \\\\ or \\xHH",
                    static_cast<int>(text.size()), text.data());
      return false;
    }
    const int c = PcCharacter(NextCodePoint(text, p));
    if (c < 0) {
      std::snprintf(message, size, "\"%.*s\" has a character the PC cannot type",
                    static_cast<int>(text.size()), text.data());
      return false;
    }
    out += static_cast<char>(c);
  }
  return true;
}

// Milliseconds from decimal digits (`scale` per unit), with an optional fraction when `fraction`;
// false for anything else or more than a day.
bool ReadDuration(std::string_view text, uint64_t scale, bool fraction, unsigned& ms) {
  if (text.empty()) return false;
  uint64_t whole = 0;
  size_t p = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    whole = whole * 10 + static_cast<uint64_t>(text[p] - '0');
    if (whole * scale > kLongestMs) return false;
  }
  if (p == 0) return false;
  uint64_t total = whole * scale;
  if (p < text.size()) {
    if (!fraction || text[p] != '.' || p + 1 == text.size()) return false;
    uint64_t unit = scale;
    for (++p; p < text.size(); ++p) {
      if (text[p] < '0' || text[p] > '9') return false;
      unit /= 10;
      total += unit * static_cast<uint64_t>(text[p] - '0');
    }
  }
  if (total > kLongestMs) return false;
  ms = static_cast<unsigned>(total);
  return true;
}

}  // namespace

bool ParseStep(const char* word, Step& step, char* message, size_t size) {
  step = Step{};
  step.word = word;
  const char* equals = std::strchr(word, '=');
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
    case StepKind::kBurn:
      return ToPcText(value, false, step.text, message, size);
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
      const size_t comma = value.rfind(',');
      unsigned ms = 0;
      if (comma != std::string_view::npos && comma > 0 &&
          ReadDuration(value.substr(comma + 1), 1000, true, ms)) {
        text = value.substr(0, comma);
        step.ms = ms;
      }
      return ToPcText(text, true, step.text, message, size);
    }
    case StepKind::kWait:
      if (ReadDuration(value, 1, false, step.ms)) return true;
      std::snprintf(message, size, "\"%s\": the pause is a number of milliseconds, at most a day",
                    word);
      return false;
    default:
      return true;
  }
}

bool CheckSteps(int count, const char* const* words, char* message, size_t size) {
  if (count <= 0) {
    std::snprintf(message, size, "--run needs at least one step");
    return false;
  }
  Step step;
  for (int i = 0; i < count; ++i) {
    if (!ParseStep(words[i], step, message, size)) return false;
  }
  return true;
}

namespace {

pc::HeadlessMachine* run_machine = nullptr;
RunRecord run_record;

// The transcript's lines on standard output, as UTF-8 with one newline each.
class TranscriptOutput : public screen::LineSink {
 public:
  void LineBegun() override { stamp_.Begun(); }
  void Line(std::string_view text) override {
    screen::Utf8LineOf(text, utf8_);
    stamp_.Prefix(utf8_);
    run_machine->WriteTranscript(utf8_.data(), utf8_.size());
  }

 private:
  std::string utf8_;
  LineStamp stamp_;
};

TranscriptOutput transcript_output;

// The progress line as one line of standard error that is written over (a terminal only).
void ShowProgress(const char* line) {
  std::string text = "\r";
  text += line;
  text += "\x1b[K";
  if (line[0] == '\0') text = "\r\x1b[K";
  pc::StderrWrite(text.c_str());
}

void EndRun() {
  transfer::SetProgressListener(nullptr);
  CloseSessionLog();
  serial::ComClose();
  screen::RestoreScreen();
}

// A signal from outside ends the run the orderly way, from wherever it waits.
void TerminateRun(int signal) {
  EndRun();
  pc::Exit(FinishRunReport(128 + signal, signal));
}

bool ByteOrLoss() {
  return serial::ComDataReady() || pc::SerialLost() != nullptr;
}

// Lets `ms` pass while the board's bytes are shown as they come; with `text`, ends as soon as the
// text is among the bytes received from `from` on. False when the text did not come in time.
bool Watch(unsigned ms, const std::string* text, uint64_t from) {
  const uint64_t deadline = pc::NowMs() + ms;
  for (;;) {
    serial::EchoReceived();
    if (text != nullptr && run_machine->ReceivedContains(from, *text)) return true;
    // A device that is lost ends the step (it fails for the loss): pauses no longer wait then,
    // and nothing more can come.
    if (pc::SerialLost() != nullptr) return text == nullptr;
    const uint64_t now = pc::NowMs();
    if (now >= deadline) return text == nullptr;
    pc::DelayUntil(static_cast<unsigned>(deadline - now), ByteOrLoss);
  }
}

// What a transfer command's outcome means for its step; null when it succeeded.
const char* OutcomeReason(transfer::Outcome outcome) {
  switch (outcome) {
    case transfer::Outcome::kDone:
      return nullptr;
    case transfer::Outcome::kNotFound:
      return "not found";
    case transfer::Outcome::kNameTooLong:
      return "name too long";
    case transfer::Outcome::kEsc:
      return "stopped";
    case transfer::Outcome::kLost:
      return "serial device lost";
    case transfer::Outcome::kAckMissed:
      return "acknowledgement missed";
    case transfer::Outcome::kNoInput:
      return "no input";
  }
  return nullptr;
}

// A line typed at the prompt the next command asks at.
void TypeAtPrompt(const std::string& line) {
  pc::ResetInput();
  run_machine->TypeLine(line);
}

// Runs one step; false with the reason when it failed. `from` counts the bytes received before
// the previous step began.
bool RunStep(const Step& step, uint64_t from, char* reason, size_t size) {
  const char* failed = nullptr;
  switch (step.kind) {
    case StepKind::kBoot:
      if (!target::BootOnly()) failed = "no 0xC5 from the loader";
      break;
    case StepKind::kBootMon:
      target::BootAndMon();
      if (target::LastMonitorVerdict() == target::MonitorVerdict::kBootFailed) {
        failed = "no 0xC5 from the loader";
      } else if (target::LastMonitorVerdict() != target::MonitorVerdict::kStarted) {
        failed = "no '>' from the monitor";
      }
      break;
    case StepKind::kDownload:
      TypeAtPrompt(step.text);
      transfer::Download(nullptr, '=');
      failed = OutcomeReason(transfer::LastOutcome());
      break;
    case StepKind::kBurn:
      TypeAtPrompt(step.text);
      transfer::BurnEEPROM();
      failed = OutcomeReason(transfer::LastOutcome());
      break;
    case StepKind::kErase:
      TypeAtPrompt("y");
      screen::DrawScreen();
      transfer::EraseEEPROM();
      failed = OutcomeReason(transfer::LastOutcome());
      break;
    case StepKind::kByte:
      TypeAtPrompt(step.text);
      transfer::SendByte();
      failed = OutcomeReason(transfer::LastOutcome());
      break;
    case StepKind::kSend:
      // As the main loop sends typed keys: Backspace goes out as DEL.
      for (char c : step.text) serial::ComPutByte(c == 0x08 ? 0x7F : static_cast<uint8_t>(c));
      break;
    case StepKind::kExpect:
      if (!Watch(step.ms, &step.text, from)) {
        if (pc::SerialLost() != nullptr) {
          failed = "serial device lost";
          break;
        }
        std::snprintf(reason, size, "not seen within %u.%03u s", step.ms / 1000, step.ms % 1000);
        return false;
      }
      break;
    case StepKind::kWait:
      Watch(step.ms, nullptr, from);
      break;
  }
  serial::EchoReceived();
  if (failed == nullptr && pc::SerialLost() != nullptr) failed = "serial device lost";
  if (failed == nullptr) return true;
  if ((step.kind == StepKind::kDownload || step.kind == StepKind::kBurn) &&
      transfer::LastOutcome() == transfer::Outcome::kNotFound) {
    std::snprintf(reason, size, "%s not found", step.text.c_str());
  } else if ((step.kind == StepKind::kDownload || step.kind == StepKind::kBurn) &&
             transfer::LastOutcome() == transfer::Outcome::kNameTooLong) {
    std::snprintf(reason, size, "name too long (at most %zu characters)",
                  transfer::kNameBuffer - 1);
  } else if (std::strcmp(failed, "serial device lost") == 0 && pc::SerialLost() != nullptr) {
    std::snprintf(reason, size, "serial device lost (%s)", pc::SerialLost());
  } else {
    std::snprintf(reason, size, "%s", failed);
  }
  return false;
}

}  // namespace

const RunRecord& TheRunRecord() {
  return run_record;
}

int RunMain(int argc, const char* const* argv, int steps_from, pc::HeadlessMachine& machine) {
  run_machine = &machine;
  pc::SetTerminateHook(TerminateRun);
  pc::SpeakerOff();
  ParseOptions(argc, argv, false);
  screen::DrawScreen();
  screen::TheTranscript().SetSink(&transcript_output);
  transfer::SetProgressListener(machine.StderrIsTerminal() ? ShowProgress : nullptr);
  serial::ComOpen();
  screen::FlushKeys();
  serial::ComPutLine("h");

  int status = 0;
  uint64_t previous_began = 0;
  run_record = RunRecord{};
  for (int i = steps_from; i < argc; ++i) {
    StepResult result;
    result.word = argv[i];
    run_record.steps.push_back(result);
  }
  for (int i = steps_from; i < argc; ++i) {
    StepResult& result = run_record.steps[static_cast<size_t>(i - steps_from)];
    run_record.current = i - steps_from;
    char message[256];
    Step step;
    ParseStep(argv[i], step, message, sizeof message);
    serial::EchoReceived();
    const uint64_t began = machine.ReceivedCount();
    machine.ForgetReceivedBefore(previous_began);
    const uint64_t start_ms = pc::NowMs();
    run_record.current_began_ms = start_ms;
    char reason[256] = {};
    const bool ok = RunStep(step, previous_began, reason, sizeof reason);
    const uint64_t took_ms = pc::NowMs() - start_ms;
    result.ran = true;
    result.ok = ok;
    result.ms = took_ms;
    if (!ok) result.error = reason;
    run_record.current = -1;
    char line[640];
    std::snprintf(line, sizeof line, "%d %s: %s, %llu.%03llu s\n", i - steps_from + 1, argv[i],
                  ok ? "ok" : reason, static_cast<unsigned long long>(took_ms / 1000),
                  static_cast<unsigned long long>(took_ms % 1000));
    pc::StderrWrite(line);
    previous_began = began;
    if (!ok) {
      status = 1;
      break;
    }
  }
  run_record.status = status;
  EndRun();
  return FinishRunReport(status, 0);
}

}  // namespace frame
