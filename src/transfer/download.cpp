// The HEX download: each record's ':' goes out as the record marker, each digit pair as one byte.
#include <cstdint>

#include "frame/settings.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace transfer {
namespace {

int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Called by the EEPROM burn too, so it lives with the download.
void ReturnToCursor(const CursorPosition& position) {
  pc::GotoXY(position.x, position.y);
  if (frame::settings.color) pc::TextColor(screen::kWhite);
}

void Download(const char* given_name, uint8_t RecordMarker) {
  pc::TextFile file;
  CursorPosition position;
  if (!PromptFileName("Type filename[.hex] : ", given_name, file, position)) return;
  serial::ComPutLine("d\r\n");
  pc::Delay(100);

  // Digits before a file's first ':' pair up as if a record had begun.
  uint16_t digit_count = 0;
  uint16_t pending = 0;
  for (int c = file.Get(); c >= 0; c = file.Get()) {
    if (c == ':') {
      serial::ComPutByte(RecordMarker);
      digit_count = 0;
      serial::EchoReceived();
      pc::Delay(1);
    } else if (const int value = HexValue(c); value >= 0) {
      if (digit_count % 2 != 0) {
        pending = static_cast<uint16_t>(pending + value);
        serial::ComPutByte(static_cast<uint8_t>(pending & 0xFF));
      } else {
        pending = static_cast<uint16_t>(value * 16);
      }
      ++digit_count;
    }
    pc::Delay(1);
    serial::EchoReceived();
  }
  file.Close();
  ReturnToCursor(position);
}

}  // namespace transfer
