// Scripted runs: the step words read and checked, and the steps run one after another through the
// same commands a person would start from the keyboard.
#include "run/script.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "logging/line_stamp.h"
#include "logging/session_log.h"
#include "net/net_address.h"
#include "pc/cp437.h"
#include "pc/files.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "run/report.h"
#include "screen/screen.h"
#include "screen/transcript.h"
#include "serial/serial.h"
#include "target/target.h"
#include "transfer/hex_check.h"
#include "transfer/progress.h"
#include "transfer/transfer.h"

namespace run {

using logging::CloseSessionLog;
using logging::LineStamp;
using program::kProgramName;
using program::settings;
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
    {"wait", StepKind::kWait, true},         {"reset", StepKind::kReset, true},
    {"exec", StepKind::kExec, true},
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
          LooksLikeSeconds(value.substr(comma + 1))) {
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
      if (ReadDuration(value.substr(comma + 1), 1, false, step.ms) && step.ms > 0) return true;
      std::snprintf(message, size,
                    "\"%s\": the time the line is on is a number of milliseconds, 1 to a day",
                    word);
      return false;
    }
    case StepKind::kExec:
      step.text = std::string(value);
      return true;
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

run::HeadlessMachine* run_machine = nullptr;
RunRecord run_record;
bool progress_shown = false;  // a progress line stands on standard error
char refusal[160] = {};       // why the file check turned the last file down

// Before the first step the board's answer to the start-up "h" comes to an end: the line counts
// as quiet after this long without a byte, and the run waits for that at most this long.
constexpr unsigned kQuietMs = 200;
constexpr unsigned kQuietLongestMs = 2000;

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
  progress_shown = line[0] != '\0';
  pc::StderrWriteOverLine(line);
}

void EndRun() {
  transfer::SetProgressListener(nullptr);
  transfer::SetFileCheck(nullptr);
  CloseSessionLog();
  serial::ComClose();
  screen::RestoreScreen();
}

// The last line of standard error when a signal ends the run: the step it stopped, with its
// time, as the step's record says too.
void SayStopped(int signal) {
  if (progress_shown) ShowProgress("");
  char line[640];
  const int current = run_record.current;
  if (current >= 0) {
    StepResult& result = run_record.steps[static_cast<size_t>(current)];
    const uint64_t took_ms = pc::NowMs() - run_record.current_began_ms;
    result.ran = true;
    result.ok = false;
    result.ms = took_ms;
    result.error = std::string("stopped by ") + SignalName(signal);
    std::snprintf(line, sizeof line, "%d %s: %s, %llu.%03llu s\n", current + 1, result.word.c_str(),
                  result.error.c_str(), static_cast<unsigned long long>(took_ms / 1000),
                  static_cast<unsigned long long>(took_ms % 1000));
  } else {
    size_t ran = 0;
    while (ran < run_record.steps.size() && run_record.steps[ran].ran) ++ran;
    if (ran == 0) {
      std::snprintf(line, sizeof line, "tolvane: stopped by %s before the first step\n",
                    SignalName(signal));
    } else {
      std::snprintf(line, sizeof line, "tolvane: stopped by %s after step %zu\n",
                    SignalName(signal), ran);
    }
  }
  pc::StderrWrite(line);
}

// A signal from outside ends the run the orderly way, from wherever it waits.
void TerminateRun(int signal) {
  SayStopped(signal);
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

// Shows what the board sends until the line is quiet (kQuietMs without a byte), at most
// kQuietLongestMs: the answer to the start-up "h" then belongs to no step, and the first step
// meets the board as a person at the keyboard would. On a network port both times grow by the
// connection's round trip, which the answer's first byte takes as well.
void AwaitQuietLine() {
  const uint64_t round_trip = pc::SerialRoundTripMs();
  const uint64_t begin = pc::NowMs();
  uint64_t last_byte = begin;
  uint64_t count = run_machine->ReceivedCount();
  for (;;) {
    serial::EchoReceived();
    if (pc::SerialLost() != nullptr) return;
    const uint64_t now = pc::NowMs();
    if (const uint64_t seen = run_machine->ReceivedCount(); seen != count) {
      count = seen;
      last_byte = now;
    }
    const uint64_t until =
        std::min(last_byte + kQuietMs + round_trip, begin + kQuietLongestMs + round_trip);
    if (now >= until) return;
    pc::DelayUntil(static_cast<unsigned>(until - now), ByteOrLoss);
  }
}

// The file check of a run: a download or burn goes out only when its file is Intel HEX the
// board can take whole, so that nothing half-usable reaches it.
bool CheckHexFile(const char* path) {
  pc::TextFile file;
  if (!file.Open(path)) {
    std::snprintf(refusal, sizeof refusal, "cannot be read");
    return false;
  }
  transfer::HexChecker checker;
  for (int c = file.Get(); c >= 0; c = file.Get()) checker.Take(c);
  char fault[128];
  if (checker.Finish(fault, sizeof fault)) return true;
  std::snprintf(refusal, sizeof refusal, "not Intel HEX, %s", fault);
  return false;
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
    case transfer::Outcome::kRefused:
      return refusal;
  }
  return nullptr;
}

// A line typed at the prompt the next command asks at.
void TypeAtPrompt(const std::string& line) {
  pc::ResetInput();
  run_machine->TypeLine(line);
}

// Fills the step's counts from the last download or burn.
void TakeTransferCounts(StepResult& result) {
  const transfer::TransferCounts& counts = transfer::LastCounts();
  result.characters = counts.characters;
  result.records = counts.records;
  result.acks = counts.acks;
}

// Why a bootstrap step failed, or null: a lost device first (it explains the rest), then the
// handshake, then a loader image that did not go out whole.
const char* BootFailure(bool identified) {
  if (pc::SerialLost() != nullptr) return "serial device lost";
  if (!identified) return "no 0xC5 from the loader";
  return target::LastImageFailure();
}

// Runs one step, filling its counts; false with the reason when it failed. `from` counts the
// bytes received before the previous step began.
bool RunStep(const Step& step, uint64_t from, StepResult& result, char* reason, size_t size) {
  const char* failed = nullptr;
  char why[256];
  const uint64_t sent_before = run_machine->SentCount();
  switch (step.kind) {
    case StepKind::kBoot:
      failed = BootFailure(target::BootOnly());
      break;
    case StepKind::kBootMon: {
      transfer::BeginCounts();
      target::BootAndMon();
      const target::MonitorVerdict verdict = target::LastMonitorVerdict();
      failed = BootFailure(verdict != target::MonitorVerdict::kBootFailed);
      result.records = transfer::LastCounts().records;
      if (failed == nullptr && transfer::LastOutcome() != transfer::Outcome::kDone) {
        std::snprintf(why, sizeof why, "wardengx.hex not sent (%s)",
                      OutcomeReason(transfer::LastOutcome()));
        failed = why;
      } else if (failed == nullptr && verdict != target::MonitorVerdict::kStarted) {
        failed = "no '>' from the monitor";
      }
      break;
    }
    case StepKind::kDownload:
      TypeAtPrompt(step.text);
      transfer::Download(nullptr, '=');
      failed = OutcomeReason(transfer::LastOutcome());
      TakeTransferCounts(result);
      break;
    case StepKind::kBurn:
      TypeAtPrompt(step.text);
      transfer::BurnEEPROM();
      failed = OutcomeReason(transfer::LastOutcome());
      TakeTransferCounts(result);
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
    case StepKind::kReset:
      // A pulse on the line while the board's bytes go on being shown; the line ends off.
      // A device lost meanwhile fails the step as a loss (below).
      if (pc::SerialSetLine(step.line, true, why, sizeof why)) {
        Watch(step.ms, nullptr, from);
        if (pc::SerialLost() == nullptr && !pc::SerialSetLine(step.line, false, why, sizeof why)) {
          failed = why;
        }
      } else if (pc::SerialLost() == nullptr) {
        failed = why;
      }
      break;
    case StepKind::kExec:
      // The board's bytes are shown as they come while the command runs.
      if (!pc::RunCommand(step.text.c_str(), serial::EchoReceived, why, sizeof why)) failed = why;
      break;
  }
  // The steps that do not take a file count the bytes they put on the line.
  if (step.kind != StepKind::kDownload && step.kind != StepKind::kBurn) {
    result.characters = static_cast<long>(run_machine->SentCount() - sent_before);
  }
  serial::EchoReceived();
  if (failed == nullptr && pc::SerialLost() != nullptr) failed = "serial device lost";
  if (failed == nullptr) return true;
  if ((step.kind == StepKind::kDownload || step.kind == StepKind::kBurn) &&
      transfer::LastOutcome() == transfer::Outcome::kRefused) {
    std::snprintf(reason, size, "nothing sent: %s", refusal);
  } else if ((step.kind == StepKind::kDownload || step.kind == StepKind::kBurn) &&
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

// A reset step needs modem lines, which a raw TCP port does not have: a usage error, found before
// the port is opened.
bool PortHasTheLines(int argc, const char* const* argv, int steps_from) {
  const std::string device = pc::SerialDeviceName(settings.port - 1);
  pc::NetAddress address;
  std::string bad;
  if (!pc::ParseNetAddress(device, address, bad) || address.kind != pc::NetAddress::Kind::kTcp) {
    return true;
  }
  for (int i = steps_from; i < argc; ++i) {
    Step step;
    char message[256];
    if (!ParseStep(argv[i], step, message, sizeof message) || step.kind != StepKind::kReset) {
      continue;
    }
    char line[640];
    std::snprintf(line, sizeof line,
                  "%s: %s: serial port %d (%s) is a raw TCP port without modem lines; use "
                  "rfc2217:// (see %s --help)\n",
                  kProgramName, argv[i], settings.port, device.c_str(), kProgramName);
    pc::StderrWrite(line);
    return false;
  }
  return true;
}

// What an ok step's line says went out: "930 characters, 22 records sent".
void SayWhatWentOut(const Step& step, const StepResult& result, char* out, size_t size) {
  const long n = result.characters;
  const char* characters = n == 1 ? "character" : "characters";
  switch (step.kind) {
    case StepKind::kExpect:
    case StepKind::kWait:
    case StepKind::kReset:
    case StepKind::kExec:
      std::snprintf(out, size, "ok");
      break;
    case StepKind::kBootMon:
    case StepKind::kDownload:
      std::snprintf(out, size, "%ld %s, %ld record%s sent", n, characters, result.records,
                    result.records == 1 ? "" : "s");
      break;
    case StepKind::kBurn:
      std::snprintf(out, size, "%ld %s, %ld record%s sent, %ld acknowledgement%s", n, characters,
                    result.records, result.records == 1 ? "" : "s", result.acks,
                    result.acks == 1 ? "" : "s");
      break;
    default:
      std::snprintf(out, size, "%ld %s sent", n, characters);
      break;
  }
}

// Why the transcript is lost, as a step's or the run's reason; null while it goes out.
bool TranscriptLost(char* reason, size_t size) {
  const char* why = run_machine->TranscriptFailure();
  if (why == nullptr) return false;
  std::snprintf(reason, size, "standard output failed (%s): the transcript is lost", why);
  return true;
}

int RunEndedAtOpen(int status) {
  run_record.status = status;
  return FinishRunReport(status, 0);
}

}  // namespace

const RunRecord& TheRunRecord() {
  return run_record;
}

int RunMain(int argc, const char* const* argv, int steps_from, HeadlessMachine& machine,
            StartUp start_up) {
  run_machine = &machine;
  pc::SetTerminateHook(TerminateRun);
  pc::SpeakerOff();
  start_up(argc, argv);
  run_record = RunRecord{};
  for (int i = steps_from; i < argc; ++i) {
    StepResult result;
    result.word = argv[i];
    run_record.steps.push_back(result);
  }
  screen::DrawScreen();
  screen::TheTranscript().SetSink(&transcript_output);
  transfer::SetProgressListener(machine.StderrIsTerminal() ? ShowProgress : nullptr,
                                "Ctrl+C stops");
  transfer::SetFileCheck(CheckHexFile);
  if (!PortHasTheLines(argc, argv, steps_from)) {
    EndRun();
    run_record.status = 2;
    return 2;
  }
  // A port that cannot be opened ends the run from inside ComOpen; the report is written then too.
  machine.SetExitFilter(RunEndedAtOpen);
  serial::ComOpen();
  machine.SetExitFilter(nullptr);
  screen::FlushKeys();
  serial::ComPutLine("h");
  AwaitQuietLine();

  int status = 0;
  uint64_t previous_began = 0;
  char lost[256];
  if (TranscriptLost(lost, sizeof lost)) {
    pc::StderrWrite((std::string("tolvane: ") + lost + "\n").c_str());
    status = 1;
  }
  for (int i = steps_from; i < argc && status == 0; ++i) {
    StepResult& result = run_record.steps[static_cast<size_t>(i - steps_from)];
    char message[256];
    Step step;
    ParseStep(argv[i], step, message, sizeof message);
    serial::EchoReceived();
    const uint64_t began = machine.ReceivedCount();
    machine.ForgetReceivedBefore(previous_began);
    run_record.current = i - steps_from;
    run_record.current_began_ms = pc::NowMs();
    char reason[256] = {};
    bool ok = RunStep(step, previous_began, result, reason, sizeof reason);
    if (ok && TranscriptLost(reason, sizeof reason)) ok = false;
    const uint64_t took_ms = pc::NowMs() - run_record.current_began_ms;
    result.ran = true;
    result.ok = ok;
    result.ms = took_ms;
    if (!ok) result.error = reason;
    run_record.current = -1;
    char went_out[128];
    if (ok) SayWhatWentOut(step, result, went_out, sizeof went_out);
    char line[640];
    std::snprintf(line, sizeof line, "%d %s: %s, %llu.%03llu s\n", i - steps_from + 1, argv[i],
                  ok ? went_out : reason, static_cast<unsigned long long>(took_ms / 1000),
                  static_cast<unsigned long long>(took_ms % 1000));
    pc::StderrWrite(line);
    previous_began = began;
    if (!ok) status = 1;
  }
  EndRun();
  // The end writes out the window's last line, which may fail too.
  if (status == 0 && TranscriptLost(lost, sizeof lost)) {
    pc::StderrWrite((std::string("tolvane: ") + lost + "\n").c_str());
    status = 1;
  }
  run_record.status = status;
  return FinishRunReport(status, 0);
}

}  // namespace run
