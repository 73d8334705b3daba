// Monitor transfers: the file-name prompt, the HEX download, EEPROM programming, erase and byte
// entry.
#pragma once

#include <cstdint>

#include "pc/files.h"

namespace transfer {

// Where a command found the cursor in the terminal window (1-based, window-relative).
struct CursorPosition {
  int x = 1;
  int y = 1;
};

// Asks for a file name (or takes `given_name`), completes it with ".hex" and opens it as text into
// `file`. Returns false, after the not-found dialogue, when it cannot be opened.
bool PromptFileName(const char* prompt, const char* given_name, pc::TextFile& file,
                    CursorPosition& position);

// Puts the cursor back where the command found it, in white when colours are on.
void ReturnToCursor(const CursorPosition& position);

void Download(const char* given_name, uint8_t RecordMarker);

enum class AckResult { kAcknowledged, kTimedOut };
AckResult AwaitAck();
void BurnEEPROM();
void EraseEEPROM();
void SendByte();
// The byte entry's conversion (exposed for tests).
bool ParseByteEntry(const char* word, uint8_t* value);

}  // namespace transfer
