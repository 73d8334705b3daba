// The monitor start: bootstrap, download of the resident monitor, start command and prompt scan.
#include "pc/pc.h"
#include "serial/serial.h"
#include "target/target.h"
#include "transfer/transfer.h"

namespace target {
namespace {

constexpr char kMonitorFile[] = "wardengx.hex";
constexpr char kSendingMonitor[] = "\n\rsending monitor program \"Wardenflow\" . . .\n\r";
constexpr char kVerdictGood[] = "\r\nSuccessful Bootstrap\r\n";
constexpr char kVerdictBad[] = "\r\nError - Unsuccessful Bootstrap...\r\n";
constexpr char kEnds[] =
    "\n\r\n\r========== Bootstrap and Download Monitor ends ====================\n\r";

}  // namespace

MonitorResult BootAndMon(transfer::Transfers& transfers) {
  serial::Link& link = transfers.Link();
  MonitorResult result;
  result.boot = BootOnly(link);
  if (!result.boot.booted) return result;
  pc::CPuts(kSendingMonitor);
  pc::Delay(250);
  // The cursor goes back to where the download began; a line saying it was stopped stays in view
  // above the verdict.
  text::FileName monitor_file;
  monitor_file.SetGiven(kMonitorFile);
  result.download =
      transfer::Download(transfers, &monitor_file, transfer::kMonitorImageRecordMarker);
  if (result.download.Stopped()) pc::CPuts("\n");
  pc::Delay(250);
  link.ComPutByte('G');
  link.ComPutByte(0xC0);
  link.ComPutByte(0x00);
  pc::Delay(10);
  link.ComPutLine("\n");
  pc::Delay(250);

  bool prompt_seen = false;
  while (link.ComDataReady()) {
    if (link.ComGetByte() == '>') prompt_seen = true;
    pc::Delay(2);
  }
  pc::CPuts(prompt_seen ? kVerdictGood : kVerdictBad);
  result.verdict = prompt_seen ? MonitorVerdict::kStarted : MonitorVerdict::kNoPrompt;
  pc::CPuts(kEnds);
  if (prompt_seen) link.ComPutLine("\r\n");
  return result;
}

}  // namespace target
