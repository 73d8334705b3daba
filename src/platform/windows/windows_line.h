// What the Windows serial piece needs of either of its lines beyond the portable calls: the
// events its receiver and the program's waits watch, a drain on the performance counter, and
// Windows' own words for an error.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "line/drain.h"
#include "line/line.h"
#include "platform/windows/clock.h"

namespace platform {

class WindowsLine : public line::Line {
 public:
  // True while the line holds its device or connection (not yet let go of after a loss).
  virtual bool Held() const = 0;
  // Signalled when Read has something to say: bytes, an end or a failure. Only the receiver
  // waits on it.
  virtual HANDLE read_event() const = 0;
  // Signalled when TryPut may take a byte again after kAgain (or the line failed meanwhile).
  virtual HANDLE put_event() const = 0;
};

// A drain on MonotonicNs, pausing on the waitable timer; the line says what it still holds.
class CounterDrain : public line::DrainSteps {
 public:
  uint64_t NowNs() override { return MonotonicNs(); }
  void Pause(uint64_t ns) override { SleepUntilNs(MonotonicNs() + ns); }
};

// Windows' message for `error` as one line without its closing full stop ("error 1234" when it
// has none), into `out`.
void WindowsErrorText(DWORD error, char* out, size_t size);

// A UTF-8 name as Windows takes it; empty for one that is not UTF-8.
std::wstring WideOf(const std::string& utf8);
// A text from Windows (zero-terminated UTF-16) in UTF-8; empty for none.
std::string Utf8Of(const wchar_t* text);

}  // namespace platform
