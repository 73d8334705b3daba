// A local serial device on Linux: a tty set to raw mode at the rate and character format of its
// line settings with no flow control, DTR and RTS off, locked for this program (flock and exclusive
// mode), with low latency where the driver takes it, and its modes put back when it is closed.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

#include "pc/line_settings.h"
#include "platform/linux/linux_line.h"

namespace platform {

// The termios speed of `rate` bits per second; B0 for a rate the system has no speed for.
speed_t SerialSpeed(unsigned rate);

// The call that switches a tty's modem lines: ioctl(fd, TIOCMBIS or TIOCMBIC, &bits). Tests put
// a stand-in in its place (a pseudo-terminal has no modem lines); null puts the ioctl back.
using ModemLineCall = int (*)(int fd, unsigned long request, int* bits);
void SetModemLineCall(ModemLineCall call);

class TtyLine : public LinuxLine {
 public:
  TtyLine() = default;
  TtyLine(const TtyLine&) = delete;
  TtyLine& operator=(const TtyLine&) = delete;

  // The device and its settings for the next Open.
  void Configure(const std::string& path, int port_number, const pc::LineSettings& line);

  line::Opened Open(std::vector<uint8_t>& early, char* error, size_t error_size) override;
  void Close(uint64_t drain_deadline_ns, bool lost) override;
  void Release() override;
  line::Opened Reopen(std::vector<uint8_t>& early) override;
  line::Io TryPut(uint8_t byte) override;
  line::Io Read(uint8_t* data, size_t size) override;
  Switched SetModemLine(pc::ModemLine which, bool on, char* error, size_t error_size) override;
  const char* EndReason() const override { return "hang-up"; }
  // A pseudo-terminal named directly never comes back: its number goes to the next terminal
  // anyone opens (a name that links to one is followed, since whoever keeps the link points it
  // at the device).
  bool Watched() const override;
  uint64_t ReopenIntervalMs() const override;
  int fd() const override { return fd_; }

 private:
  // Puts back what Open changed and closes the descriptor.
  void PutBackAndClose(bool modes);

  std::string path_;
  int port_number_ = 0;
  pc::LineSettings line_;
  int fd_ = -1;
  termios saved_{};
  bool low_latency_set_ = false;
  int saved_serial_flags_ = 0;
};

}  // namespace platform
