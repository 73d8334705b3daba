// The steps of a scripted run carried out: each through the command a person would start from
// the keyboard, the board's bytes shown as they come, and what each step came to.
#include "run/step_runner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "line/port_names.h"
#include "net/net_address.h"
#include "pc/files.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "target/target.h"
#include "text/file_name.h"
#include "transfer/hex_check.h"
#include "transfer/transfer.h"

namespace run {

using program::kProgramName;
namespace {

// A step's reason when the serial device went away; told apart from the others when the step's
// line names what the device said.
constexpr char kLost[] = "serial device lost";

// Before the first step the board's answer to the start-up "h" comes to an end: the line counts
// as quiet after this long without a byte, and the run waits for that at most this long.
constexpr unsigned kQuietMs = 200;
constexpr unsigned kQuietLongestMs = 2000;

// Lets `ms` pass while the board's bytes are shown as they come; with `text`, ends as soon as the
// text is among the bytes received from `from` on. False when the text did not come in time.
bool Watch(HeadlessMachine& machine, serial::Link& link, unsigned ms, const std::string* text,
           uint64_t from) {
  const uint64_t deadline = pc::NowMs() + ms;
  for (;;) {
    link.EchoReceived();
    if (text != nullptr && machine.ReceivedContains(from, *text)) return true;
    // A device that is lost ends the step (it fails for the loss): pauses no longer wait then,
    // and nothing more can come.
    if (pc::SerialLost() != nullptr) return text == nullptr;
    const uint64_t now = pc::NowMs();
    if (now >= deadline) return text == nullptr;
    pc::DelayUntil(static_cast<unsigned>(deadline - now), [&link] { return link.ByteOrLoss(); });
  }
}

// A server that switches the line's modem lines for us (RFC 2217) answers each setting it made.
// It has a few of the connection's round trips for that, and never less than a floor that a busy
// machine's scheduling cannot use up.
constexpr unsigned kConfirmFloorMs = 500;
constexpr unsigned kConfirmRoundTrips = 4;

unsigned ConfirmBoundMs() {
  return kConfirmFloorMs + kConfirmRoundTrips * pc::SerialRoundTripMs();
}

const char* LineName(pc::ModemLine line) {
  return line == pc::ModemLine::kDtr ? "DTR" : "RTS";
}

// A reset pulse: the line on for `step.ms` while the board's bytes go on being shown, then off.
// Where a server switches the line, the pulse keeps its length and both answers are awaited once
// the line is off (until the bound after the switch off); a switch the server never confirmed, or
// confirmed in the other state, fails the step. Null when done or when the device was lost
// meanwhile (the caller fails the step for the loss); else the reason, in `why`.
const char* Pulse(HeadlessMachine& machine, serial::Link& link, const Step& step, uint64_t from,
                  char* why, size_t size) {
  const pc::ModemLine line = step.line;
  // A switch refused by the device fails the step with its reason; one lost, for the loss.
  const auto refused = [why] { return pc::SerialLost() == nullptr ? why : nullptr; };
  const pc::LineAnswers before = pc::SerialLineAnswers(line);
  if (!pc::SerialSetLine(line, true, why, size)) return refused();
  Watch(machine, link, step.ms, nullptr, from);
  if (pc::SerialLost() != nullptr) return nullptr;
  const pc::LineAnswers during = pc::SerialLineAnswers(line);
  if (!pc::SerialSetLine(line, false, why, size)) return refused();
  if (!before.answered) return nullptr;
  const unsigned bound = ConfirmBoundMs();
  const uint64_t deadline = pc::NowMs() + bound;
  const auto both_answered = [line, &before] {
    return pc::SerialLineAnswers(line).count >= before.count + 2;
  };
  for (;;) {
    link.EchoReceived();
    if (both_answered() || pc::SerialLost() != nullptr) break;
    const uint64_t now = pc::NowMs();
    if (now >= deadline) break;
    pc::DelayUntil(static_cast<unsigned>(deadline - now),
                   [&link, &both_answered] { return link.ByteOrLoss() || both_answered(); });
  }
  if (pc::SerialLost() != nullptr) return nullptr;
  const pc::LineAnswers after = pc::SerialLineAnswers(line);
  const uint32_t answered = after.count - before.count;
  if (answered == 0 || answered == 1) {
    std::snprintf(why, size, "the server did not confirm %s %s (no answer within %u.%03u s)",
                  LineName(line), answered == 0 ? "on" : "off", bound / 1000, bound % 1000);
    return why;
  }
  if ((during.count > before.count && !during.on) || after.on) {
    std::snprintf(why, size, "the server did not switch %s %s (it answered %s)", LineName(line),
                  after.on ? "off" : "on", after.on ? "on" : "off");
    return why;
  }
  return nullptr;
}

// After an exec= step: a device lost during the command has `ms` to come back (the idle wait
// looks for it on its schedule) while the board's bytes go on being shown. Null when it is there,
// or when nothing waits for it (0); else why not, in `why`.
const char* AwaitReturn(serial::Link& link, unsigned ms, char* why, size_t size) {
  if (ms == 0) return nullptr;
  const uint64_t deadline = pc::NowMs() + ms;
  for (;;) {
    link.EchoReceived();
    const char* lost = pc::SerialLost();
    if (lost == nullptr) return nullptr;
    const uint64_t now = pc::NowMs();
    if (now >= deadline) {
      std::snprintf(why, size,
                    "serial device lost during the command and not back within %u.%03u s (%s)",
                    ms / 1000, ms % 1000, lost);
      return why;
    }
    pc::WaitForEventWithin(static_cast<unsigned>(deadline - now));
  }
}

// What a transfer command's outcome means for its step; null when it succeeded.
const char* OutcomeReason(const transfer::TransferResult& done) {
  switch (done.outcome) {
    case transfer::Outcome::kDone:
      return nullptr;
    case transfer::Outcome::kNotFound:
      return "not found";
    case transfer::Outcome::kNameTooLong:
      return "name too long";
    case transfer::Outcome::kEsc:
      return "stopped";
    case transfer::Outcome::kLost:
      return kLost;
    case transfer::Outcome::kAckMissed:
      return "acknowledgement missed";
    case transfer::Outcome::kNoInput:
      return "no input";
    case transfer::Outcome::kRefused:
      return done.refusal;
  }
  return nullptr;
}

// A line typed at the prompt the next command asks at.
void TypeAtPrompt(HeadlessMachine& machine, const std::string& line) {
  pc::ResetInput();
  machine.TypeLine(line);
}

// Fills the step's counts from its download or burn.
void TakeTransferCounts(const transfer::TransferResult& done, StepResult& result) {
  result.characters = done.counts.characters;
  result.records = done.counts.records;
  result.acks = done.counts.acks;
}

// Why a bootstrap step failed, or null: a lost device first (it explains the rest), then the
// handshake, then a loader image that did not go out whole.
const char* BootFailure(const target::BootResult& boot) {
  if (pc::SerialLost() != nullptr) return kLost;
  if (!boot.booted) return "no 0xC5 from the loader";
  return boot.image_failure[0] != '\0' ? boot.image_failure : nullptr;
}

// The reason on a failed step's line: `failed`, or for a download or burn what its file came to
// (`done`), or with a lost device what the device said.
void SayWhyItFailed(const Step& step, const transfer::TransferResult& done, const char* failed,
                    char* reason, size_t size) {
  const bool takes_file = step.kind == StepKind::kDownload || step.kind == StepKind::kBurn;
  if (takes_file && done.outcome == transfer::Outcome::kRefused) {
    std::snprintf(reason, size, "nothing sent: %s", done.refusal);
  } else if (takes_file && done.outcome == transfer::Outcome::kNotFound) {
    std::snprintf(reason, size, "%s not found", step.text.c_str());
  } else if (takes_file && done.outcome == transfer::Outcome::kNameTooLong) {
    std::snprintf(reason, size, "name too long (at most %zu characters)",
                  transfer::kNameBuffer - 1);
  } else if (pc::SerialLost() != nullptr && failed == kLost) {
    std::snprintf(reason, size, "serial device lost (%s)", pc::SerialLost());
  } else {
    std::snprintf(reason, size, "%s", failed);
  }
}

}  // namespace

bool RunStep(HeadlessMachine& machine, transfer::Transfers& transfers, const Step& step,
             uint64_t from, StepResult& result, char* reason, size_t size) {
  serial::Link& link = transfers.Link();
  const char* failed = nullptr;
  char why[256];
  const uint64_t sent_before = link.SentCount();
  // What the command of the step came to: `failed` may point into these, so they live as long as
  // the step does.
  transfer::TransferResult done;
  target::BootResult boot;
  target::MonitorResult monitor;
  switch (step.kind) {
    case StepKind::kBoot:
      boot = target::BootOnly(link);
      failed = BootFailure(boot);
      break;
    case StepKind::kBootMon: {
      monitor = target::BootAndMon(transfers);
      failed = BootFailure(monitor.boot);
      result.records = monitor.download.counts.records;
      if (failed == nullptr && monitor.download.outcome != transfer::Outcome::kDone) {
        std::snprintf(why, sizeof why, "wardengx.hex not sent (%s)",
                      OutcomeReason(monitor.download));
        failed = why;
      } else if (failed == nullptr && monitor.verdict != target::MonitorVerdict::kStarted) {
        failed = "no '>' from the monitor";
      }
      break;
    }
    case StepKind::kDownload:
    case StepKind::kBurn: {
      text::FileName name;
      name.SetGiven(step.text);
      done = step.kind == StepKind::kDownload
                 ? transfer::Download(transfers, &name, transfer::kKeyboardRecordMarker)
                 : transfer::BurnEEPROM(transfers, &name);
      failed = OutcomeReason(done);
      TakeTransferCounts(done, result);
      break;
    }
    case StepKind::kErase:
      TypeAtPrompt(machine, "y");
      transfers.Screen().Draw();
      done = transfer::EraseEEPROM(link);
      failed = OutcomeReason(done);
      break;
    case StepKind::kByte:
      TypeAtPrompt(machine, step.text);
      done = transfer::SendByte(link);
      failed = OutcomeReason(done);
      break;
    case StepKind::kSend:
      // As the main loop sends typed keys: Backspace goes out as DEL.
      for (char c : step.text) link.ComPutByte(c == 0x08 ? 0x7F : static_cast<uint8_t>(c));
      break;
    case StepKind::kExpect:
      if (!Watch(machine, link, step.ms, &step.text, from)) {
        if (pc::SerialLost() != nullptr) {
          failed = kLost;
          break;
        }
        std::snprintf(reason, size, "not seen within %u.%03u s", step.ms / 1000, step.ms % 1000);
        return false;
      }
      break;
    case StepKind::kWait:
      Watch(machine, link, step.ms, nullptr, from);
      break;
    case StepKind::kReset:
      // A device lost meanwhile fails the step as a loss (below).
      failed = Pulse(machine, link, step, from, why, sizeof why);
      break;
    case StepKind::kExec:
      // The board's bytes are shown as they come while the command runs. A device lost meanwhile
      // is what a command that power-cycles a board does to an adapter on the board: the step
      // waits for it to come back instead of failing for the loss.
      if (!pc::RunCommand(
              step.text.c_str(), [&link] { link.EchoReceived(); }, why, sizeof why)) {
        failed = why;
      } else {
        failed = AwaitReturn(link, step.ms, why, sizeof why);
      }
      break;
  }
  // The steps that do not take a file count the bytes they put on the line.
  if (step.kind != StepKind::kDownload && step.kind != StepKind::kBurn) {
    result.characters = static_cast<long>(link.SentCount() - sent_before);
  }
  link.EchoReceived();
  if (failed == nullptr && pc::SerialLost() != nullptr && step.kind != StepKind::kExec) {
    failed = kLost;
  }
  if (failed == nullptr) return true;
  SayWhyItFailed(step, done, failed, reason, size);
  return false;
}

// Shows what the board sends until the line is quiet (kQuietMs without a byte), at most
// kQuietLongestMs: the answer to the start-up "h" then belongs to no step, and the first step
// meets the board as a person at the keyboard would. On a network port both times grow by the
// connection's round trip, which the answer's first byte takes as well.
void AwaitQuietLine(HeadlessMachine& machine, serial::Link& link) {
  const uint64_t round_trip = pc::SerialRoundTripMs();
  const uint64_t begin = pc::NowMs();
  uint64_t last_byte = begin;
  uint64_t count = machine.ReceivedCount();
  for (;;) {
    link.EchoReceived();
    if (pc::SerialLost() != nullptr) return;
    const uint64_t now = pc::NowMs();
    if (const uint64_t seen = machine.ReceivedCount(); seen != count) {
      count = seen;
      last_byte = now;
    }
    const uint64_t until =
        std::min(last_byte + kQuietMs + round_trip, begin + kQuietLongestMs + round_trip);
    if (now >= until) return;
    pc::DelayUntil(static_cast<unsigned>(until - now), [&link] { return link.ByteOrLoss(); });
  }
}

// The whole file goes through the HEX check before anything of it is sent.
void HexFileCheck::Take(int c) {
  checker_.Take(c);
}

bool HexFileCheck::Passed(bool opened, char* why, size_t why_size) {
  transfer::HexChecker checker = std::exchange(checker_, transfer::HexChecker{});
  if (!opened) {
    std::snprintf(why, why_size, "cannot be read");
    return false;
  }
  char fault[128];
  if (checker.Finish(fault, sizeof fault)) return true;
  std::snprintf(why, why_size, "not Intel HEX, %s", fault);
  return false;
}

// A reset step needs modem lines, which a raw TCP port does not have: a usage error, found before
// the port is opened.
bool PortHasTheLines(const line::PortNames& ports, const program::Settings& settings,
                     const std::vector<Step>& steps) {
  const line::PortName& port =
      ports[static_cast<size_t>(pc::PortIndex::OfNumber(settings.port).index())];
  // A name that cannot be used is refused as the port is opened, with what is wrong with it.
  if (!port.problem.empty() || port.address.kind != net::NetAddress::Kind::kTcp) return true;
  for (const Step& step : steps) {
    if (step.kind != StepKind::kReset) continue;
    char line[640];
    std::snprintf(line, sizeof line,
                  "%s: %s: %s is a raw TCP port without modem lines; use "
                  "rfc2217:// (see %s --help)\n",
                  kProgramName, step.word,
                  line::PortLabel(port.named ? 0 : settings.port, port.path).c_str(), kProgramName);
    pc::StderrWrite(line);
    return false;
  }
  return true;
}

void TakeCountsSoFar(const serial::Link& link, const transfer::Transfers& transfers,
                     const Step& step, uint64_t sent_from, StepResult& result) {
  const transfer::TransferCounts so_far = transfers.CountsSoFar();
  const bool takes_file = step.kind == StepKind::kDownload || step.kind == StepKind::kBurn;
  result.characters =
      takes_file ? so_far.characters : static_cast<long>(link.SentCount() - sent_from);
  result.records = takes_file || step.kind == StepKind::kBootMon ? so_far.records : 0;
  result.acks = takes_file ? so_far.acks : 0;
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

}  // namespace run
