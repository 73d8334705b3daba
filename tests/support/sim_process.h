// gantrybox-sim as a process of its own, serving the pseudo-terminal whose path it prints first.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

// Waits up to `timeout_ms` for the child `pid` to end, on a descriptor of the process (no polling
// of its state), and reaps it: true with its wait status in `status`, false when it runs on.
bool AwaitChild(pid_t pid, int timeout_ms, int& status);

class SimProcess {
 public:
  // Starts `binary` with `args` and waits up to `patience_ms` for the line naming its device.
  // Device() stays empty when none came (a refused command line, for one) and with a command
  // ("-- COMMAND"), whose standard output and error stay the caller's.
  SimProcess(const std::string& binary, const std::vector<std::string>& args,
             int patience_ms = 10000);
  // A simulator still running is asked to end (SIGTERM), and killed when it does not.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The device it printed first; after an unplug the device is another one, behind Link().
  const std::string& Device() const { return device_; }
  // The --link given to it, or "".
  const std::string& Link() const { return link_; }
  // Where the link points now, or "" when there is no link.
  std::string LinkTarget() const;
  // Waits up to `timeout_ms` for the link to point elsewhere than `from` ("": to be there at all,
  // after an unplug), watching its directory. Returns where it points then ("" when it went);
  // `from` when nothing changed in time.
  std::string AwaitLinkChange(const std::string& from, int timeout_ms = 5000) const;
  // Pulls out the simulated adapter (SIGUSR1) for the simulator's --unplug-ms. False when there
  // is no simulator to signal.
  bool Unplug();

  // Waits up to `timeout_ms` for the simulator to end; its exit status, or -1 when it did not end
  // in time or ended by a signal.
  int Wait(int timeout_ms = 5000);
  // SIGTERM (the simulator writes its log and dumps on the way out), then Wait. A simulator that
  // does not end in time is killed, and -1 returned.
  int Terminate(int timeout_ms = 5000);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
  std::string device_;
  std::string link_;
};

}  // namespace support
