// The Linux serial device on pseudo-terminals: line set-up, the lock, open errors, the receive
// path, a device that goes away, and pauses.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "line/port_names.h"
#include "linux/termios_check.h"
#include "platform/linux/clock.h"
#include "platform/linux/machine.h"
#include "platform/linux/serial.h"
#include "support/cpu_time.h"
#include "support/files.h"
#include "support/pty_pair.h"
#include "support/waiting.h"

namespace platform {
namespace {

using support::Eventually;

// A pseudo-terminal standing in for the serial device. The test keeps a slave descriptor of its
// own, so the pair stays usable (and its modes readable) while the program opens and closes it.
using Pty = support::PtyPair;

// The program's port names with `path` as the one of `port` (the other names nothing).
line::PortNames PortsWith(pc::PortIndex port, const std::string& path) {
  line::PortNames ports;
  ports[static_cast<size_t>(port.index())] = line::NamePort(path);
  return ports;
}

// The line the program opens with its default settings, and with /b=4800.
constexpr pc::LineSettings kLine9600{.rate = 9600, .data_bits = 8, .stop_bits = 1};
constexpr pc::LineSettings kLine4800{.rate = 4800, .data_bits = 8, .stop_bits = 1};

void IgnoreByte(const uint8_t*, size_t) {}

// Fills the line's output queue (towards the master, which nobody reads) through the test's own
// descriptor of the slave, as a device that takes no more bytes.
void FillOutputQueue(const Pty& pty) {
  const int flags = fcntl(pty.slave(), F_GETFL);
  fcntl(pty.slave(), F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, 'f');
  while (write(pty.slave(), filler.data(), filler.size()) > 0) {
  }
  fcntl(pty.slave(), F_SETFL, flags);
}

// Modes a device might be left in by another program: cooked, 7E2, hardware flow control,
// hang-up on close, XON/XOFF, 19200 baud.
termios DirtyModes(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_iflag |= ICRNL | IXON | IXOFF | IXANY | ISTRIP | INPCK;
  t.c_oflag |= OPOST | ONLCR;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CLOCAL);
  t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
  t.c_cc[VMIN] = 4;
  t.c_cc[VTIME] = 7;
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  tcsetattr(fd, TCSANOW, &t);
  tcgetattr(fd, &t);
  return t;
}

// Every rate code gives raw 8N1 without flow control or hang-up on close, and closing puts the
// device's own modes back: the line the program opens for a line parameter byte.
TEST(LinuxSerialTest, OpenSetsRawEightNOneAtTheRateOfTheCode) {
  const speed_t kSpeeds[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
  for (int code = 0; code < 8; ++code) {
    SCOPED_TRACE("rate code " + std::to_string(code));
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = DirtyModes(pty.slave());
    const line::PortNames ports = PortsWith(pc::kPort2, pty.path());
    LinuxMachine machine;
    machine.SetSerialPorts(ports);
    char error[256] = "";
    // The low bits carry other line settings; only bits 7-5 choose the rate.
    const pc::LineSettings line = pc::ProgramLine(static_cast<uint8_t>(code << 5 | 0x1F));
    ASSERT_TRUE(machine.SerialOpen(pc::kPort2, line, IgnoreByte, error, sizeof error)) << error;

    termios t{};
    ASSERT_EQ(0, tcgetattr(pty.master(), &t));
    EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN));
    EXPECT_EQ(0u, t.c_oflag & OPOST);
    EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
    EXPECT_EQ(0u, t.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL));
    EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), t.c_cflag & (CLOCAL | CREAD));
    EXPECT_EQ(1, t.c_cc[VMIN]);
    EXPECT_EQ(0, t.c_cc[VTIME]);
    EXPECT_EQ(kSpeeds[code], cfgetospeed(&t));
    EXPECT_EQ(kSpeeds[code], cfgetispeed(&t));

    machine.SerialClose();
    termios after{};
    ASSERT_EQ(0, tcgetattr(pty.slave(), &after));
    ExpectSameModes(before, after);
  }
}

// The character format of the line settings reaches the device as it is: stop bits at the rate
// given, and a format the device does not keep is refused rather than used otherwise (a
// pseudo-terminal keeps only 8 data bits without parity). The program's own line is 8N1, above.
TEST(LinuxSerialTest, OpenSetsTheFormatOfTheLineSettings) {
  const struct {
    pc::LineSettings line;
    tcflag_t stop;
    speed_t speed;
    std::string refusal;  // after "cannot set up serial port 1 (PATH): "; empty when it opens
  } cases[] = {
      {{.rate = 1200, .data_bits = 8, .stop_bits = 2}, CSTOPB, B1200, ""},
      {{.rate = 115200, .data_bits = 8, .stop_bits = 1}, 0, B115200, ""},
      {{.rate = 9600, .data_bits = 7, .stop_bits = 2, .parity = pc::Parity::kEven},
       0,
       B0,
       "the device does not take this speed or byte size"},
      {{.rate = 9600, .data_bits = 8, .stop_bits = 1, .parity = pc::Parity::kOdd},
       0,
       B0,
       "the device does not take this parity or number of stop bits"},
      {{.rate = 12345, .data_bits = 8, .stop_bits = 1}, 0, B0, "the system has no such speed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.FormatName() + " at " + std::to_string(c.line.rate));
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const termios before = DirtyModes(pty.slave());
    LinuxMachine machine;
    machine.SetSerialPorts(PortsWith(pc::kPort1, pty.path()));
    char error[256] = "";
    const bool opened = machine.SerialOpen(pc::kPort1, c.line, IgnoreByte, error, sizeof error);
    if (!c.refusal.empty()) {
      EXPECT_FALSE(opened);
      EXPECT_EQ("cannot set up serial port 1 (" + pty.path() + "): " + c.refusal,
                std::string(error));
      termios after{};
      ASSERT_EQ(0, tcgetattr(pty.slave(), &after));
      ExpectSameModes(before, after);
      continue;
    }
    ASSERT_TRUE(opened) << error;
    termios t{};
    ASSERT_EQ(0, tcgetattr(pty.master(), &t));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
    EXPECT_EQ(c.stop, t.c_cflag & (PARENB | PARODD | CSTOPB));
    EXPECT_EQ(c.speed, cfgetospeed(&t));
    machine.SerialClose();
  }
}

// Raw output: every byte value leaves as it is, none added or translated.
TEST(LinuxSerialTest, SendsEveryByteValueUnchanged) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  DirtyModes(pty.slave());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  std::string sent;
  for (int b = 0; b < 256; ++b) {
    machine.SerialPutByte(static_cast<uint8_t>(b));
    sent.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(sent, pty.ReadMaster(sent.size()));
}

TEST(LinuxSerialTest, ASecondOpenerIsRefusedUntilTheFirstCloses) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  LinuxMachine first, second;
  first.SetSerialPorts(ports);
  second.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(first.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  int exclusive = 0;
  ASSERT_EQ(0, ioctl(pty.slave(), TIOCGEXCL, &exclusive));
  EXPECT_NE(0, exclusive);
  EXPECT_FALSE(second.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error));
  EXPECT_EQ("serial port 1 (" + pty.path() + ") is in use by another program", std::string(error));
  first.SerialClose();
  // The exclusive mode ends with the program's use: it would outlive it on a device kept open
  // elsewhere and refuse the next ordinary user (root, as in CI, is never refused by it).
  ASSERT_EQ(0, ioctl(pty.slave(), TIOCGEXCL, &exclusive));
  EXPECT_EQ(0, exclusive);
  EXPECT_TRUE(second.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
}

TEST(LinuxSerialTest, OpenErrorsSayWhy) {
  const support::TempDir temp("serial");
  const std::string dir = temp.Path();
  const std::string locked = dir + "/no-access";
  close(open(locked.c_str(), O_CREAT | O_WRONLY, 0000));

  struct Case {
    pc::PortIndex port;
    std::string device;
    std::string message;
  };
  std::vector<Case> cases = {
      {pc::kPort2, dir + "/missing",
       "cannot open serial port 2 (" + dir + "/missing): No such file or directory"},
      {pc::kPort1, "/dev/null", "serial port 1 (/dev/null) is not a serial device"},
  };
  // Root opens anything; the permission hint can only be seen by an ordinary user.
  if (geteuid() != 0) {
    cases.push_back({pc::kPort1, locked,
                     "cannot open serial port 1 (" + locked +
                         "): Permission denied (is your user in the dialout group?)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const line::PortNames ports = PortsWith(c.port, c.device);
    LinuxMachine machine;
    machine.SetSerialPorts(ports);
    char error[256] = "";
    EXPECT_FALSE(machine.SerialOpen(c.port, kLine9600, IgnoreByte, error, sizeof error));
    EXPECT_EQ(c.message, std::string(error));
    EXPECT_EQ(nullptr, machine.SerialLost());
    machine.SerialPutByte('x');  // dropped, no crash
    machine.SerialClose();
  }
}

TEST(LinuxSerialTest, CloseIsSafeWhenNeverOpenedOrClosedTwice) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  machine.SerialClose();
  machine.SerialPutByte('x');
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  machine.SerialClose();
  machine.SerialClose();
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
}

// The receiving side as the program has it: a ring with 16-bit atomic head and tail. Here the
// handler waits for room instead of counting an overflow, so that no byte may go missing.
namespace rx {
constexpr uint16_t kSize = 16384;
std::array<uint8_t, kSize> ring;
std::atomic<uint16_t> head{0}, tail{0};
std::mutex mutex;
std::condition_variable changed;

uint16_t Fill() {
  return static_cast<uint16_t>(head.load(std::memory_order_acquire) -
                               tail.load(std::memory_order_acquire));
}
void Reset() {
  head.store(0);
  tail.store(0);
}
void StoreOne(uint8_t byte) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [] { return Fill() < kSize; });
  }
  const uint16_t h = head.load(std::memory_order_relaxed);
  ring[h % kSize] = byte;
  head.store(static_cast<uint16_t>(h + 1), std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex);
  changed.notify_all();
}
void Handler(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) StoreOne(bytes[i]);
}
// Waits up to 5 s for a byte; -1 when none came.
int Take() {
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(5), [] { return Fill() != 0; })) return -1;
  }
  const uint16_t t = tail.load(std::memory_order_relaxed);
  const uint8_t byte = ring[t % kSize];
  tail.store(static_cast<uint16_t>(t + 1), std::memory_order_release);
  std::lock_guard<std::mutex> lock(mutex);
  changed.notify_all();
  return byte;
}
}  // namespace rx

uint8_t Pattern(size_t i) {
  return static_cast<uint8_t>(i * 131 + (i >> 9));
}

// More than 65,536 bytes, so that the 16-bit indices wrap; every byte arrives, in order. Bytes
// sent before the line was set up are stale and dropped.
TEST(LinuxSerialTest, ReceivesALongStreamInOrder) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  pty.WriteMaster("stale");
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  rx::Reset();
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, rx::Handler, error, sizeof error)) << error;

  constexpr size_t kTotal = 200000;
  std::thread writer([&pty] {
    std::vector<uint8_t> data(kTotal);
    for (size_t i = 0; i < kTotal; ++i) data[i] = Pattern(i);
    // Uneven chunks, so that the reader's reads cut the stream in many places.
    for (size_t at = 0, chunk = 1; at < kTotal; at += chunk, chunk = chunk * 7 % 5000 + 1) {
      pty.WriteMaster(std::string_view(reinterpret_cast<const char*>(data.data()) + at,
                                       std::min(chunk, kTotal - at)));
    }
  });
  size_t received = 0;
  size_t first_wrong = kTotal;
  for (; received < kTotal; ++received) {
    const int byte = rx::Take();
    if (byte < 0) break;
    if (first_wrong == kTotal && byte != Pattern(received)) first_wrong = received;
  }
  writer.join();
  EXPECT_EQ(kTotal, received);
  EXPECT_EQ(kTotal, first_wrong) << "first byte out of order at " << first_wrong;
  machine.SerialClose();
}

// The far end goes away: the loss is reported, the reader ends instead of spinning on the
// hang-up, sending drops bytes without blocking, and pauses skip the drain.
TEST(LinuxSerialTest, ADeviceThatGoesAwayIsReportedAndLeftAlone) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  EXPECT_EQ(nullptr, machine.SerialLost());
  EXPECT_TRUE(machine.serial().ReceiverRunning());

  pty.CloseMaster();
  ASSERT_TRUE(Eventually([&] { return machine.SerialLost() != nullptr; }));
  EXPECT_EQ(0u, std::string(machine.SerialLost()).find("serial device " + pty.path() + " lost: "))
      << machine.SerialLost();
  EXPECT_TRUE(Eventually([&] { return !machine.serial().ReceiverRunning(); }));

  const double cpu_before = support::OwnCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(support::OwnCpuMs() - cpu_before, 100) << "something spins after the hang-up";

  for (int i = 0; i < 100000; ++i) machine.SerialPutByte('x');
  machine.Delay(1);
  machine.SerialClose();
}

// A write blocked on a full transmitter ends when the device goes away.
TEST(LinuxSerialTest, ABlockedWriteEndsWhenTheDeviceGoesAway) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  // Nobody reads the master: the line's output queue is full, so the writer's first bytes wait.
  FillOutputQueue(pty);
  std::atomic<int> sent{0};
  auto writer = std::async(std::launch::async, [&] {
    for (int i = 0; i < 200000; ++i, ++sent) machine.SerialPutByte(static_cast<uint8_t>(i));
  });
  ASSERT_TRUE(Eventually([&] {
    const int before = sent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return sent.load() == before;
  }));
  EXPECT_LT(sent.load(), 200000);
  pty.CloseMaster();
  if (writer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "SerialPutByte still blocked after the device went away";
    std::abort();  // the writer cannot be joined
  }
  EXPECT_NE(nullptr, machine.SerialLost());
  machine.SerialClose();
}

uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// A pause is never shorter than asked, with or without a serial device to drain first.
TEST(LinuxSerialTest, DelayIsNeverShorterThanAsked) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  for (bool with_serial : {false, true}) {
    char error[256] = "";
    if (with_serial) {
      ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error))
          << error;
    }
    for (unsigned ms : {0u, 1u, 2u, 5u, 1u, 20u, 1u}) {
      SCOPED_TRACE(std::to_string(ms) + " ms, serial " + (with_serial ? "open" : "closed"));
      if (with_serial) machine.SerialPutByte('D');
      const uint64_t start = NowNs();
      machine.Delay(ms);
      EXPECT_GE(NowNs() - start, ms * 1000000ull);
    }
  }
}

// Bytes handed over back to back leave at the line's rate: the program waits while the holding
// register is full, so n bytes take at least n - 2 character times to hand over, and a pause after
// them counts from the entry of the last one.
TEST(LinuxSerialTest, BytesHandedOverBackToBackGoAtTheLineRate) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  for (const pc::LineSettings& line : {kLine9600, kLine4800}) {
    SCOPED_TRACE(line.rate);
    LinuxMachine machine;
    machine.SetSerialPorts(ports);
    char error[256] = "";
    ASSERT_TRUE(machine.SerialOpen(pc::kPort1, line, IgnoreByte, error, sizeof error)) << error;
    const uint64_t character_ns = 10'000'000'000ull / line.rate;
    constexpr int kBytes = 40;
    const uint64_t start = NowNs();
    for (int i = 0; i < kBytes; ++i) machine.SerialPutByte(static_cast<uint8_t>('0' + i));
    EXPECT_GE(NowNs() - start, (kBytes - 2) * character_ns);
    machine.Delay(5);
    EXPECT_GE(NowNs() - start, (kBytes - 2) * character_ns + 5'000'000);
    EXPECT_EQ(pty.ReadMaster(kBytes).size(), static_cast<size_t>(kBytes));
    machine.SerialClose();
  }
}

// Closing a device that does not take its bytes (nobody reads them) gives up after a bounded
// time instead of holding the exit; the modes are put back all the same.
TEST(LinuxSerialTest, CloseDoesNotWaitForeverOnAStuckDevice) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const termios before = DirtyModes(pty.slave());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  machine.SerialPutByte('x');
  FillOutputQueue(pty);
  auto closed = std::async(std::launch::async, [&] { machine.SerialClose(); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "SerialClose still waits for a device that takes nothing";
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag & CSIZE, before.c_cflag & CSIZE);
}

// A pseudo-terminal behind a symbolic link stands in for a USB adapter under a stable name.
class Replug {
 public:
  Replug() : dir_("replug"), link_(dir_.Path() + "/by-id") { Point(); }
  const std::string& link() const { return link_; }
  Pty& pty() { return *pty_; }
  // Pulled out: the far end goes, and so does the name.
  void Unplug() {
    pty_->CloseMaster();
    unlink(link_.c_str());
  }
  // Put back: a new pseudo-terminal behind the same name.
  void Plug() {
    old_.push_back(std::move(pty_));
    Point();
  }

 private:
  void Point() {
    pty_ = std::make_unique<Pty>();
    const std::string temporary = link_ + ".new";
    unlink(temporary.c_str());
    if (symlink(pty_->path().c_str(), temporary.c_str()) == 0)
      rename(temporary.c_str(), link_.c_str());
  }
  support::TempDir dir_;
  std::string link_;
  std::unique_ptr<Pty> pty_;
  std::vector<std::unique_ptr<Pty>> old_;
};

namespace replug_rx {
std::atomic<int> received{0};
void Count(const uint8_t*, size_t count) {
  received += static_cast<int>(count);
}
}  // namespace replug_rx

// Waits in the program's idle wait (as the main loop does) until `condition`, at most 5 s.
template <typename F>
bool IdleUntil(LinuxMachine& machine, F condition) {
  const uint64_t end = NowNs() + 5'000'000'000ull;
  while (!condition()) {
    if (NowNs() > end) return false;
    machine.WaitForEvent();
  }
  return true;
}

// Unplugged and put back: the device is released at once, opened again through the same name with
// the same settings, and bytes go both ways again; while it is away the idle wait stays idle.
TEST(LinuxSerialTest, ADeviceThatComesBackIsOpenedAgain) {
  Replug board;
  ASSERT_TRUE(board.pty().ok());
  const line::PortNames ports = PortsWith(pc::kPort1, board.link());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine4800, replug_rx::Count, error, sizeof error))
      << error;

  board.Unplug();
  ASSERT_TRUE(IdleUntil(machine, [&] { return machine.SerialLost() != nullptr; }));
  ASSERT_TRUE(IdleUntil(machine, [&] { return machine.serial().fd() < 0; }))
      << "the lost device is still held open";
  const double cpu_before = support::OwnCpuMs();
  const uint64_t away_start = NowNs();
  while (NowNs() - away_start < 700'000'000ull) machine.WaitForEvent();
  EXPECT_LT(support::OwnCpuMs() - cpu_before, 50) << "the wait for the device spins";
  machine.SerialPutByte('k');  // typed while away: dropped, never sent later
  EXPECT_NE(machine.SerialLost(), nullptr);

  board.Plug();
  ASSERT_TRUE(board.pty().ok());
  ASSERT_TRUE(IdleUntil(machine, [&] { return machine.SerialLost() == nullptr; }));
  EXPECT_TRUE(board.pty().Raw());
  termios mode{};
  ASSERT_EQ(tcgetattr(board.pty().slave(), &mode), 0);
  EXPECT_EQ(cfgetospeed(&mode), static_cast<speed_t>(B4800));
  machine.SerialPutByte('b');
  EXPECT_EQ(board.pty().ReadMaster(1), "b");
  const int before = replug_rx::received.load();
  ASSERT_TRUE(board.pty().WriteMaster("ok"));
  EXPECT_TRUE(Eventually([&] { return replug_rx::received.load() == before + 2; }));
  machine.SerialClose();
}

// Back, but another program holds it: said once, and the program keeps waiting until it is free.
TEST(LinuxSerialTest, ADeviceThatComesBackInUseIsWaitedFor) {
  Replug board;
  const line::PortNames ports = PortsWith(pc::kPort1, board.link());
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  board.Unplug();
  ASSERT_TRUE(IdleUntil(machine, [&] { return machine.SerialLost() != nullptr; }));
  board.Plug();
  const int holder = open(board.link().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  ASSERT_TRUE(IdleUntil(machine, [&] {
    return std::string_view(machine.SerialLost()).find("in use by another program") !=
           std::string_view::npos;
  })) << machine.SerialLost();
  close(holder);
  ASSERT_TRUE(IdleUntil(machine, [&] { return machine.SerialLost() == nullptr; }));
  machine.SerialClose();
}

// A stand-in for the modem-line ioctl (a pseudo-terminal has none): every call with its time, and
// the answer the device gives.
namespace modem_calls {
struct Call {
  uint64_t ns;
  unsigned long request;
  int bits;
};
std::mutex mutex;
std::vector<Call> calls;
int refuse_with = 0;  // errno for TIOCMBIS, 0 to take it
int Record(int, unsigned long request, int* bits) {
  std::lock_guard<std::mutex> lock(mutex);
  calls.push_back({MonotonicNs(), request, *bits});
  if (request == TIOCMBIS && refuse_with != 0) {
    errno = refuse_with;
    return -1;
  }
  return 0;
}
}  // namespace modem_calls

// The modem lines go through TIOCMBIS/TIOCMBIC in the order asked and with the pause between
// them; a line left on is switched off when the device closes; a device without the line says so.
TEST(LinuxSerialTest, ModemLinesAreSwitchedInOrderWithThePauseBetween) {
  using modem_calls::Call;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const line::PortNames ports = PortsWith(pc::kPort1, pty.path());
  SetModemLineCall(modem_calls::Record);
  modem_calls::calls.clear();
  modem_calls::refuse_with = 0;
  LinuxMachine machine;
  machine.SetSerialPorts(ports);
  char error[256] = "";
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  const size_t opened = modem_calls::calls.size();
  ASSERT_TRUE(machine.SerialSetLine(pc::ModemLine::kDtr, true, error, sizeof error)) << error;
  machine.Delay(60);
  ASSERT_TRUE(machine.SerialSetLine(pc::ModemLine::kDtr, false, error, sizeof error)) << error;
  ASSERT_TRUE(machine.SerialSetLine(pc::ModemLine::kRts, true, error, sizeof error)) << error;
  machine.SerialClose();
  std::vector<Call> calls(modem_calls::calls.begin() + static_cast<long>(opened),
                          modem_calls::calls.end());
  ASSERT_EQ(calls.size(), 4u);
  const std::pair<unsigned long, int> expected[] = {
      {TIOCMBIS, TIOCM_DTR}, {TIOCMBIC, TIOCM_DTR}, {TIOCMBIS, TIOCM_RTS}, {TIOCMBIC, TIOCM_RTS}};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].request, expected[i].first) << i;
    EXPECT_EQ(calls[i].bits, expected[i].second) << i;
  }
  EXPECT_GE(calls[1].ns - calls[0].ns, 60'000'000u);
  // The open itself switches both lines off first.
  ASSERT_GE(opened, 1u);
  EXPECT_EQ(modem_calls::calls[0].request, static_cast<unsigned long>(TIOCMBIC));
  EXPECT_EQ(modem_calls::calls[0].bits, TIOCM_DTR | TIOCM_RTS);

  modem_calls::refuse_with = ENOTTY;
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  EXPECT_FALSE(machine.SerialSetLine(pc::ModemLine::kRts, true, error, sizeof error));
  EXPECT_EQ(std::string(error), "serial port 1 (" + pty.path() + ") has no RTS line to switch");
  machine.SerialClose();
  SetModemLineCall(nullptr);

  // The real ioctl on a pseudo-terminal: no modem lines.
  ASSERT_TRUE(machine.SerialOpen(pc::kPort1, kLine9600, IgnoreByte, error, sizeof error)) << error;
  EXPECT_FALSE(machine.SerialSetLine(pc::ModemLine::kDtr, true, error, sizeof error));
  EXPECT_NE(std::string(error).find("has no DTR line"), std::string::npos) << error;
  machine.SerialClose();
}

}  // namespace
}  // namespace platform
