// The machine's serial device piece: the UART the program talks to the board through.
//
//   PortIndex      port 1 or 2 of the PC, by the BIOS's index 0 or 1
//   SerialOpen     opens a port with a line's settings
//   SerialPutByte  hands one byte to the transmitter
//   SerialClose    closes the port (nothing arrives after it)
//   SerialLost     null while the device works, else what happened to it
//   SerialDeviceName  what the port index names (a device path), for logs and messages
//   SerialTakeNotice  a line setting the device did not take, once
//   SerialSetLine     switches the DTR or RTS modem line on or off
//   SerialRoundTripMs how much later than a local device's the board's answers come back
//   SerialLineAnswers the answers of a network port's server to the modem line settings
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pc/line_settings.h"

namespace pc {

// One of the PC's two serial ports by the BIOS's index: 0 for port 1, 1 for port 2. It holds
// nothing else, so that what takes one needs no check of its own.
class PortIndex {
 public:
  // The port with the number `number`: 2 is port 2, any other number port 1 (the port the
  // start-up puts in place of a number that is not 1 or 2).
  static constexpr PortIndex OfNumber(int number) { return PortIndex(number == 2 ? 1 : 0); }
  // 0 or 1.
  constexpr int index() const { return index_; }
  // 1 or 2.
  constexpr int number() const { return index_ + 1; }
  constexpr bool operator==(const PortIndex&) const = default;

 private:
  explicit constexpr PortIndex(int index) : index_(index) {}
  int index_;
};

inline constexpr PortIndex kPort1 = PortIndex::OfNumber(1);
inline constexpr PortIndex kPort2 = PortIndex::OfNumber(2);

// Called by the receive path with the bytes that arrived, `count` of them in arrival order (the
// bytes of one read at a time). It may run on another thread than the program's.
using RxHandler = void (*)(const uint8_t* bytes, size_t count);

// The two modem lines the program drives (a board's reset is often wired to one of them).
enum class ModemLine { kDtr, kRts };

// What the server of a port served over the network has answered to the settings of one modem
// line: `answered` false when the device gives no answers (a local device's switch is done when
// its call returns); otherwise how many answers came so far and the state the last one said.
struct LineAnswers {
  bool answered = false;
  uint32_t count = 0;
  bool on = false;
};

class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Opens `port` set up as `line`, no flow control, DTR and RTS off. On failure returns false
  // with a one-line reason in `error`.
  virtual bool SerialOpen(PortIndex port, const LineSettings& line, RxHandler handler, char* error,
                          size_t error_size) = 0;
  // Hands one byte to the transmitter and returns when it entered it; waits only while the
  // transmitter's holding register still holds the byte before (at most one character time at
  // the line's rate). A lost device drops the byte.
  virtual void SerialPutByte(uint8_t byte) = 0;
  virtual void SerialClose() = 0;
  // Null while the device works; once it has gone away, a short description of what happened.
  virtual const char* SerialLost() = 0;
  // The device behind `port` as a user would name it (a path); empty when it has no name.
  virtual std::string SerialDeviceName(PortIndex /*port*/) { return {}; }
  // Once after an open that worked but did not set the line as asked: what went differently
  // (shown in the window); empty otherwise.
  virtual std::string SerialTakeNotice() { return {}; }
  // Switches `line` on or off at once (bytes already handed over go on leaving). False with a
  // one-line reason in `error` when the device has no such line or refuses.
  virtual bool SerialSetLine(ModemLine /*line*/, bool /*on*/, char* error, size_t error_size) {
    std::snprintf(error, error_size, "the device has no modem lines");
    return false;
  }
  // The time an answer from the board takes to come back beyond what it takes on a local device:
  // for a port served over the network, the connection's round trip as measured when it was made;
  // 0 for a local device.
  virtual unsigned SerialRoundTripMs() { return 0; }
  // The answers to the settings of `line` so far (see LineAnswers); taken before a switch and
  // looked at after it, they tell whether the server made it.
  virtual LineAnswers SerialLineAnswers(ModemLine /*line*/) { return {}; }
};

}  // namespace pc
