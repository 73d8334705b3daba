// Bringing the board up: the bootstrap handshake with the loader images, and the monitor start.
#pragma once

#include <cstddef>

#include "serial/serial.h"
#include "transfer/transfer.h"

namespace target {

// What a bootstrap came to, handed back to whoever started it: the key table lets it be (the
// window has said it all), a scripted run reports it.
struct BootResult {
  // The board identified itself and the loader images were sent with the line still there.
  bool booted = false;
  // The first loader image that did not go out whole, and why ("tinyld.bin not sent (cannot open
  // it: ...)"); empty when every image the bootstrap came to went out whole.
  char image_failure[128] = {};
};

// Sends one loader image from the current directory to the board, unchanged; false when it was
// not sent (the window says why, and `boot` keeps it unless an earlier image failed already).
bool SendLoaderImage(serial::Link& link, const char* name, BootResult& boot);
// Bootstrap into the minimal monitor.
BootResult BootOnly(serial::Link& link);

// How the monitor start ended.
enum class MonitorVerdict { kBootFailed, kNoPrompt, kStarted };
struct MonitorResult {
  BootResult boot;
  // The resident monitor's download; left as it is (kDone, nothing sent) when the boot failed.
  transfer::TransferResult download;
  MonitorVerdict verdict = MonitorVerdict::kBootFailed;
};
// Bootstrap, download of the resident monitor and its start.
MonitorResult BootAndMon(transfer::Transfers& transfers);

}  // namespace target
