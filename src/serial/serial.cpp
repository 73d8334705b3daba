// The serial link over the machine's serial device: port selection, ring, transmit, echo.
#include "serial/serial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/pc.h"
#include "screen/screen.h"

namespace serial {

// Moves the cursor below the last row of the terminal window that holds text under it: a
// transfer that stopped puts the cursor back where it began, above the lines that told of the
// stop, and a device line written from there would cover them.
void Link::BelowTheWindowsText() const {
  const pc::Console& console = pc::TheConsole();
  const int row = console.CursorRow();                                // 0-based absolute
  if (row - (pc::WhereY() - 1) != screen_.TerminalTop() - 1) return;  // not the terminal window
  int last = row;
  for (int r = row + 1; r < screen_.TerminalBottom(); ++r) {
    if (!console.RowBlank(r)) last = r;
  }
  if (last == row) return;
  pc::GotoXY(1, pc::WhereY() + (last - row));
  pc::CPuts("\r\n");
}

// A line about the serial device, on a line of its own below what the window shows.
void Link::ShowDeviceLine(const std::string& text) const {
  BelowTheWindowsText();
  pc::CPuts("\r\n");
  for (const std::string& row : DeviceLineRows(text)) pc::CPrintf("%s\r\n", row.c_str());
}

bool Link::ComOpen(const program::Settings& settings) {
  // The start-up report has settled the port number to 1 or 2.
  const pc::PortIndex port = pc::PortIndex::OfNumber(settings.port);
  port_index_ = port.index();
  ring_.Clear();
  reported_state_.clear();
  sent_ = 0;
  char error[256] = {};
  // The platform's reader hands the bytes to the link through the one receive registration.
  const auto receive = [this](const uint8_t* bytes, size_t count) { RxHandler(bytes, count); };
  if (!pc::SerialOpenReceiving(port, pc::ProgramLine(settings.LineParamByte), this, receive, error,
                               sizeof error)) {
    open_failure_ = error;
    // The screen goes back first so that the message stays readable in the user's terminal.
    screen::RestoreScreen();
    char line[320];
    std::snprintf(line, sizeof line, "Error : %s\n", error);
    pc::StderrWrite(line);
    return false;
  }
  open_failure_.clear();
  open_ = true;
  return true;
}

void Link::ComClose() {
  if (!open_) return;
  pc::SerialClose();
  open_ = false;
}

void Link::ComPutByte(uint8_t byte) {
  pc::SerialPutByte(byte);
  if (pc::SerialLost() == nullptr) ++sent_;
}

void Link::ComPutLine(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) ComPutByte(static_cast<uint8_t>(*p));
  ComPutByte(0x0D);
}

bool Link::ByteOrLoss() const {
  return ComDataReady() || pc::SerialLost() != nullptr;
}

void Link::EchoReceived() {
  char run[512];
  while (const size_t n = ComTakeBytes(reinterpret_cast<uint8_t*>(run), sizeof run)) {
    pc::CWrite(run, n);
  }
  if (!open_) return;
  // A device that went away is reported once; so is each later state of it (back, or back but
  // held by another program).
  const std::string notice = pc::SerialTakeNotice();
  if (!notice.empty()) ShowDeviceLine(notice);
  const char* lost = pc::SerialLost();
  if (lost != nullptr && reported_state_ != lost) {
    reported_state_ = lost;
    ShowDeviceLine(lost);
  } else if (lost == nullptr && !reported_state_.empty()) {
    reported_state_.clear();
    const pc::PortIndex port = pc::PortIndex::OfNumber(port_index_ + 1);
    ShowDeviceLine("serial device " + pc::SerialDeviceName(port) + " back");
  }
}

std::vector<std::string> DeviceLineRows(std::string_view text, size_t width) {
  // The markers hold on to the first and the last word, so that no row is only "***".
  constexpr char kJoin = '\x01';
  std::string line = std::string("***") + kJoin + std::string(text) + kJoin + "***";
  std::vector<std::string> rows;
  std::string_view rest = line;
  while (rest.size() > width) {
    // The last space that leaves the row within the width; without one the word is cut.
    const size_t space = rest.substr(0, width + 1).rfind(' ');
    const size_t end = space == std::string_view::npos || space == 0 ? width : space;
    std::string_view row = rest.substr(0, end);
    while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
    rows.emplace_back(row);
    rest.remove_prefix(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  if (!rest.empty() || rows.empty()) rows.emplace_back(rest);
  for (std::string& row : rows) std::replace(row.begin(), row.end(), kJoin, ' ');
  return rows;
}

}  // namespace serial
