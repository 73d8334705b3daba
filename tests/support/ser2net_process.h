// ser2net as a process of its own, serving one device on a free port of 127.0.0.1 with a
// configuration of the test's own, in the foreground, ended by the test.
#pragma once

#include <sys/types.h>

#include <string>

namespace support {

class Ser2netProcess {
 public:
  enum class Mode { kRfc2217, kRaw };

  // Writes the configuration into `dir` for serving `device` (opened at `default_line`, e.g.
  // "1200n81", before any line settings come over the network) and starts ser2net; started()
  // tells whether it listens.
  Ser2netProcess(const std::string& dir, const std::string& device, Mode mode,
                 const std::string& default_line = "1200n81");
  // Ends ser2net when it still runs.
  ~Ser2netProcess();
  Ser2netProcess(const Ser2netProcess&) = delete;
  Ser2netProcess& operator=(const Ser2netProcess&) = delete;

  // True when ser2net is installed where the tests look for it.
  static bool Installed();

  bool started() const { return pid_ > 0; }
  int port() const { return port_; }
  // The name that TOLVANE_COM1/2 takes: rfc2217://127.0.0.1:PORT or tcp://127.0.0.1:PORT.
  std::string Url() const;
  // Ends it (SIGTERM; killed when it does not end in time); every connection drops.
  void Stop();
  // Starts it again on the same port; true when it listens.
  bool Start();

 private:
  std::string config_;
  std::string pid_file_;
  Mode mode_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace support
