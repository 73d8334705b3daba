// A machine without a screen for scripted runs: another machine's clock, serial device and shell,
// no display, keys and typed lines supplied by the run, and the bytes received kept for it to look
// at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "pc/pc.h"

namespace run {

// The clock, the serial device and the shell are those of `base`; standard output and error both
// go to the base's standard error (the start-up report and the commands' messages outside the
// window), and the run writes the transcript to the base's standard output itself. Every key wait
// is answered at once with Esc: any key will do for the bootstrap, and Esc ends the dialogues that
// ask for it (a name not found, a missed acknowledgement). Standard input gives the lines the run
// typed, and then its end. While it lives it taps the receive path for its copy of what arrives;
// one headless machine at a time.
class HeadlessMachine : public pc::Machine,
                        public pc::Keyboard,
                        public pc::Display,
                        public pc::StandardStreams {
 public:
  static constexpr uint16_t kAnswerKey = 0x011B;  // Esc
  static constexpr int kRows = 50;

  explicit HeadlessMachine(pc::Machine& base, bool stderr_is_terminal);
  ~HeadlessMachine() override;
  HeadlessMachine(const HeadlessMachine&) = delete;
  HeadlessMachine& operator=(const HeadlessMachine&) = delete;

  // A line typed at the next prompt (its line end added).
  void TypeLine(std::string_view line);
  // Bytes received so far, counted from the machine's making (a run opens its port once, after
  // it); the text received from `from` on.
  uint64_t ReceivedCount();
  bool ReceivedContains(uint64_t from, std::string_view text);
  // Forgets what was received before `from`, which is no longer looked at.
  void ForgetReceivedBefore(uint64_t from);
  bool StderrIsTerminal() override { return stderr_is_terminal_; }
  // The transcript's text for standard output, and why it stopped going out there (null while
  // all of it went out).
  void WriteTranscript(const char* text, size_t n) { base_.streams->WriteStdout(text, n); }
  const char* TranscriptFailure() { return base_.streams->StdoutFailure(); }

  bool KeyPressed() override { return false; }
  uint16_t ReadKey() override { return kAnswerKey; }
  int TallRows() override { return kRows; }
  size_t ReadStdin(char* buffer, size_t size) override;
  void WriteStdout(const char* text, size_t n) override { base_.streams->WriteStderr(text, n); }
  void WriteStderr(const char* text, size_t n) override { base_.streams->WriteStderr(text, n); }
  void WriteStderrOverLine(const char* text, size_t n) override {
    base_.streams->WriteStderrOverLine(text, n);
  }
  [[noreturn]] void Exit(int status) override;

 private:
  // What the receive path hands on (another thread on Linux): kept for the run.
  void Received(const uint8_t* bytes, size_t count);

  pc::Machine& base_;
  bool stderr_is_terminal_;
  std::string typed_;
  size_t typed_pos_ = 0;
  // Written by the receive path, read by the run.
  std::mutex received_mutex_;
  std::string received_;
  uint64_t received_base_ = 0;  // bytes forgotten before received_
};

}  // namespace run
