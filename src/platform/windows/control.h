// Process-wide control events for the Windows machine: Ctrl+C, Ctrl+Break and the console window
// closing (or a logoff or shutdown) are noted and wake the waiting program, which ends the orderly
// way; a crash puts the console back before the process dies.
#pragma once

#include <windows.h>

#include <csignal>
#include <cstddef>

namespace platform {

// The signal numbers the program's end reports for the requests, as on Linux: Ctrl+C and
// Ctrl+Break are an interrupt, a closed window, a logoff or a shutdown a request to end.
inline constexpr int kInterruptRequest = SIGINT;
inline constexpr int kEndRequest = SIGTERM;

// Installs the control handler and the crash filter. False with a reason when the event that wakes
// the waits cannot be made.
bool InstallControlHandler(char* error, size_t error_size);
void RemoveControlHandler();

// A manual-reset event, signalled once a request to end arrived (null when not installed); it stays
// signalled, and every wait of the program's thread lists it.
HANDLE ControlEvent();
// The first request that arrived (kInterruptRequest, kEndRequest), or 0.
int PendingRequest();

// While the program's screen is up, Ctrl+C is a key (the byte 0x03 for the board), as it is on
// the PC; a console that still hands it over as a control event (wine does) has it counted here.
void SetCtrlCIsKey(bool is_key);
// The Ctrl+C keys counted since the last call. Also lets ControlEvent go back to unsignalled
// when no request to end is pending, so that it wakes the waits again at the next event.
int TakeCtrlCKeys();

// What the handler and the crash filter do themselves when the program's thread has not ended
// in time after a request (it may be held in a call that does not wait on ControlEvent): put the
// console back. Set by the console's owner, cleared when it restored normally.
using EmergencyRestore = void (*)();
void SetEmergencyRestore(EmergencyRestore restore);
// Called by the program's thread just before the process ends: the handler waiting for it may
// return (a closed window is held open until then, within the system's few seconds).
void NoteEnded();

}  // namespace platform
