// The virtual PC used by the command tests.
#include "virtual_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "frame/main_loop.h"
#include "run/headless_machine.h"
#include "run/script.h"
#include "screen/screen.h"
#include "text/cp437.h"

namespace vpc {

// Plays a PC to the program under test, in virtual time that this code moves on only in StepTo.
// Tests queue keys, Alt changes, arriving bytes, resizes and device losses with their times. The
// waiting calls (ReadKey, Idle, Delay, DelayUntil, RunCommand) go through AdvanceTo, which brings
// due bytes to the handler SerialOpen stored. Sent bytes go the other way, to the record, the
// board and the reply rules. A machine is the installed one from construction to destruction, when
// the one before it is put back, so nested machines must end in reverse order.
VirtualMachine::VirtualMachine() {
  clock = this;
  serial_device = this;
  keyboard = this;
  display = this;
  streams = this;
  shell = this;
  previous_ = pc::Install(this);
}
VirtualMachine::~VirtualMachine() {
  pc::Install(previous_);
}

pc::LocalTime VirtualMachine::LocalNow() {
  const uint64_t ms = wall_start_ms + now;
  // The offset goes in before the split into fields, so the UTC conversion yields local time: with
  // an offset of 3600, 14:03:05 UTC becomes 15:03:05.
  const auto seconds = static_cast<std::time_t>(ms / 1000) + utc_offset_s;
  std::tm t{};
#ifdef _WIN32
  gmtime_s(&t, &seconds);
#else
  gmtime_r(&seconds, &t);
#endif
  return pc::LocalTimeOf(t, static_cast<int>(ms % 1000), utc_offset_s);
}

void VirtualMachine::Type(const std::string& text) {
  for (char c : text) Key(c == '\n' ? kKeyEnter : CharKey(c));
}

void VirtualMachine::Arrive(const std::string& bytes, uint64_t at_ms) {
  Arrive(std::vector<uint8_t>(bytes.begin(), bytes.end()), at_ms);
}
void VirtualMachine::Arrive(const std::vector<uint8_t>& bytes, uint64_t at_ms) {
  // Behind every byte due at the same time or earlier: bytes due together keep their script order.
  auto at = std::upper_bound(
      arrivals_.begin(), arrivals_.end(), at_ms,
      [](uint64_t t, const std::pair<uint64_t, uint8_t>& a) { return t < a.first; });
  // Inserting into a deque invalidates its iterators, so the place for the next byte comes from
  // the one insert returns; stepping past it keeps the bytes of one call in order.
  for (uint8_t b : bytes) at = std::next(arrivals_.insert(at, {at_ms, b}));
}

void VirtualMachine::Reply(const std::string& sent, const std::string& reply, uint64_t after_ms) {
  replies_.push_back({sent, reply, after_ms, false});
}

std::vector<uint8_t> VirtualMachine::WireBytes() const {
  std::vector<uint8_t> out;
  for (const WireByte& w : wire) out.push_back(w.byte);
  return out;
}

line::PortNames VirtualMachine::PortNames(const std::optional<line::PortName>& named) const {
  if (named) return {*named, *named};
  return {line::NamePort(device_names[0]), line::NamePort(device_names[1])};
}

std::string VirtualMachine::WireTrace(size_t from) const {
  std::string out;
  char item[32];
  for (size_t i = from; i < wire.size(); ++i) {
    // A pause is written only between two bytes of the traced range: the time before the byte at
    // `from` does not show.
    if (i > from && wire[i].time_ms != wire[i - 1].time_ms) {
      std::snprintf(item, sizeof item, "+%llums ",
                    static_cast<unsigned long long>(wire[i].time_ms - wire[i - 1].time_ms));
      out += item;
    }
    std::snprintf(item, sizeof item, "%02X ", wire[i].byte);
    out += item;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Hands over what is due by now without moving time. While no port is open nothing is taken, so
// arrivals that come due then stay queued for the first delivery after an open.
void VirtualMachine::Deliver() {
  if (handler_ == nullptr) return;
  // Scripted arrivals and the board's output, in time order.
  std::string from_board;
  if (board != nullptr) board->TakeOutput(now, from_board);
  // Scripted bytes due by now go ahead of the board's output, one per handler call; the board's
  // output follows as one block.
  while (!arrivals_.empty() && arrivals_.front().first <= now) {
    handler_(&arrivals_.front().second, 1);
    arrivals_.pop_front();
  }
  if (!from_board.empty()) {
    handler_(reinterpret_cast<const uint8_t*>(from_board.data()), from_board.size());
  }
}

void VirtualMachine::AdvanceTo(uint64_t t) {
  // The Alt key changes on the way: the shift hook is told at each, as a real machine tells it
  // wherever it waits.
  for (;;) {
    uint64_t change = UINT64_MAX;
    for (const auto& [at, held] : alt_changes_) {
      // Only changes strictly after now count, so each round moves time forward and the loop ends.
      // With now 0, changes at 100 and 250 and a target of 200, it stops at 100, tells the hook
      // and goes on to 200.
      if (at > now && at <= t) change = std::min(change, at);
    }
    if (change == UINT64_MAX) break;
    StepTo(change);
    pc::ShiftStateChanged();
  }
  StepTo(t);
}

void VirtualMachine::StepTo(uint64_t t) {
  // Step through the board's due times so that its answers interleave as they would in time.
  while (board != nullptr && handler_ != nullptr) {
    const uint64_t next = board->NextOutputTime();
    if (next == UINT64_MAX || next > t || next <= now) {
      // Board output already due is delivered without moving time. The loop then asks the board
      // again, so it relies on TakeOutput having taken that output.
      if (next <= now && next != UINT64_MAX) {
        Deliver();
        continue;
      }
      break;
    }
    now = next;
    Deliver();
  }
  // Time never runs backwards: for a target already past, such as an overdue key's time, only the
  // deliveries and resizes due now are done.
  if (t > now) now = t;
  Deliver();
  ApplyResizes();
}

void VirtualMachine::ApplyResizes() {
  // Only the front is looked at, so resizes must be scripted in time order: one for 200 queued
  // behind one for 500 waits until 500.
  while (!resizes_.empty() && resizes_.front().first <= now) {
    // The settling starts once, from the height before the first resize, so this must come before
    // tall_rows is overwritten.
    if (!resize_started_) resize_settle_.Start(tall_rows);
    resize_started_ = true;
    tall_rows = resizes_.front().second;
    // It is told the scripted time, not now, which may already be later when time moved in one
    // large step.
    resize_settle_.Heard(resizes_.front().first, tall_rows);
    resizes_.pop_front();
  }
}

bool VirtualMachine::Resized() {
  ApplyResizes();
  return resize_settle_.Take(now);
}

// The earliest time at which something can end an idle wait, or UINT64_MAX when the script holds
// nothing more. Overdue keys, losses, resizes and bytes count as now, so the result never lies in
// the past.
uint64_t VirtualMachine::NextEventTime(bool waiting) const {
  uint64_t t = UINT64_MAX;
  if (!keys_.empty()) {
    const uint64_t at = keys_.front().at;
    // A kWhenWaited key at the front counts only for a blocking wait. Otherwise it gives no time,
    // and the keys behind it are not considered either.
    if (at == kWhenWaited) {
      if (waiting) t = now;
    } else {
      t = std::min(t, std::max(at, now));
    }
  }
  for (const auto& [at, held] : alt_changes_) {
    // Alt changes stay in the list after they have happened, so past ones must be skipped here or
    // they would end every wait at once.
    if (at > now) t = std::min(t, at);
  }
  t = std::min(t, std::max(NextLossChange(), now));
  if (!resizes_.empty()) t = std::min(t, std::max(resizes_.front().first, now));
  if (resize_settle_.DueMs() > now) t = std::min(t, resize_settle_.DueMs());
  // Bytes count only while a port is open; without a handler Deliver would leave them queued, and
  // the wait would wake for nothing.
  if (handler_ != nullptr) {
    if (!arrivals_.empty()) t = std::min(t, std::max(arrivals_.front().first, now));
    if (board != nullptr && board->NextOutputTime() != UINT64_MAX) {
      t = std::min(t, std::max(board->NextOutputTime(), now));
    }
  }
  return t;
}

// `delays` records the length asked for, `line_calls` the time that really passed. A Delay(500) at
// 1000 with a loss scripted at 1200 records 500 in the first and 200 in the second, and ends at
// 1200. With the device already lost, only `delays` gets an entry.
void VirtualMachine::Delay(unsigned ms) {
  delays.push_back({now, ms});
  // A lost device ends the pause at once, also when it is lost during the pause.
  if (SerialLost() != nullptr) return;
  const uint64_t start = now;
  const uint64_t end = now + ms;
  const uint64_t change = NextLossChange();
  AdvanceTo(change < end ? change : end);
  line_calls.push_back({true, 0, static_cast<unsigned>(now - start)});
}

// Asks `ready` first and again after each step. With 100 ms from 1000, a condition met at 1040
// returns true and records a 40 ms pause; one met only at 1100 returns false. With 0 ms the result
// is false even if `ready` holds.
bool VirtualMachine::DelayUntil(unsigned ms, pc::Condition ready) {
  const uint64_t start = now;
  const uint64_t deadline = now + ms;
  for (;;) {
    const bool done = ready();
    if (done || SerialLost() != nullptr || now >= deadline) {
      if (now > start) line_calls.push_back({true, 0, static_cast<unsigned>(now - start)});
      // A byte that arrives exactly at the end of the pause did not end it early.
      return done && now < deadline;
    }
    // Time jumps straight to the next thing on the line that could change the answer: a loss
    // change, a modem line answer or a byte. Keys do not stop it, so a condition on them is seen
    // only at those times or at the deadline.
    uint64_t next = std::min({deadline, NextLossChange(), NextLineAnswer()});
    if (handler_ != nullptr) {
      if (!arrivals_.empty()) next = std::min(next, std::max(arrivals_.front().first, now));
      if (board != nullptr && board->NextOutputTime() != UINT64_MAX) {
        next = std::min(next, std::max(board->NextOutputTime(), now));
      }
    }
    AdvanceTo(next);
  }
}

// Applies the changes due by now and removes them. They are applied in script order, so the last
// one listed wins, and a null reason brings the device back. A lost_reason set directly by a test
// holds until a scripted change replaces it.
const char* VirtualMachine::SerialLost() {
  for (auto it = loss_changes_.begin(); it != loss_changes_.end();) {
    if (it->first > now) {
      ++it;
      continue;
    }
    lost_reason = it->second;
    it = loss_changes_.erase(it);
  }
  return lost_reason;
}

uint64_t VirtualMachine::NextLossChange() const {
  uint64_t t = UINT64_MAX;
  for (const auto& [at, reason] : loss_changes_) t = std::min(t, at);
  return t;
}

bool VirtualMachine::SerialOpen(pc::PortIndex port, const pc::LineSettings& line,
                                pc::RxHandler handler, char* error, size_t error_size) {
  // A failed open changes nothing: the port, settings and handler of an earlier open stay as they
  // were.
  if (serial_open_fails) {
    std::snprintf(error, error_size, "%s", serial_error.c_str());
    return false;
  }
  open_port_index = port.index();
  open_line = line;
  handler_ = handler;
  serial_is_open = true;
  return true;
}

bool VirtualMachine::SerialSetLine(pc::ModemLine line, bool on, char* error, size_t error_size) {
  // A refused switch is not recorded in modem_calls, so no answer to it ever comes. When both
  // reasons apply, the loss is the one reported.
  if (!modem_line_error.empty() || SerialLost() != nullptr) {
    std::snprintf(error, error_size, "%s",
                  SerialLost() != nullptr ? SerialLost() : modem_line_error.c_str());
    return false;
  }
  modem_calls.push_back({now, line, on});
  return true;
}

// Answers are worked out from modem_calls at each call, not stored. With line_answer_ms 50, a line
// switched on at 100 and off at 120 has one answer at 160, saying on, and two at 170, the later
// saying off. A silent server differs from a local device only in `answered`.
pc::LineAnswers VirtualMachine::SerialLineAnswers(pc::ModemLine line) {
  pc::LineAnswers answers;
  if (line_server == LineServer::kLocal) return answers;
  answers.answered = true;
  if (line_server == LineServer::kSilent) return answers;
  for (const ModemCall& call : modem_calls) {
    if (call.line != line || call.time_ms + line_answer_ms > now) continue;
    ++answers.count;
    answers.on = call.on && !line_answers_off;
  }
  return answers;
}

uint64_t VirtualMachine::NextLineAnswer() const {
  uint64_t next = UINT64_MAX;
  if (line_server != LineServer::kAnswers) return next;
  for (const ModemCall& call : modem_calls) {
    // Only answers still ahead count, so DelayUntil cannot be sent back to the present by one that
    // has already come.
    if (call.time_ms + line_answer_ms > now) next = std::min(next, call.time_ms + line_answer_ms);
  }
  return next;
}

bool VirtualMachine::RunCommand(const char* command, void (*received)(), char* failure,
                                size_t failure_size) {
  commands.push_back({now, command});
  // The command's time passes first, then `received` is called, and only then is the outcome asked
  // for; `received` therefore runs for failing commands too.
  AdvanceTo(now + command_ms);
  if (received != nullptr) received();
  std::string why;
  if (!on_command || on_command(command, why)) return true;
  std::snprintf(failure, failure_size, "%s", why.c_str());
  return false;
}

void VirtualMachine::SerialPutByte(uint8_t byte) {
  // A byte sent to a lost device vanishes: it reaches neither the record nor the board, and fires
  // no reply rule.
  if (SerialLost() != nullptr) return;
  wire.push_back({now, byte});
  line_calls.push_back({false, byte, 0});
  if (board != nullptr) board->Receive(byte, now);
  for (ReplyRule& rule : replies_) {
    // The size check keeps the backward comparison inside `wire`, so a rule longer than what was
    // sent so far is passed over.
    if (rule.fired || rule.sent.size() > wire.size()) continue;
    // Compares from the last byte back, so bytes sent earlier do not matter: a rule for "AB"
    // matches a wire of 01 41 42. The cast is needed because char may be signed, and bytes from 80
    // up would then never match.
    if (std::equal(rule.sent.rbegin(), rule.sent.rend(), wire.rbegin(),
                   [](char c, const WireByte& w) { return static_cast<uint8_t>(c) == w.byte; })) {
      rule.fired = true;
      // The reply is only queued, even with no delay; the handler gets it at a later delivery, not
      // inside this call.
      Arrive(rule.reply, now + rule.after_ms);
      break;
    }
  }
  if (on_send) on_send(byte);
}

void VirtualMachine::SerialClose() {
  serial_is_open = false;
  handler_ = nullptr;
}

bool VirtualMachine::KeyPressed() {
  // Delivering here lets a program that polls the keyboard receive bytes already due, though the
  // check itself moves no time.
  Deliver();
  // Only the front key is looked at: keys come in the order scripted, so a later key with an
  // earlier time waits behind it.
  return !keys_.empty() && keys_.front().at != kWhenWaited && keys_.front().at <= now;
}

uint16_t VirtualMachine::ReadKey() {
  // Called before the empty check, so the hook may still script the key that this read then takes.
  if (on_read_key) on_read_key();
  if (keys_.empty()) throw Stalled{now};
  TimedKey& next = keys_.front();
  // The marker must become a real time before the advance, or time would run on to nearly
  // UINT64_MAX.
  if (next.at == kWhenWaited) next.at = now;
  AdvanceTo(next.at);
  const uint16_t key = keys_.front().key;
  keys_.pop_front();
  return key;
}

bool VirtualMachine::WithdrawKey(uint16_t key) {
  Deliver();
  for (auto it = keys_.begin(); it != keys_.end(); ++it) {
    // A key not yet available hides those behind it, as they would be typed after it. The search
    // ends there even if a match with an earlier time follows.
    if (it->at == kWhenWaited || it->at > now) break;
    if (it->key != key) continue;
    keys_.erase(it);
    return true;
  }
  return false;
}

uint8_t VirtualMachine::ShiftState() {
  bool held = false;
  // The last change due by now in script order decides, so Alt changes must be scripted in time
  // order. With down at 100 and up at 300, Alt is held from 100 to 299.
  for (const auto& [at, is_held] : alt_changes_) {
    if (at <= now) held = is_held;
  }
  return held ? pc::kShiftAlt : 0;
}

void VirtualMachine::WaitForEventUntil(const pc::IdleWatch& watch) {
  Idle(UINT64_MAX, watch);
}

void VirtualMachine::WaitForEventWithin(unsigned ms) {
  // With a limit the wait always ends, so Stalled is not thrown here. The default watch also
  // clears what idle_watch showed before.
  Idle(now + ms);
}

void VirtualMachine::Idle(uint64_t until, const pc::IdleWatch& watch) {
  idle_watch = watch;
  // The hook runs before the next event is worked out, so what it scripts can end this very wait.
  if (on_idle) on_idle();
  uint64_t t = std::min(NextEventTime(true), until);
  // As the real idle wait: what the caller has due (lines the session log gathers) ends it.
  if (watch.due_ms != 0) t = std::min(t, std::max(watch.due_ms, now));
  // Nothing is scripted and the caller set no limit: a real program would hang here, so the test
  // is told instead.
  if (t == UINT64_MAX) throw Stalled{now};
  // Blocking is what releases such a key. Giving it the present time lets the KeyPressed that
  // follows see it; left marked, it would end every wait at once and never be reported.
  if (!keys_.empty() && keys_.front().at == kWhenWaited) keys_.front().at = now;
  AdvanceTo(t);
}

size_t VirtualMachine::ReadStdin(char* buffer, size_t size) {
  // A test may replace stdin_text with a shorter one: that is the end of input, not a wild read.
  const size_t left = stdin_pos_ < stdin_text.size() ? stdin_text.size() - stdin_pos_ : 0;
  const size_t n = std::min(size, left);
  std::memcpy(buffer, stdin_text.data() + stdin_pos_, n);
  stdin_pos_ += n;
  return n;
}

// dir_ is declared before previous_, so the directory already exists when the body enters it.
ScratchDir::ScratchDir() : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir_.Path());
}

// Back to where the test was before the directory goes.
ScratchDir::~ScratchDir() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

// The program's names are UTF-8; a std::string path would be read in Windows' ANSI code page.
static std::filesystem::path PathOf(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

void MakeDirectories(const std::string& name) {
  std::filesystem::create_directories(PathOf(name));
}

bool SystemCanName(const std::string& name) {
#ifdef _WIN32
  return text::IsUtf8(name) && name.find_first_of("*?") == std::string::npos;
#else
  (void)name;
  return true;
#endif
}

// An empty file gives an empty string, not nothing; only a file that cannot be opened gives
// nothing.
std::optional<std::string> ReadFile(const std::string& name) {
  std::ifstream in(PathOf(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
// The session of the program RunProgram runs, while it runs.
frame::Session* program_session = nullptr;
}  // namespace

void ResetProgramState() {
  // The program's own state is its session's (settings, screen, link, log), made afresh by each
  // test; what is left is the PC's: its console, its line input and the hooks set on it.
  pc::Reset();
}

frame::Session* ProgramSession() {
  return program_session;
}

screen::Screen& ProgramScreen() {
  // The reference is good only while RunProgram runs, since the session is a local variable there.
  if (program_session == nullptr) throw std::logic_error("no program is running");
  return program_session->Screen();
}

int RunProgram(const std::vector<std::string>& args, const SessionLook& before,
               const SessionLook& after) {
  std::vector<const char*> argv{"tolvane"};
  // The pointers refer to the strings in `args`, which the caller keeps alive for the whole run.
  for (const std::string& a : args) argv.push_back(a.c_str());
  // The session runs on the machine the test installed.
  frame::Session session(frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data()),
                         pc::Current());
  // Set before `before` is called and cleared after `after`, so both may use ProgramSession and
  // ProgramScreen.
  program_session = &session;
  if (before) before(session);
  int status;
  try {
    status = frame::Main(session);
  } catch (const ExitCalled& e) {
    status = e.status;
  } catch (const Stalled&) {
    status = -1;
  }
  if (after) after(session);
  program_session = nullptr;
  return status;
}

// Unlike RunProgram, this does not set ProgramSession, and a Stalled from a script that ran out
// passes on to the test.
int RunCommandLine(VirtualMachine& vm, const std::vector<std::string>& args,
                   bool stderr_is_terminal) {
  run::HeadlessMachine headless(vm, stderr_is_terminal);
  std::vector<const char*> argv{"tolvane"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  const frame::CommandLine line =
      frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  // Checked before a session is made, so a mistyped test command line fails with the parser's
  // message.
  if (line.mode != frame::Mode::kRun)
    throw std::invalid_argument(std::string("not a run: ") + line.message);
  frame::Session session(line, headless);
  try {
    return run::RunMain(session.Line().steps, vm.PortNames(session.Line().port), headless,
                        session.Link(), session.Screen(), frame::StartUpForRun(session));
  } catch (const ExitCalled& e) {
    return e.status;
  }
}

std::string ScreenRow(int row) {
  std::string s;
  for (int c = 0; c < pc::Console::kColumns; ++c) {
    // Rows are 1-based here and 0-based in the console. The glyph is kept as its raw byte, not
    // turned into UTF-8.
    s.push_back(static_cast<char>(pc::TheConsole().At(row - 1, c).glyph));
  }
  return s;
}

uint8_t ScreenAttr(int row, int col) {
  return pc::TheConsole().At(row - 1, col - 1).attr;
}

std::vector<std::string> TerminalRows() {
  std::vector<std::string> rows;
  // The bottom row follows the present screen height, so the number of rows can change after a
  // resize.
  for (int r = screen::kTerminalTop; r <= screen::TerminalBottomOf(pc::ScreenHeight()); ++r) {
    std::string s = ScreenRow(r);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    rows.push_back(s);
  }
  return rows;
}

std::vector<std::string> TerminalText() {
  std::vector<std::string> rows = TerminalRows();
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string HexBytes(const std::string& bytes) {
  std::string out;
  char item[4];
  for (char c : bytes) {
    // Without the cast a signed char FF would be widened to a negative int and print as FFFFFFFF;
    // with it, two digits, the space and the terminator just fill `item`.
    std::snprintf(item, sizeof item, "%02X ", static_cast<uint8_t>(c));
    out += item;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace vpc
