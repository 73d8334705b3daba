// The wine prefix the Windows end-to-end tests and the benchmarks run tolvane.exe in: made once in
// the build directory, its COM ports mapped once to fixed links, one persistent wineserver a run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wine {

// How long making a fresh prefix may take (wine's first start fills 700 MB): 8-14 s measured.
inline constexpr int kPrefixPatienceMs = 180000;
// How long one wine command (reg, wineserver -k) may take.
inline constexpr int kCommandPatienceMs = 60000;

// The registry's COM ports name fixed links in the prefix, not devices: wine reads the mapping
// once, when its services start with the wineserver, so a mapping changed while the server runs
// is not seen until a restart (a second or more). A test points the link at its simulator's
// pseudo-terminal instead (gantrybox-sim --link), which wine follows at each open. COM2 names a
// link too, so that wine never hands the machine's own /dev/ttyS* to a program that opens it.
class Prefix {
 public:
  // `directory` is the prefix (WINEPREFIX), `wine` and `wineserver` the programs.
  Prefix(std::string directory, std::string wine, std::string wineserver);

  const std::string& Directory() const { return directory_; }
  // The link COM1 (COM2) opens.
  std::string ComLink(int port) const;
  // What a wine process needs in its environment: this prefix, no debug output, and the
  // program's own port variables empty so that it opens COM1 and COM2 by their names.
  std::vector<std::pair<std::string, std::string>> Environment() const;

  // Makes the prefix and its port mapping when they are not there yet; waits for another
  // process making it at the same time. False (with the reason in `error`) when it failed.
  bool Ensure(std::string& error);
  // Starts the persistent wineserver of the prefix, detached: a session of its own, no terminal,
  // its error output to ServerLog(). Nothing happens when one runs already.
  bool StartServer(std::string& error);
  // Ends whatever wineserver the prefix has (one a wine program started from a terminal, one
  // left by a run stopped halfway), empties the server's log and starts the persistent one.
  bool RestartServer(std::string& error);
  // Stops the wineserver and every wine process of the prefix, and waits for them to end.
  void StopServer();

  // Runs `wine args...` in the prefix with its output going to the prefix's log; the exit
  // status, or -1 when it did not end within `timeout_ms` (it is then killed).
  int Run(const std::vector<std::string>& args, int timeout_ms = kCommandPatienceMs) const;

  // Where the wineserver writes: a server that a wine program starts by itself keeps the
  // program's terminal as its error output, and takes the first terminal it opens (the serial
  // line's pseudo-terminal) as its controlling one; when that line hangs up (an unplug) the
  // server gets SIGHUP and writes its whole object table, some 10,000 lines, over the screen.
  // Started first, detached, it writes them here.
  std::string ServerLog() const { return directory_ + "-server.log"; }

 private:
  int RunProgram(const std::string& program, const std::vector<std::string>& args, int timeout_ms,
                 const std::string& log) const;
  std::string LogPath() const { return directory_ + ".log"; }

  std::string directory_;
  std::string wine_;
  std::string wineserver_;
};

}  // namespace wine
