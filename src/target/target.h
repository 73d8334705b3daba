// Bringing the board up: the bootstrap handshake with the loader images, and the monitor start.
#pragma once

namespace target {

// Sends one loader image from the current directory to the board, unchanged; false when it was
// not sent (the window says why).
bool SendLoaderImage(const char* name);
// Why the last bootstrap did not send a loader image whole ("tinyld.bin: cannot open it"), or
// null when every image it came to went out whole.
const char* LastImageFailure();
// Bootstrap into the minimal monitor; true when the board identified itself.
bool BootOnly();
// Bootstrap, download of the resident monitor and its start.
void BootAndMon();

// The verdict of the last BootAndMon, recorded for a caller that runs it without a person at the
// keyboard (a scripted run).
enum class MonitorVerdict { kNotRun, kBootFailed, kNoPrompt, kStarted };
MonitorVerdict LastMonitorVerdict();

}  // namespace target
