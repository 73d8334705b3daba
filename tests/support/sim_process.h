// gantrybox-sim as a process of its own, serving the pseudo-terminal whose path it prints first.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace support {

class SimProcess {
 public:
  // Starts `binary` with `args` and waits up to `patience_ms` for the line naming its device.
  // Device() stays empty when none came (a refused command line, for one).
  SimProcess(const std::string& binary, const std::vector<std::string>& args,
             int patience_ms = 10000);
  // A simulator still running is asked to end (SIGTERM), and killed when it does not.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& Device() const { return device_; }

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
};

}  // namespace support
