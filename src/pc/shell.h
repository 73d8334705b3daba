// The machine's shell piece: runs a command line of the system for a scripted run.
//
//   RunCommand  runs one command line to its end, its output on standard error
#pragma once

#include <cstddef>

namespace pc {

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs `command` through the system's shell while the program keeps the serial port, and
  // returns when it has ended; its standard output and error go to the program's standard error,
  // its standard input is empty. Meanwhile `received` (when given) is called on the program's
  // thread after bytes came from the board, so that they are taken as they come. True when it
  // ended with status 0; otherwise false with a one-line reason in `failure` (it could not be
  // started, its exit status, the signal that ended it).
  virtual bool RunCommand(const char* command, void (*received)(), char* failure,
                          size_t failure_size) = 0;
};

}  // namespace pc
