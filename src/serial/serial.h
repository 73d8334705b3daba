// The serial link: the receive ring filled in the background, the byte and line transmitters, and
// the echo of received bytes into the current window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/rx_ring.h"

namespace serial {

// The longest row of a device line: one less than the window's 80 columns, so that the line end
// after a full row does not leave an empty row below it.
inline constexpr size_t kDeviceLineWidth = 79;

// The link with the board over the machine's serial device: the port, what the receive path has
// stored and the program has not yet taken, and what was last said about the device. What it
// receives and says about the device goes into the current window of `screen`.
class Link {
 public:
  explicit Link(const screen::Screen& screen) : screen_(screen) {}
  // The receive path forgets a link that goes (its port is closed by its owner, not here).
  ~Link() { pc::SerialStopReceiving(this); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Opens the port `settings` name (the start-up has settled its number to 1 or 2) on a ring made
  // empty; false when it cannot be, after saying why on standard error with the screen put back.
  bool ComOpen(const program::Settings& settings);
  void ComClose();
  bool IsOpen() const { return open_; }
  // The port index 0 or 1 once the port was opened, -1 before.
  int PortIndex() const { return port_index_; }
  // Why the last open failed, as the device said (empty once a port opened).
  const std::string& OpenFailure() const { return open_failure_; }
  // Bytes put on the line since the port was opened: those the device took, not those a lost
  // device dropped.
  uint64_t SentCount() const { return sent_; }

  void ComPutByte(uint8_t byte);
  // `text` and a carriage return.
  void ComPutLine(const char* text);
  bool ComDataReady() const { return ring_.Ready(); }
  // True when a received byte waits or the device was lost: what a wait for the board ends on.
  bool ByteOrLoss() const;
  uint8_t ComGetByte() { return ring_.Get(); }
  // Takes up to `max` received bytes, oldest first, into `out`; how many.
  size_t ComTakeBytes(uint8_t* out, size_t max) { return ring_.Take(out, max); }
  // The bytes received so far into the current window, then what changed about the device.
  void EchoReceived();
  // True once for every time the receive path dropped bytes since the last call: the overflow
  // is reported and the flag cleared in one step, so that an overflow during the report is kept.
  bool TakeRxOverflow() { return ring_.TakeOverflow(); }

  // What the receive path does with the bytes that arrive: stores them in the ring, in their order.
  void RxHandler(const uint8_t* bytes, size_t count) { ring_.Store(bytes, count); }
  // The receive ring, for a test to look at.
  const RxRing& Ring() const { return ring_; }

 private:
  void BelowTheWindowsText() const;
  void ShowDeviceLine(const std::string& text) const;

  const screen::Screen& screen_;
  RxRing ring_;
  bool open_ = false;
  int port_index_ = -1;
  std::string open_failure_;
  uint64_t sent_ = 0;
  // What was last said about a device that is not working ("" while it works), so that each state
  // of it is shown once.
  std::string reported_state_;
};

// The rows of a device line in the window: "*** text ***" broken between words so that no row
// is longer than `width` (a word longer than a row is cut at the row's end).
std::vector<std::string> DeviceLineRows(std::string_view text, size_t width = kDeviceLineWidth);

}  // namespace serial
