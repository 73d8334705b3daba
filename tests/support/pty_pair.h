// A pseudo-terminal pair: the master for the test, the slave's path for the program under test,
// and a slave descriptor of the test's own so that the pair outlives the program's opens and
// closes and the slave's modes stay readable.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

class PtyPair {
 public:
  // With `nonblocking`, reads and writes on both descriptors never wait.
  explicit PtyPair(bool nonblocking = false);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

  // The master goes away: every slave sees a hang-up.
  void CloseMaster();
  void CloseSlave();

  // The window size every opener of the slave sees.
  void SetSize(int rows, int cols) const;
  // The slave's modes now.
  termios Modes() const;
  // True once the program has put the line into raw mode (no canonical input, no echo).
  bool Raw() const;
  // Bytes written to the master that the program has not read from the slave yet.
  size_t Unread() const;

  // Writes all of `bytes` to the master, as the far end of the line or the typing user.
  bool WriteMaster(std::string_view bytes) const;
  // Reads `n` bytes from the master (what the program wrote), waiting up to `timeout_ms` for
  // them; fewer when they do not come.
  std::string ReadMaster(size_t n, int timeout_ms = 5000) const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace support
