// The controlling terminal on Linux: raw mode on the alternate screen, the keyboard protocol query,
// key input through the decoder, frame output, and putting the terminal back as it was.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "pc/type_ahead.h"
#include "terminal/key_decoder.h"
#include "terminal/term_colours.h"

namespace platform {

class LinuxTty {
 public:
  // How long the start-up query waits for the terminal's answers.
  static constexpr int kQueryTimeoutMs = 300;
  // How long the end waits at least for the terminal to answer the query sent behind the popped
  // keyboard flags, reading and dropping what comes before the answer; a terminal that took
  // longer to answer at the start (a slow link) is given kSettleRounds times that, up to
  // kSettleInputMaxMs, so that its answer is not left for the shell either.
  static constexpr int kSettleInputMs = 100;
  static constexpr int kSettleRounds = 3;
  static constexpr int kSettleInputMaxMs = 1000;

  explicit LinuxTty(std::string path) : path_(std::move(path)) {}
  ~LinuxTty();
  LinuxTty(const LinuxTty&) = delete;
  LinuxTty& operator=(const LinuxTty&) = delete;

  // Opens the terminal, saves its modes, switches to raw mode and the alternate screen, and asks
  // for the kitty keyboard protocol (pushing its flags when the terminal answers). The signal
  // handlers must be installed first, so that a fatal signal finds the restore data.
  bool Open(char* error, size_t error_size);
  // Leaves the program's screen and puts the saved modes back; only the first call does anything.
  // With the kitty protocol it then reads and drops what the terminal still sends until it has
  // answered a query sent behind the pop (see kSettleInputMs).
  void Restore();
  // After the process was stopped and continued: raw mode and the alternate screen again.
  void Resume();

  bool active() const { return active_; }
  int fd() const { return fd_; }
  // The terminal hung up or failed: input and output are over.
  bool gone() const { return gone_; }
  bool linux_console() const { return linux_console_; }
  bool kitty() const { return kitty_; }
  // The colours the terminal shows, from TERM, COLORTERM and NO_COLOR as they were at Open.
  const terminal::TermColours& colours() const { return colours_; }
  // How the terminal paints blanks (erases in the current background colour, repeats), as TERM
  // says and, for tmux, TMUX and STY.
  const terminal::TermFills& fills() const { return fills_; }

  // Reads whatever the terminal has sent, without waiting, through the decoder into the keys
  // typed ahead; true when there was something.
  bool Pump();
  // The last Pump left input unread because the keys typed ahead filled up: a sequence that was
  // cut there must not be settled by its timeout, its rest has only not been read yet.
  bool held_back() const { return held_back_; }
  // The decoder's timeouts settled at `now_ms` (a lone Esc becomes a key).
  void Tick(uint64_t now_ms);
  // The keys typed ahead, oldest first.
  bool HasKey() const { return !ahead_.Empty(); }
  uint16_t PopKey() { return ahead_.Pop(); }
  bool WithdrawKey(uint16_t key) { return ahead_.Withdraw(key); }
  // Drops the keys typed ahead and those the decoder has settled; with `pending`, also what it
  // is still deciding (a lone Esc, a sequence that has begun).
  void ClearKeys(bool pending) {
    if (pending) {
      decoder_.FlushKeys();
    } else {
      decoder_.ClearKeys();
    }
    ahead_.Clear();
  }
  // The decoder, for what it knows besides keys (Alt state, deadlines, the start-up replies).
  terminal::KeyDecoder& keys() { return decoder_; }
  // The Linux console's Alt state (true/false), or -1 where the console cannot say.
  int ConsoleAlt() const;

  // The terminal's size now (25 x 80 when it does not say).
  void Size(int* rows, int* cols) const;

  // Hands `data` to the terminal without waiting: what it cannot take now stays behind, in order,
  // and goes out with FlushOutput. Nothing is written once the terminal is gone.
  void Send(const char* data, size_t n);
  // Writes as much of what stays behind as the terminal takes now; true when nothing is left.
  bool FlushOutput();
  // Output the terminal has not taken yet (a terminal that stopped reading).
  bool OutputPending() const { return !out_.empty(); }

 private:
  void Query();
  void TakeKittyReply();
  // Reads the terminal until it has answered the device-attributes query just sent, or until
  // `timeout_ms` passed; the keys typed meanwhile wait in the decoder's queue unless `drop_keys`.
  // True when the answer came.
  bool AwaitAttributes(int timeout_ms, bool drop_keys);
  void PublishRestore();
  // Feeds input to the decoder in pieces its queue surely takes, moving the keys on after each.
  void Decode(const uint8_t* data, size_t n);
  void TakeDecodedKeys();
  // Writes all of `data`, waiting while the terminal cannot take more, for `patience_ms` in all at
  // most. False when the terminal is gone or the time ran out.
  bool Write(const char* data, size_t n, int patience_ms);

  std::string path_;
  int fd_ = -1;
  bool active_ = false;
  bool gone_ = false;
  bool held_back_ = false;
  bool linux_console_ = false;
  bool kitty_ = false;
  int answer_ms_ = -1;  // how long the start-up query waited for its answer; -1: it did not come
  terminal::TermColours colours_;
  terminal::TermFills fills_;
  termios saved_{};
  termios raw_{};
  terminal::KeyDecoder decoder_;
  pc::TypeAhead ahead_;
  std::string out_;  // output the terminal has not taken yet
};

}  // namespace platform
