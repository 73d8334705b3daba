// The bootstrap: jumper table, handshake with the on-chip loader, and the two loader images.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pc/files.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "target/target.h"

namespace target {
namespace {

// Brings the board from reset to its minimal monitor over the serial link. BootOnly shows the
// jumper table, waits for a key, sends a zero byte and looks for the identification byte in the
// answer. Only then does it pass the two loader images to SendLoaderImage, which checks each file
// completely before its first byte goes out. The BootResult travels through both: it keeps the
// first image failure and, at the end, whether the line survived.
constexpr size_t kImageMax = 2048;
constexpr char kLogName[] = "btl.log";
constexpr uint8_t kIdentification = 0xC5;
// How long the loader has to answer the zero byte on a local line; a port served over the network
// adds its round trip.
constexpr unsigned kHandshakeWaitMs = 100;

constexpr char kBanner[] =
    "\n\r========== Bootstrap ==================================================\n\r";
constexpr char kVerify[] = "\r\nPlease Verify Jumper Settings\r\n\r\n";
constexpr const char* kJumperTable[] = {
    "    Task       Label   Setting (+ : present    - : absent)     \r\n",
    "------------- -------- --------------------------------------  \r\n",
    "RAM Decode     RAMMAP   CS0#                                   \r\n",
    "ROM Decode     ROMMAP   CS1#                                   \r\n",
    "Reset Options  RSTOPT   15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 0  \r\n",
    "                         -  -  -  -  +  + + + - + - + - - - -  \r\n",
};
constexpr char kPressReset[] =
    "\n\rPress Reset On the Board...  Then Press Any Key to Continue...\n\r";
constexpr char kInitiating[] = "\n\rInitiating Handshake... ";
constexpr char kFailed1[] = "\n\rHandshake Failed...\r\n";
constexpr char kFailed2[] = "Press Reset On the Board and Check the Jumpers . . .\n\r";
constexpr char kAborted[] =
    "\n\r========== Bootstrap aborted ========================================\n\r";
constexpr char kSuccess[] = "Successful Handshake...\r\n";
constexpr char kSending[] = "\n\rSending the minimum monitor \"Pebblerun\" . . .\n\r";
constexpr char kEnds[] =
    "\n\r\n\r========== Bootstrap ends =========================================\n\r";

// Keeps the first image that was not sent, and why.
bool NotSent(const char* name, const char* why, BootResult& boot) {
  // A later failure does not replace the first, and text that does not fit is cut. The result is
  // false in both cases, so callers can return this call directly.
  if (boot.image_failure[0] == '\0') {
    std::snprintf(boot.image_failure, sizeof boot.image_failure, "%s not sent (%s)", name, why);
  }
  return false;
}

}  // namespace

bool SendLoaderImage(serial::Link& link, const char* name, BootResult& boot) {
  pc::BinaryFile image;
  if (!image.Open(name)) {
    const int error = errno;
    pc::CPrintf("cannot open %s\r\n", name);
    char why[80];
    std::snprintf(why, sizeof why, "cannot open it: %s", std::strerror(error));
    return NotSent(name, why, boot);
  }
  if (!pc::CreateEmptyFile(kLogName)) {
    pc::CPuts("Error - Cannot open Log File\n");
    return NotSent(name, "the log file btl.log cannot be created", boot);
  }
  const long length = image.Length();
  if (length > static_cast<long>(kImageMax)) {
    // Only part of a loader would reach the board and leave it hanging: nothing is sent.
    pc::CPrintf("%s is too long: %ld bytes, at most %d - not sent\r\n", name, length,
                static_cast<int>(kImageMax));
    char why[64];
    std::snprintf(why, sizeof why, "%ld bytes, at most %d", length, static_cast<int>(kImageMax));
    return NotSent(name, why, boot);
  }
  std::array<uint8_t, kImageMax> buffer;
  size_t count = 0;
  if (length > 0 && image.SeekStart())
    count = image.Read(buffer.data(), static_cast<size_t>(length));
  if (length < 0 || count != static_cast<size_t>(length)) {
    pc::StdoutPrintf("error : %d of %d bytes read\n", static_cast<int>(length),
                     static_cast<int>(count));
    return NotSent(name, "cannot be read whole", boot);
  }
  for (size_t i = 0; i < count; ++i) link.ComPutByte(buffer[i]);
  return true;
}

BootResult BootOnly(serial::Link& link) {
  BootResult result;
  link.EchoReceived();
  pc::CPuts(kBanner);
  pc::CPuts(kVerify);
  for (const char* row : kJumperTable) pc::CPuts(row);
  pc::CPuts(kPressReset);
  screen::WaitKey();
  pc::CPuts(kInitiating);
  link.ComPutByte(0x00);
  pc::Delay(kHandshakeWaitMs + pc::SerialRoundTripMs());

  bool identified = false;
  while (link.ComDataReady()) {
    const uint8_t byte = link.ComGetByte();
    if (byte == kIdentification) identified = true;
    pc::CPrintf("[0x%02X]\n\r", byte);
  }
  if (!identified) {
    pc::CPuts(kFailed1);
    pc::CPuts(kFailed2);
    pc::CPuts(kAborted);
    return result;
  }
  pc::CPuts(kSuccess);
  pc::CPuts(kSending);
  SendLoaderImage(link, "tinyld.bin", result);
  pc::Delay(100);
  SendLoaderImage(link, "pebblegx.bin", result);
  pc::Delay(10);
  link.ComPutByte(0x0A);
  pc::Delay(500);
  pc::CPuts("\n");
  link.EchoReceived();
  // A device lost on the way (the loss is shown above) leaves the board half loaded.
  if (pc::SerialLost() != nullptr) {
    pc::CPuts(kAborted);
    return result;
  }
  pc::CPuts(kEnds);
  link.ComPutLine("\r\n");
  result.booted = true;
  return result;
}

}  // namespace target
