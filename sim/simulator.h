// The simulated board behind a pseudo-terminal for gantrybox-sim: the line the program opens, its
// unplugs and replugs, the line's speed, the command run against it and the signals that end it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/sim_options.h"

struct termios;

namespace sim {

class Simulator {
 public:
  // `link` is absolute, or empty without --link.
  Simulator(const SimOptions& options, std::string link);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Creates the pseudo-terminal (and the link to it) and prints its path (on standard error when
  // a command is run). False with a message on failure.
  bool Open();
  // Starts the command with the device named in its environment. False with a message on failure.
  bool Spawn();
  // Serves the line until the command ends, a signal arrives (without a command), or the device
  // vanished (without a command). Returns the exit status.
  int Run();
  // Writes the memory and EEPROM files asked for. False when one could not be written.
  bool WriteDumps();

 private:
  bool Fail(const char* what);
  static bool Dump(const std::string& path, const std::vector<uint8_t>& bytes);
  uint64_t BoardMs(uint64_t us) const;
  // A fresh pseudo-terminal: master_, slave_ and path_. After an unplug it has another number than
  // the one before, as a replugged adapter gets a new device node. False with a message on
  // failure.
  bool OpenTerminal();
  // A non-blocking master with its slave unlocked, its slave's path in `path`; -1 with a message
  // on failure.
  int NewMaster(std::string& path);
  // Points the link at the current device: a new link under a temporary name in the same
  // directory is renamed over the old one, so the name is never half made. False with a message
  // when that failed.
  bool PointLink();
  // Removes the link while it still points at this simulator's device.
  void RemoveLink();
  // When the next scheduled unplug is due, or kNever.
  uint64_t NextUnplugDue() const;
  // The adapter is pulled out: the program's open device hangs up, the device and the link go,
  // and what was on its way to the program is lost (closing the master hangs up the slave, which
  // empties its queues). The board runs on.
  void Unplug(uint64_t now);
  // The adapter is put back: a new device behind the link, to be configured again. False with a
  // message when no device could be made; the line then stays away.
  bool Replug(uint64_t now);
  // One line of the log for an event on the device, written out at once for whoever reads the
  // log meanwhile.
  void Note(uint64_t now, const char* what, const char* detail);
  // With EXTPROC set in the line's flags, every change the program makes to them is reported to
  // the master in packet mode, so the simulator learns of the raw mode without polling. In raw
  // mode the flag changes nothing on the line.
  void ArmChangeNotice();
  // True while the program has the line raw: no echo, no line editing. Until then nothing is sent
  // (cooked, the line would echo the board's bytes straight back) and what arrives is stale.
  bool LineRaw(termios& t);
  void CheckLine();
  void ReadLine();
  // Sends what the board has put out by `now`; `line_checked` when the line's settings were just
  // looked at.
  void Transmit(uint64_t now, bool line_checked = false);
  // Handles the signals that arrived. True when the simulator ends, with its exit status.
  bool TakeSignals(int& status);
  void CloseLine();

  const SimOptions& options_;
  Board board_;
  const uint64_t start_us_;
  int master_ = -1;
  int slave_ = -1;
  int signal_fd_ = -1;
  bool line_open_ = false;
  std::string path_;
  const std::string link_;              // absolute, or empty without --link
  std::string previous_path_;           // the device before the last unplug
  std::vector<uint64_t> unplug_at_ms_;  // scheduled unplugs, in order
  size_t next_unplug_ = 0;
  bool away_ = false;  // unplugged; back at replug_us_
  uint64_t replug_us_ = 0;
  sigset_t saved_mask_{};
  pid_t child_ = 0;
  std::FILE* log_ = nullptr;

  bool configured_ = false;
  uint64_t configured_us_ = 0;
  uint64_t byte_us_ = 0;     // the time of one byte on the line with --real-speed, else 0
  uint64_t rx_free_us_ = 0;  // when the last byte from the program has fully arrived
  uint64_t tx_free_us_ = 0;  // when the last byte to the program has fully left
  uint64_t tx_slot_us_ = 0;  // when the next byte to the program is due on the line (0: none)
  bool tx_blocked_ = false;  // the pseudo-terminal took no more; wait for POLLOUT
  std::string tx_queue_;
  size_t tx_sent_ = 0;
};

}  // namespace sim
