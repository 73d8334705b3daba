// Bringing the board up: the bootstrap handshake with the loader images, and the monitor start.
#pragma once

namespace target {

// Sends one loader image from the current directory to the board, unchanged.
void SendLoaderImage(const char* name);
// Bootstrap into the minimal monitor; true when the board identified itself.
bool BootOnly();
// Bootstrap, download of the resident monitor and its start.
void BootAndMon();

// The verdict of the last BootAndMon, recorded for a caller that runs it without a person at the
// keyboard (a scripted run).
enum class MonitorVerdict { kNotRun, kBootFailed, kNoPrompt, kStarted };
MonitorVerdict LastMonitorVerdict();

}  // namespace target
