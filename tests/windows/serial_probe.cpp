// The Windows serial piece on a real COM port, one step at a time, for serial_wine_test.py at the
// port's far end: bytes both ways in order, a modem line the device has not, the device pulled
// and put back. Each step prints one line; a failed step prints why and ends with status 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "line/port_names.h"
#include "platform/windows/clock.h"
#include "platform/windows/serial.h"

namespace {

constexpr uint64_t kStepNs = 20'000'000'000ull;

std::mutex received_mutex;
std::vector<uint8_t> received;

void Received(const uint8_t* bytes, size_t count) {
  const std::lock_guard<std::mutex> lock(received_mutex);
  received.insert(received.end(), bytes, bytes + count);
}

size_t ReceivedCount() {
  const std::lock_guard<std::mutex> lock(received_mutex);
  return received.size();
}

[[noreturn]] void Fail(const char* what) {
  std::printf("failed: %s\n", what);
  std::fflush(stdout);
  std::exit(1);
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// The byte at `i` of the stream each side sends: not a run of one value, so that a byte lost,
// doubled or moved shows.
uint8_t Pattern(size_t i, unsigned salt) {
  return static_cast<uint8_t>((i * 7 + salt + i / 256) & 0xFF);
}

// Waits, as the machine does, on the reader's wake-up until `count` bytes have come.
void AwaitReceived(platform::WindowsSerial& serial, size_t count) {
  const uint64_t deadline = platform::MonotonicNs() + kStepNs;
  const HANDLE events[2] = {serial.wake_event(), serial.lost_event()};
  while (ReceivedCount() < count) {
    const int woken = platform::WaitUntilNs(deadline, events, 2);
    if (woken < 0) Fail("timed out waiting for received bytes");
    if (woken == 1) Fail(serial.Lost());
    serial.DrainWake();
  }
}

void Send(platform::WindowsSerial& serial, const std::vector<uint8_t>& bytes) {
  const uint64_t deadline = platform::MonotonicNs() + kStepNs;
  for (uint8_t next : bytes) {
    for (;;) {
      const platform::WindowsSerial::PutResult put = serial.TryPut(next);
      if (put == platform::WindowsSerial::PutResult::kSent) break;
      if (put == platform::WindowsSerial::PutResult::kDropped) Fail("a byte was dropped");
      const HANDLE room = serial.put_event();
      if (platform::WaitUntilNs(deadline, &room, 1) < 0) Fail("timed out waiting for room to send");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: serial_probe PORT LINE-PARAM-HEX BYTES\n");
    return 2;
  }
  const uint8_t line_param = static_cast<uint8_t>(std::strtoul(argv[2], nullptr, 16));
  const size_t size = std::strtoul(argv[3], nullptr, 10);
  line::PortNames ports;
  ports[0] = line::NamePort(argv[1]);
  platform::WindowsSerial serial;
  serial.SetPorts(ports);
  char error[320];
  if (!serial.Open(pc::kPort1, pc::ProgramLine(line_param), Received, error, sizeof error)) {
    Fail(error);
  }
  // Every far end here sets the line as asked: a notice means the set-up went wrong.
  if (const std::string notice = serial.TakeNotice(); !notice.empty()) Fail(notice.c_str());
  Say("open");

  // The far end's stream, then ours back, each checked there and here byte by byte.
  AwaitReceived(serial, size);
  {
    const std::lock_guard<std::mutex> lock(received_mutex);
    for (size_t i = 0; i < size; ++i) {
      if (received[i] != Pattern(i, 3)) {
        std::printf("failed: byte %zu is %02X, not %02X\n", i, received[i], Pattern(i, 3));
        return 1;
      }
    }
    received.clear();
  }
  std::vector<uint8_t> stream(size);
  for (size_t i = 0; i < size; ++i) stream[i] = Pattern(i, 5);
  Send(serial, stream);
  Say("sent");

  // A pseudo-terminal or a raw TCP port has no modem lines: refused with a reason, the line
  // still works. An rfc2217:// port switches them, and back.
  if (serial.SetLine(pc::ModemLine::kDtr, true, error, sizeof error)) {
    if (!serial.SetLine(pc::ModemLine::kDtr, false, error, sizeof error)) Fail(error);
    std::snprintf(error, sizeof error, "switched");
  }
  if (serial.Lost() != nullptr) Fail("a refused DTR counted as a loss");
  std::printf("dtr: %s\n", error);
  std::fflush(stdout);

  // The far end goes away: the loss is reported on its event, and the device is let go of and
  // looked for under its name until it is back.
  Say("pull");
  const HANDLE lost = serial.lost_event();
  if (platform::WaitUntilNs(platform::MonotonicNs() + kStepNs, &lost, 1) < 0)
    Fail("no loss reported");
  std::printf("lost: %s\n", serial.Lost());
  std::fflush(stdout);
  if (serial.TryPut(0x55) != platform::WindowsSerial::PutResult::kDropped)
    Fail("put on a lost line");
  const uint64_t give_up = platform::MonotonicNs() + kStepNs;
  while (serial.LookForLost(platform::MonotonicMs()) != platform::WindowsSerial::Reopen::kBack) {
    if (platform::MonotonicNs() >= give_up) Fail("the device did not come back");
    platform::SleepUntilNs(serial.NextReopenMs() * 1'000'000ull);
  }
  if (serial.Lost() != nullptr) Fail("still lost after coming back");
  Say("back");

  // The same settings again: three bytes come, each goes back one higher.
  AwaitReceived(serial, 3);
  std::vector<uint8_t> answer;
  {
    const std::lock_guard<std::mutex> lock(received_mutex);
    for (uint8_t got : received) answer.push_back(static_cast<uint8_t>(got + 1));
  }
  Send(serial, answer);
  serial.Close();
  if (serial.IsOpen()) Fail("still open after Close");
  Say("closed");
  return 0;
}
