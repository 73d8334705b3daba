// The simulated GANTRYBOX board: the chip's bootstrap loader, tinyld, Pebblerun and Wardenflow.
#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/firmware.h"

namespace sim {
namespace {

// Plays a serial-line board one byte at a time, on a clock supplied by the caller. Receive hands
// each byte to the handler for the running program, and mode_ tells that handler what the byte
// means. Handlers gather input in collected_ or line_ and queue answers through Reply and Send,
// which TakeOutput drains once they are due. A full start goes from a 0x00 through the 32-byte
// loader, the framed image and a line feed to Pebblerun; a download and 'G' then lead to
// Wardenflow.
constexpr char kPebblerunBanner[] = "\r\nPebblerun V1.0 minimal monitor\r\n";
constexpr char kWardenflowBanner[] = "\r\nWardenflow V2.0 resident monitor\r\n";
// Pebblerun's prompt differs from Wardenflow's '>' so that a start that left Pebblerun running
// cannot pass for the resident monitor.
constexpr char kPebblerunPrompt[] = "*";
constexpr char kWardenflowPrompt[] = ">";
constexpr char kImageRejected[] = "\r\ntinyld: bad image\r\n";
constexpr char kPebblerunHelp[] =
    "Pebblerun V1.0 commands\r\n"
    "  h            this help\r\n"
    "  d            download records marked ':' into memory\r\n"
    "  G hi lo      start the program at segment hi lo (binary), then a line end\r\n";
constexpr char kWardenflowHelp[] =
    "Wardenflow V2.0 commands\r\n"
    "  h            this help\r\n"
    "  d            download records marked '=' into memory\r\n"
    "  e            program the EEPROM from HEX text\r\n"
    "  @ then ^A    erase the EEPROM\r\n"
    "  m ADDR       show memory (hex address)\r\n"
    "  v ADDR       show EEPROM (hex address)\r\n";
constexpr char kUnknownCommand[] = "?\r\n";
constexpr char kDownloadStarts[] = "load\r\n";
constexpr char kRecordGood[] = ".";
constexpr char kRecordBad[] = "E";
constexpr char kDownloadAborted[] = "\r\nload aborted\r\n";
constexpr char kBurnStarts[] = "EEPROM burn\r\n";
constexpr char kEraseAsks[] = "erase?\r\n";
constexpr char kErased[] = "EEPROM erased\r\n";
constexpr char kEraseCancelled[] = "erase cancelled\r\n";
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kEraseConfirm = 0x01;
constexpr size_t kLineMax = 64;
// Counts the CR LF, so a full flood line carries 62 visible characters.
constexpr size_t kFloodLineLength = 64;

std::string Format(const char* format, unsigned long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A hex dump of 64 bytes from `bytes` at `address`, one row of 16 per line.
std::string Dump(const std::vector<uint8_t>& bytes, unsigned long address, int digits) {
  std::string text;
  // Rows start at the requested address, not at a multiple of 16, and the dump stops at the end of
  // `bytes`: address FFFF8 in the 1 MiB memory gives a single row of eight bytes.
  for (unsigned long row = address; row < address + 64 && row < bytes.size(); row += 16) {
    char head[32];
    std::snprintf(head, sizeof head, "%0*lX:", digits, row);
    text += head;
    for (unsigned long a = row; a < row + 16 && a < bytes.size(); ++a)
      text += Format(" %02lX", bytes[a]);
    text += "\r\n";
  }
  return text;
}

}  // namespace

Board::Board(BoardSwitches switches)
    : switches_(switches), memory_(kMemorySize, 0xFF), eeprom_(kEepromSize, 0xFF) {
  if (switches_.start_in_monitor) {
    const std::vector<uint8_t> image = WardenflowImage();
    std::copy(image.begin(), image.end(), memory_.begin() + kWardenflowAddress);
    // Set directly instead of through StartWardenflow, so no banner or prompt is queued; the first
    // output is an answer to a received byte.
    program_ = Program::kWardenflow;
  }
}

void Board::Receive(uint8_t byte, uint64_t now_ms) {
  // The clock never runs backwards, so the unsigned subtraction below cannot wrap.
  now_ms_ = std::max(now_ms_, now_ms);
  // Must be worked out before last_receive_ms_ is overwritten. The very first byte counts as
  // coming after a quiet line.
  const bool quiet = !received_any_ || now_ms_ - last_receive_ms_ >= kResetQuietMs;
  last_receive_ms_ = now_ms_;
  received_any_ = true;
  // A 0x00 inside a transfer is ordinary data, so it resets only a board at rest or one whose line
  // was quiet. An idle bootstrap loader is left out because it takes the 0x00 itself, and a reset
  // would throw away output still queued.
  if (byte == 0x00 && switches_.reset_on_zero &&
      !(program_ == Program::kBootstrap && mode_ == Mode::kIdle) && (AtRest() || quiet)) {
    // No return here: the switch below now sees the bootstrap loader and gives it this same byte.
    Reset(now_ms_);
  }
  switch (program_) {
    case Program::kBootstrap:
      ReceiveBootstrap(byte);
      break;
    case Program::kLoader:
      ReceiveLoader(byte);
      break;
    case Program::kPebblerun:
    case Program::kWardenflow:
      ReceiveMonitor(byte);
      break;
    case Program::kHung:
      break;  // a loader image that did not check out left the processor lost
  }
}

void Board::TakeOutput(uint64_t now_ms, std::string& out) {
  // Send keeps due times in ascending order, so the first chunk that is not yet due ends the
  // search.
  while (!output_.empty() && output_.front().due_ms <= now_ms) {
    out += output_.front().bytes;
    output_.pop_front();
  }
}

uint64_t Board::NextOutputTime() const {
  return output_.empty() ? UINT64_MAX : output_.front().due_ms;
}

void Board::Flood(size_t n, uint64_t now_ms) {
  std::string text;
  text.reserve(n);
  while (text.size() < n) {
    // Numbered lines of letters: easy to check for a lost byte, and free of '+' and '>'.
    std::string line = Format("flood %06lu ", static_cast<unsigned long>(flood_lines_++));
    // The 13-character head "flood 000000 " is followed by 49 letters, A to Z and then A to W.
    for (char c = 'A'; line.size() < kFloodLineLength - 2; c = c == 'Z' ? 'A' : c + 1) line += c;
    line += "\r\n";
    // The last line is cut to make exactly `n` bytes: for 100, one line of 64 and the first 36
    // characters of the next, with no line end.
    text += line.substr(0, n - text.size());
  }
  Send(text, now_ms);
}

// Memory and EEPROM contents survive, so a monitor downloaded before the reset can still be
// started with 'G' afterwards. The record and burn state is not cleared here because ExecuteLine
// sets it when a download or burn begins.
void Board::Reset(uint64_t now_ms) {
  now_ms_ = std::max(now_ms_, now_ms);
  program_ = Program::kBootstrap;
  mode_ = Mode::kIdle;
  output_.clear();
  collected_.clear();
  line_.clear();
}

BoardSwitches& Board::Switches() {
  return switches_;
}
const std::vector<uint8_t>& Board::Memory() const {
  return memory_;
}
const std::vector<uint8_t>& Board::Eeprom() const {
  return eeprom_;
}

std::string Board::Running() const {
  switch (program_) {
    case Program::kBootstrap:
      return "bootstrap";
    case Program::kLoader:
      return "loader";
    case Program::kPebblerun:
      return "pebblerun";
    case Program::kWardenflow:
      return "wardenflow";
    case Program::kHung:
      break;
  }
  return "hung";
}

// A chunk due earlier than the last one queued is held back to that one's time: with a '+' waiting
// for 600 ms, an answer due at 10 ms also leaves at 600. Chunks with equal times are merged.
void Board::Send(const std::string& bytes, uint64_t due_ms) {
  if (switches_.mute || bytes.empty()) return;
  // One serial line: nothing overtakes what was queued before it.
  if (!output_.empty()) due_ms = std::max(due_ms, output_.back().due_ms);
  if (!output_.empty() && output_.back().due_ms == due_ms) {
    output_.back().bytes += bytes;
  } else {
    output_.push_back({due_ms, bytes});
  }
}

void Board::Reply(const std::string& bytes) {
  Send(bytes, now_ms_ + switches_.reply_delay_ms);
}

// A half-typed command line or an open download, burn or erase question means the board is not at
// rest. A hung board is, so a 0x00 can always revive it when reset_on_zero is set.
bool Board::AtRest() const {
  if (program_ == Program::kHung) return true;
  return (program_ == Program::kPebblerun || program_ == Program::kWardenflow) &&
         mode_ == Mode::kIdle && line_.empty();
}

const char* Board::Prompt() const {
  return program_ == Program::kPebblerun ? kPebblerunPrompt : kWardenflowPrompt;
}

void Board::ReceiveBootstrap(uint8_t byte) {
  if (mode_ == Mode::kIdle) {
    // The chip measures the line speed on the zero byte and ignores everything before it.
    if (byte != 0x00 || switches_.silent) return;
    std::string answer;
    if (switches_.echo_zero) answer += '\0';
    answer += static_cast<char>(switches_.identification);
    Reply(answer);
    mode_ = Mode::kChipImage;
    collected_.clear();
    return;
  }
  collected_.push_back(byte);
  // There is no timeout or length field: the loader waits for the full 32 bytes, then compares
  // them all with the expected image.
  if (collected_.size() < kTinyldSize) return;
  if (collected_ == TinyldImage()) {
    program_ = Program::kLoader;
    mode_ = Mode::kFrame;
  } else {
    program_ = Program::kHung;  // a real chip jumps into whatever it was given
  }
  // ReceiveLoader gathers its frame in the same buffer and reads the length from its first two
  // bytes, so nothing may be left over.
  collected_.clear();
}

// Takes a frame of two length bytes, low byte first, the payload and a checksum byte. An accepted
// image gets no answer; the first sign of success is Pebblerun's banner after the line feed.
void Board::ReceiveLoader(uint8_t byte) {
  if (mode_ == Mode::kAwaitStart) {
    if (byte == 0x0A) StartPebblerun();
    return;
  }
  collected_.push_back(byte);
  if (collected_.size() < 2) return;
  const size_t length = collected_[0] | (collected_[1] << 8);
  const size_t signature = std::strlen(kPebblerunSignature) + 1;
  // Checked as soon as the length is known, without waiting for the payload. The lower bound also
  // keeps the memcmp below inside the payload.
  if (length < signature || length > kPebblegxMaxPayload) {
    Reply(kImageRejected);
    program_ = Program::kHung;
    return;
  }
  // A payload of 1024 bytes arrives as 00 04 and needs 1027 bytes in all.
  if (collected_.size() < length + 3) return;
  uint8_t sum = 0;
  // Starts behind the length bytes, which the checksum does not cover, and includes the checksum
  // byte itself, so a good frame sums to zero.
  for (size_t i = 2; i < collected_.size(); ++i) sum = static_cast<uint8_t>(sum + collected_[i]);
  if (sum != 0 || std::memcmp(collected_.data() + 2, kPebblerunSignature, signature) != 0) {
    Reply(kImageRejected);
    program_ = Program::kHung;
    return;
  }
  collected_.clear();
  mode_ = Mode::kAwaitStart;
}

void Board::StartPebblerun() {
  program_ = Program::kPebblerun;
  mode_ = Mode::kIdle;
  line_.clear();
  Reply(std::string(kPebblerunBanner) + kPebblerunPrompt);
}

void Board::StartWardenflow() {
  program_ = Program::kWardenflow;
  mode_ = Mode::kIdle;
  line_.clear();
  Reply(std::string(kWardenflowBanner) + kWardenflowPrompt);
}

void Board::ReceiveMonitor(uint8_t byte) {
  switch (mode_) {
    case Mode::kIdle:
      // 'G' acts at once, without a CR, but only in upper case and as the first character of a
      // line. Wardenflow treats it as ordinary text.
      if (program_ == Program::kPebblerun && line_.empty() && byte == 'G') {
        Reply("G");
        collected_.clear();
        mode_ = Mode::kGoAddress;
      } else if (byte == '\r') {
        Reply("\r\n");
        ExecuteLine();
      } else if (byte == 0x08 || byte == 0x7F) {
        // On an empty line nothing is echoed, so a backspace cannot rub out the prompt.
        if (!line_.empty()) {
          line_.pop_back();
          Reply("\b \b");
        }
      } else if (byte >= 0x20 && byte < 0x7F && line_.size() < kLineMax) {
        // Only characters that are stored get echoed; once the line holds 64, further ones are
        // dropped silently.
        line_ += static_cast<char>(byte);
        Reply(std::string(1, static_cast<char>(byte)));
      }
      // Line feeds and other control bytes are dropped: a command line ends with a CR.
      break;
    case Mode::kGoAddress:
      collected_.push_back(byte);
      // Both address bytes are taken raw, so a 0x0D or 0x0A among them does not end the command.
      if (collected_.size() == 2) mode_ = Mode::kGoLineEnd;
      break;
    case Mode::kGoLineEnd: {
      mode_ = Mode::kIdle;
      if (byte != 0x0A && byte != 0x0D) {
        Reply(std::string("\r\n") + kUnknownCommand + Prompt());
        break;
      }
      // The bytes C0 00 give segment C000, times 16 is C0000.
      const unsigned long address = ((collected_[0] << 8) | collected_[1]) * 16ul;
      const std::vector<uint8_t> image = WardenflowImage();
      // The highest segment, FFFF, starts at FFFF0, where the 512-byte image would run past the
      // end of memory; the size test must therefore come before the comparison.
      if (address + image.size() <= memory_.size() &&
          std::equal(image.begin(), image.end(), memory_.begin() + address)) {
        StartWardenflow();
      } else {
        Reply(Format("\r\nno monitor at %05lX\r\n", address) + Prompt());
      }
      break;
    }
    case Mode::kDownload:
      // Line ends left over from the command line and anything else between records are dropped.
      if (byte == (program_ == Program::kPebblerun ? ':' : '=')) {
        collected_.clear();
        mode_ = Mode::kRecord;
      } else if (byte == kEscape) {
        Reply(std::string(kDownloadAborted) + Prompt());
        mode_ = Mode::kIdle;
      }
      break;
    case Mode::kRecord:
      collected_.push_back(byte);
      // The count byte covers only the data; count, two offset bytes, type and checksum add five.
      // A count of 10 hex completes at 21 bytes. Until then each byte is data, even an escape or a
      // record marker.
      if (collected_.size() == 5u + collected_[0]) FinishRecord();
      break;
    case Mode::kBurn:
      ReceiveBurn(byte);
      break;
    case Mode::kEraseConfirm:
      // A line feed sent after the CR of the "@" line arrives in this mode and would otherwise
      // cancel the erase.
      if (byte == 0x0D || byte == 0x0A) break;
      if (byte == kEraseConfirm) {
        std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
        Reply(std::string(kErased) + Prompt());
      } else {
        Reply(std::string(kEraseCancelled) + Prompt());
      }
      mode_ = Mode::kIdle;
      break;
    default:
      break;
  }
}

void Board::ExecuteLine() {
  std::string line = line_;
  line_.clear();
  while (!line.empty() && line.back() == ' ') line.pop_back();
  while (!line.empty() && line.front() == ' ') line.erase(0, 1);
  const bool warden = program_ == Program::kWardenflow;
  // Setting bit 0x20 folds letters to lower case, so "H" works like "h". It would also turn '@'
  // into another character, which is why that command is compared through `line`.
  const char command = line.empty() ? '\0' : static_cast<char>(line[0] | 0x20);
  if (line.empty()) {
    Reply(Prompt());
  } else if (line.size() == 1 && command == 'h') {
    Reply(warden ? kWardenflowHelp : kPebblerunHelp);
    // Queued between the help and the prompt with the same due time, so the prompt still comes
    // last.
    if (switches_.flood_on_help > 0)
      Flood(switches_.flood_on_help, now_ms_ + switches_.reply_delay_ms);
    Reply(Prompt());
  } else if (line.size() == 1 && command == 'd') {
    Reply(kDownloadStarts);
    // An extended address from an earlier download or burn must not shift this one.
    record_base_ = 0;
    records_taken_ = 0;
    mode_ = Mode::kDownload;
  } else if (warden && line.size() == 1 && command == 'e') {
    Reply(kBurnStarts);
    record_base_ = 0;
    records_taken_ = 0;
    burn_count_ = -1;
    burn_record_open_ = false;
    burn_finished_ = false;
    // The count restarts with each burn, so withhold_ack and late_ack pick the k-th '+' of every
    // burn.
    acks_ = 0;
    mode_ = Mode::kBurn;
  } else if (warden && line == "@") {
    Reply(kEraseAsks);
    mode_ = Mode::kEraseConfirm;
  } else if (warden && line.size() > 1 && (command == 'm' || command == 'v') && line[1] == ' ') {
    char* end = nullptr;
    const unsigned long address = std::strtoul(line.c_str() + 2, &end, 16);
    const std::vector<uint8_t>& bytes = command == 'm' ? memory_ : eeprom_;
    // Trailing blanks are already gone, so text follows the space. If it is not wholly a hex
    // number, `end` stops short of the terminator and the command is refused.
    if (*end != '\0' || address >= bytes.size()) {
      Reply(std::string(kUnknownCommand) + Prompt());
    } else {
      Reply(Dump(bytes, address, command == 'm' ? 5 : 4) + Prompt());
    }
  } else {
    Reply(std::string(kUnknownCommand) + Prompt());
  }
}

void Board::FinishRecord() {
  // Set first so that every outcome returns to waiting for the next marker; only the end-of-file
  // record below overrides it.
  mode_ = Mode::kDownload;
  const size_t n = collected_[0];
  const uint16_t offset = static_cast<uint16_t>((collected_[1] << 8) | collected_[2]);
  const uint8_t type = collected_[3];
  const uint8_t* data = collected_.data() + 4;
  uint8_t sum = 0;
  for (uint8_t byte : collected_) sum = static_cast<uint8_t>(sum + byte);
  bool good = sum == 0;
  if (good && type == 0x00) {
    // Addresses wrap within the 64 KiB window of the last extended address record; a record that
    // reaches past the end of memory is refused whole.
    auto address = [&](size_t i) { return record_base_ + ((offset + i) & 0xFFFF); };
    // All addresses are tested before the first write, so a refused record changes nothing. With
    // offset FFF8 and 16 bytes, the last eight land at the start of the same window.
    for (size_t i = 0; good && i < n; ++i) good = address(i) < memory_.size();
    for (size_t i = 0; good && i < n; ++i) memory_[address(i)] = data[i];
    if (good) ++records_taken_;
  } else if (good && type == 0x01) {
    Reply(Format("\r\nload done: %lu records\r\n", static_cast<unsigned long>(records_taken_)) +
          Prompt());
    mode_ = Mode::kIdle;
    return;
  } else if (good && (type == 0x02 || type == 0x04) && n == 2) {
    const uint32_t value = (data[0] << 8) | data[1];
    // Type 02 with C000 gives base C0000; type 04 with 0001 gives 10000.
    record_base_ = type == 0x02 ? value << 4 : value << 16;
  } else if (good && (type == 0x03 || type == 0x05)) {
    // Start addresses mean nothing to the monitor; the records are taken and forgotten.
  } else {
    good = false;
  }
  // A bad record does not end the download: the sender sees "E" and may send it again.
  Reply(good ? kRecordGood : kRecordBad);
}

}  // namespace sim
