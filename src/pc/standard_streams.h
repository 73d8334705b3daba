// The machine's standard streams piece: standard input, output and error, and the program's end.
//
//   StdinIsTerminal   true when standard input is the terminal (line input edited on the console)
//   ReadStdin         the redirected input bytes (0 at the end)
//   StdoutIsTerminal  true when standard output is the terminal (written on the console)
//   WriteStdout       the redirected output bytes
//   WriteStderr       bytes for standard error
//   StderrIsTerminal  true when standard error is a terminal (a line there can be written over)
//   WriteStderrOverLine  a line written over the one standard error's terminal shows
//   StdoutFailure     why standard output stopped taking bytes, or null while it takes them
//   Exit              ends the program with a status
#pragma once

#include <cstddef>
#include <string>

namespace pc {

class StandardStreams {
 public:
  virtual ~StandardStreams() = default;

  // By default the streams are not the terminal (a redirection), as StderrIsTerminal.
  virtual bool StdinIsTerminal() { return false; }
  // By default there is nothing to read: the input has ended.
  virtual size_t ReadStdin(char* /*buffer*/, size_t /*size*/) { return 0; }
  virtual bool StdoutIsTerminal() { return false; }
  // "\n" is the line end.
  virtual void WriteStdout(const char* text, size_t n) = 0;
  virtual void WriteStderr(const char* text, size_t n) = 0;
  virtual bool StderrIsTerminal() { return false; }
  // `text` from the start of the line the terminal shows, the rest of what was there cleared
  // (the xterm and Linux console way: carriage return, then erase to the line's end).
  virtual void WriteStderrOverLine(const char* text, size_t n) {
    std::string line = "\r";
    line.append(text, n);
    line += "\x1b[K";
    WriteStderr(line.data(), line.size());
  }
  // Once a write to standard output has failed (closed, full, a broken pipe): why, and the rest
  // of what is written there is dropped. Null while every byte went out.
  virtual const char* StdoutFailure() { return nullptr; }
  // Ends the program with `status`; the caller has put the serial line and the display back.
  [[noreturn]] virtual void Exit(int status) = 0;
};

}  // namespace pc
