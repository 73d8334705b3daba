// A serial line as a byte stream, whatever carries it (a local device, a network connection): the
// calls a platform implements with its system calls and the serial piece of its machine drives.
//
//   Open          takes hold of the line and sets it up, keeping the bytes that came meanwhile
//   Close         lets what was written leave (bounded), puts the line's modes back, lets go
//   Release       after a loss: lets go at once, so that the name can come back
//   Reopen        after a loss: one attempt to get the line back
//   TryPut        one byte onto the line if it takes it now
//   Read          what the line holds now, as the board's bytes
//   SetModemLine  DTR or RTS on or off
//   RoundTripMs   how much later than a local device's the board's answers come back
//   ModemLineAnswers  what a network port's server answered to the modem line settings
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/serial_device.h"

namespace line {

// What an attempt to take hold of the line found. kAbsent: not there (yet); kInUse: held by
// another program; kFailed: there but unusable.
enum class Opened { kOpened, kAbsent, kInUse, kFailed };

// What one write or read did. kDone moved `count` bytes (a read may also carry a failure found
// after its bytes, in `reason`); kAgain: nothing now, try when the line is ready; kEnd: the
// other side closed; kFailed: the line failed, `reason` says how.
struct Io {
  enum class Status { kDone, kAgain, kEnd, kFailed };
  Status status = Status::kDone;
  size_t count = 0;
  const char* reason = nullptr;
};

class Line {
 public:
  virtual ~Line() = default;

  // On anything but kOpened, a one-line reason in `error`. `early` gets the board's bytes that
  // came while the line was being set up.
  virtual Opened Open(std::vector<uint8_t>& early, char* error, size_t error_size) = 0;
  // `drain_deadline_ns` bounds the wait for written bytes to leave; a lost line waits for nothing.
  virtual void Close(uint64_t drain_deadline_ns, bool lost) = 0;
  virtual void Release() = 0;
  // Never waits: a line that must be looked for again (a connection made on a thread of its own)
  // answers kAbsent until its attempt has ended.
  virtual Opened Reopen(std::vector<uint8_t>& early) = 0;
  // True once such an attempt has ended, its result waiting for Reopen.
  virtual bool ReopenFinished() const { return false; }
  // Stops an attempt to get the line back that is still under way (it lets go of what it got).
  virtual void StopReopen() {}

  virtual Io TryPut(uint8_t byte) = 0;
  // Up to `size` of the board's bytes into `data`. Called by one thread at a time.
  virtual Io Read(uint8_t* data, size_t size) = 0;
  // True when Read also answers on the line (a Telnet session): such a read stays with the
  // receiver, away from the program's thread.
  virtual bool ReadAnswers() const { return false; }

  // What SetModemLine did: kRefused when the line has no such modem line or will not switch it,
  // kLost when the line failed meanwhile; either with a one-line reason in `error`.
  enum class Switched { kDone, kRefused, kLost };
  virtual Switched SetModemLine(pc::ModemLine which, bool on, char* error, size_t error_size) = 0;
  virtual unsigned RoundTripMs() const { return 0; }
  // The server's answers to the settings of modem line `which` (nothing on a line that has no
  // server to answer).
  virtual pc::LineAnswers ModemLineAnswers(pc::ModemLine /*which*/) const { return {}; }
  // Once, after an open that did not set the line as asked: what went differently.
  virtual std::string TakeNotice() { return {}; }
  // What the other side calls an end of the line, for the loss message.
  virtual const char* EndReason() const = 0;
  // True when a lost line is looked for again under its name.
  virtual bool Watched() const { return true; }
  // How long to wait between two attempts to get a lost line back.
  virtual uint64_t ReopenIntervalMs() const = 0;
};

}  // namespace line
