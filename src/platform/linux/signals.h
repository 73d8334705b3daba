// Process-wide signal handling for the Linux machine: requests to end from outside, resizes and
// continues are noted and wake the waiting program; a fatal signal puts the terminal and the serial
// line back before the process dies.
#pragma once

#include <termios.h>

#include <cstddef>

namespace platform {

// Installs the handlers (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGWINCH, SIGCONT, the fatal signals;
// SIGPIPE ignored) and the wake pipe. False with a reason in `error` when the pipe cannot be made.
bool InstallSignalHandlers(char* error, size_t error_size);
// Puts the previous handlers back, closes the wake pipe and forgets every pending note.
void RemoveSignalHandlers();

// Readable whenever a handled signal arrived since the last DrainSignalWake (-1 when not
// installed).
int SignalWakeFd();
// Empties the wake pipe. The notes below stay set: a waiter drains first, then checks the notes,
// then blocks, so that a signal in between still wakes it.
void DrainSignalWake();

// The first SIGTERM, SIGHUP, SIGINT or SIGQUIT that arrived, or 0.
int PendingTerminateSignal();
// Called when the program starts ending because of that signal: from then on a second one ends
// the process at once (after putting the terminal back), in case the orderly way hangs.
void MarkTerminating();
// Ends the process by `sig` with its default action (SIGQUIT: a core dump), from anywhere, a
// handler included; returns only when that action does not end it.
void EndAsSignal(int sig);
// True once after each SIGWINCH / SIGCONT.
bool TakeResize();
bool TakeContinue();

// What the fatal-signal handler puts back: the terminal's saved modes and the bytes that leave the
// program's screen, and the serial device's saved modes. Cleared when the owner restores normally.
void SetDisplayRestore(int tty_fd, const termios& saved, const char* bytes, size_t n);
void ClearDisplayRestore();
void SetSerialRestore(int serial_fd, const termios& saved);
void ClearSerialRestore();

}  // namespace platform
