// The serial link: the receive ring filled in the background, the byte and line transmitters, and
// the echo of received bytes into the current window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serial/rx_ring.h"

namespace serial {

// The longest row of a device line: one less than the window's 80 columns, so that the line end
// after a full row does not leave an empty row below it.
inline constexpr size_t kDeviceLineWidth = 79;

// Opens the port the settings name; false when it cannot be, after saying why on standard output
// (a port number that is not 1 or 2) or, with the screen put back, on standard error.
bool ComOpen();
void ComClose();
void ComPutByte(uint8_t byte);
void ComPutLine(const char* text);
bool ComDataReady();
// True when a received byte waits or the device was lost: what a wait for the board ends on.
bool ByteOrLoss();
uint8_t ComGetByte();
// Takes up to `max` received bytes, oldest first, into `out`; how many.
size_t ComTakeBytes(uint8_t* out, size_t max);
void EchoReceived();

// What the receive path does with the bytes that arrive: stores them in the ring, in their order.
void RxHandler(const uint8_t* bytes, size_t count);
// Empties the ring (also used by tests).
void RxReset();
// The link's receive ring, for a test to look at.
const RxRing& TheRxRing();
// True between ComOpen and ComClose.
// True once for every time the receive handler dropped bytes since the last call: the overflow
// is reported and the flag cleared in one step, so that an overflow during the report is kept.
bool TakeRxOverflow();
// The rows of a device line in the window: "*** text ***" broken between words so that no row
// is longer than `width` (a word longer than a row is cut at the row's end).
std::vector<std::string> DeviceLineRows(std::string_view text, size_t width = kDeviceLineWidth);
// The port index 0 or 1 once the port was opened, -1 before.
int PortIndex();
// Closes the port and starts the link over: empty ring, no overflow, no loss reported (a test
// starting over).
void Reset();

}  // namespace serial
