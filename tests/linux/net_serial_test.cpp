// The serial device as a connection: a stand-in server on 127.0.0.1 that answers the line settings
// in different ways, and the bytes that cross in both directions.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "line/port_names.h"
#include "net/rfc2217.h"
#include "platform/linux/clock.h"
#include "platform/linux/machine.h"
#include "platform/linux/serial.h"
#include "support/telnet_answers.h"
#include "support/waiting.h"

namespace platform {
namespace {

using support::Eventually;

using Bytes = std::vector<uint8_t>;
using namespace net::rfc2217;

std::mutex received_mutex;
Bytes received_by_program;

void Collect(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(received_mutex);
  received_by_program.insert(received_by_program.end(), bytes, bytes + count);
}

// The program's port names with `url` as port 1.
line::PortNames PortsWith(const std::string& url) {
  line::PortNames ports;
  ports[0] = line::NamePort(url);
  return ports;
}

Bytes ReceivedByProgram() {
  std::lock_guard<std::mutex> lock(received_mutex);
  return received_by_program;
}

// The first answer a server gives, taking COM-PORT-OPTION, and its answers to the line settings.
Bytes Answers(unsigned baud) {
  Bytes out = {kIac, kDo, kComPort};
  const Bytes settings = support::SettingAnswers(baud);
  out.insert(out.end(), settings.begin(), settings.end());
  return out;
}

// Accepts one connection, sends `script` at once, and keeps what comes until the program closes.
class StandInServer {
 public:
  explicit StandInServer(Bytes script) : script_(std::move(script)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_fd_, 1);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInServer() {
    thread_.join();
    close(listen_fd_);
  }
  int port() const { return port_; }
  // Everything the program sent, once it closed the connection.
  Bytes Finish() {
    thread_.join();
    thread_ = std::thread([] {});
    return got_;
  }

 private:
  void Serve() {
    pollfd one{listen_fd_, POLLIN, 0};
    if (poll(&one, 1, 5000) <= 0) return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    send(fd, script_.data(), script_.size(), MSG_NOSIGNAL);
    uint8_t buffer[512];
    for (;;) {
      pollfd in{fd, POLLIN, 0};
      if (poll(&in, 1, 5000) <= 0) break;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got_.insert(got_.end(), buffer, buffer + n);
    }
    close(fd);
  }

  Bytes script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  Bytes got_;
};

struct ConnectionCase {
  const char* name;
  const char* scheme;
  Bytes script;           // what the server sends first
  const char* notice;     // part of the notice after the open, "" for none
  Bytes data_from_board;  // what the program must get of the script
  Bytes sent_tail;        // how 0xFF 'x' 0xFF 0xFF reach the server
};

TEST(NetSerialTest, LineSettingsAnswersAndBytesBothWays) {
  auto with = [](Bytes head, Bytes tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Bytes doubled = {kIac, kIac, 'x', kIac, kIac, kIac, kIac};
  const ConnectionCase cases[] = {
      {"as asked",
       "rfc2217",
       with(Answers(9600), {'o', kIac, kIac, 'k'}),
       "",
       {'o', kIac, 'k'},
       doubled},
      {"another rate",
       "rfc2217",
       with(Answers(4800), {'a'}),
       "4800 baud instead of 9600",
       {'a'},
       doubled},
      {"refused", "rfc2217", {kIac, kDont, kComPort, 'r'}, "refuses line settings", {'r'}, doubled},
      {"raw", "tcp", {'a', kIac, 'b'}, "", {'a', kIac, 'b'}, {kIac, 'x', kIac, kIac}},
  };
  for (const ConnectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(received_mutex);
      received_by_program.clear();
    }
    StandInServer server(c.script);
    const std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port());
    LinuxSerial serial;
    serial.SetPorts(PortsWith(url));
    char error[320] = "";
    ASSERT_TRUE(serial.Open(pc::kPort1, pc::ProgramLine(0xE3), Collect, error, sizeof error))
        << error;
    const std::string notice = serial.TakeNotice();
    if (c.notice[0] == '\0') {
      EXPECT_EQ(notice, "");
    } else {
      EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
      EXPECT_NE(notice.find(url), std::string::npos) << notice;
    }
    EXPECT_EQ(serial.TakeNotice(), "") << "a notice is given once";
    for (uint8_t byte : {kIac, uint8_t{'x'}, kIac, kIac}) {
      ASSERT_EQ(serial.TryPut(byte), LinuxSerial::PutResult::kSent);
    }
    // The board's bytes come through the reader; the line stays usable after a notice.
    for (int waited = 0; waited < 2000 && ReceivedByProgram().size() < c.data_from_board.size();
         waited += 5) {
      usleep(5000);
    }
    serial.Close();
    EXPECT_EQ(ReceivedByProgram(), c.data_from_board);
    const Bytes got = server.Finish();
    ASSERT_GE(got.size(), c.sent_tail.size());
    EXPECT_EQ(Bytes(got.end() - static_cast<long>(c.sent_tail.size()), got.end()), c.sent_tail);
    EXPECT_EQ(serial.Lost(), nullptr);
  }
}

// Nobody listening: the open fails with the name and the reason, like a device that is missing.
TEST(NetSerialTest, NobodyListening) {
  int port = 0;
  {
    StandInServer server({});
    port = server.port();
    // Connect once and close, so that the server ends and its port is free again.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    close(fd);
  }
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
  LinuxSerial serial;
  serial.SetPorts(PortsWith(url));
  char error[320] = "";
  EXPECT_FALSE(serial.Open(pc::kPort1, pc::ProgramLine(0xE3), Collect, error, sizeof error));
  EXPECT_NE(std::string(error).find("cannot connect to serial port 1 (" + url + "): "),
            std::string::npos)
      << error;
  EXPECT_NE(std::string(error).find("refused"), std::string::npos) << error;
}

// A listening socket on 127.0.0.1, with `url` naming it as an rfc2217:// port; -1 when it cannot
// listen.
int ListenForTheProgram(std::string& url) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  url = "rfc2217://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  return listener;
}

// A server whose first connection the program makes and then loses, for the tests of connecting
// again: the flags the test and the server raise for each other, and the program's line.
class ConnectingAgain : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = ListenForTheProgram(url_);
    ASSERT_GE(listener_, 0);
    std::lock_guard<std::mutex> lock(received_mutex);
    received_by_program.clear();
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
    close(listener_);
  }
  void Raise(bool& flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    flag = true;
    changed_.notify_all();
  }
  // Waits (bounded) until `flag` is raised.
  bool Await(const bool& flag) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return flag; });
  }
  // Answers the first connection's line settings and drops it once the test has the line open;
  // the next connection goes to `second`, and is closed after it.
  void Serve(std::function<void(int second)> second) {
    server_ = std::thread([this, second] {
      const Bytes answers = Answers(9600);
      const int first = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      send(first, answers.data(), answers.size(), MSG_NOSIGNAL);
      Await(drop_first_);
      close(first);
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      second(fd);
      close(fd);
    });
  }
  // Opens the line on the first connection and has the server drop it.
  void OpenAndLose() {
    serial_.SetPorts(PortsWith(url_));
    char error[320] = "";
    ASSERT_TRUE(serial_.Open(pc::kPort1, pc::ProgramLine(0xE3), Collect, error, sizeof error))
        << error;
    Raise(drop_first_);
    ASSERT_TRUE(Eventually([&] { return serial_.Lost() != nullptr; }));
  }

  std::string url_;
  int listener_ = -1;
  LinuxSerial serial_;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool drop_first_ = false;
};

// A connection that drops is made again on a thread of its own: asking for it never waits for the
// server, here one that holds back its answers until the program has gone on, and the result is
// taken once the attempt has ended.
TEST_F(ConnectingAgain, NeverHoldsTheProgram) {
  bool answer_second = false;
  Serve([&](int second) {
    Await(answer_second);
    const Bytes answers = Answers(9600);
    send(second, answers.data(), answers.size(), MSG_NOSIGNAL);
    const char board[] = "back";
    send(second, board, 4, MSG_NOSIGNAL);
    uint8_t buffer[256];
    while (read(second, buffer, sizeof buffer) > 0) {
    }
  });
  OpenAndLose();

  // The server says nothing yet: the attempt is under way, and the program goes on.
  EXPECT_EQ(serial_.TryReopen(), LinuxSerial::Reopen::kAbsent);
  EXPECT_FALSE(serial_.ReconnectFinished());
  EXPECT_EQ(serial_.TryReopen(), LinuxSerial::Reopen::kAbsent);
  Raise(answer_second);
  ASSERT_TRUE(Eventually([&] { return serial_.ReconnectFinished(); }));
  EXPECT_EQ(serial_.TryReopen(), LinuxSerial::Reopen::kBack);
  EXPECT_EQ(serial_.Lost(), nullptr);
  Eventually([] {
    const Bytes got = ReceivedByProgram();
    return got.size() >= 4 && std::string(got.end() - 4, got.end()) == "back";
  });
  const Bytes got = ReceivedByProgram();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::string(got.end() - 4, got.end()), "back");
  serial_.Close();
}

// Closing while an attempt to connect again is under way returns without waiting for it; the
// connection the attempt makes after all is let go of, and none of its bytes reach the program.
TEST_F(ConnectingAgain, ClosingMeanwhileLetsTheLateConnectionGo) {
  bool accepted_second = false, answer_second = false, late_let_go = false;
  Serve([&](int second) {
    Raise(accepted_second);
    Await(answer_second);
    Bytes late = Answers(9600);
    late.insert(late.end(), {'l', 'a', 't', 'e'});
    send(second, late.data(), late.size(), MSG_NOSIGNAL);
    // The attempt takes the answers, finds itself given up on and closes its connection.
    uint8_t buffer[256];
    for (;;) {
      pollfd in{second, POLLIN, 0};
      if (poll(&in, 1, 5000) <= 0) break;
      if (read(second, buffer, sizeof buffer) <= 0) {
        Raise(late_let_go);
        break;
      }
    }
  });
  OpenAndLose();
  EXPECT_EQ(serial_.TryReopen(), LinuxSerial::Reopen::kAbsent);
  ASSERT_TRUE(Await(accepted_second));
  // The attempt is connected and waits for the server's answers.
  EXPECT_FALSE(serial_.ReconnectFinished());
  serial_.Close();
  EXPECT_FALSE(serial_.IsOpen());
  EXPECT_EQ(serial_.Lost(), nullptr);
  Raise(answer_second);
  server_.join();
  EXPECT_TRUE(late_let_go) << "the late connection was never closed";
  const Bytes got = ReceivedByProgram();
  EXPECT_EQ(std::search(got.begin(), got.end(), std::begin("late"), std::end("late") - 1),
            got.end());
}

// The modem lines of an rfc2217:// port are SET-CONTROL commands, in the order and with the pauses
// asked for; the round trip is measured from the line settings to their answer, here held back by
// the server; a raw tcp:// port has no lines to switch.
TEST(NetSerialTest, ModemLinesGoAsSetControlAndTheRoundTripIsMeasured) {
  constexpr int kHeldBackMs = 80;
  std::string url;
  const int listener = ListenForTheProgram(url);
  ASSERT_GE(listener, 0);

  // What came after the answers, as (time, byte) pairs.
  std::vector<std::pair<uint64_t, uint8_t>> after_answers;
  std::thread server([&] {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    const Bytes offer = {kIac, kDo, kComPort};
    send(fd, offer.data(), offer.size(), MSG_NOSIGNAL);
    // The settings come in answer to the offer; their answers are held back.
    Bytes got;
    const Bytes baud = {kIac, kSb, kComPort, kSetBaudrate};
    uint8_t buffer[512];
    while (std::search(got.begin(), got.end(), baud.begin(), baud.end()) == got.end()) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldBackMs));
    const Bytes answers = Answers(9600);
    send(fd, answers.data(), answers.size(), MSG_NOSIGNAL);
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      const uint64_t now = MonotonicNs();
      for (ssize_t i = 0; i < n; ++i) after_answers.push_back({now, buffer[i]});
    }
    close(fd);
  });
  {
    LinuxMachine machine;
    machine.SetSerialPorts(PortsWith(url));
    char error[320] = "";
    ASSERT_TRUE(machine.SerialOpen(pc::kPort1, pc::ProgramLine(0xE3), Collect, error, sizeof error))
        << error;
    EXPECT_GE(machine.SerialRoundTripMs(), static_cast<unsigned>(kHeldBackMs));
    ASSERT_TRUE(machine.SerialSetLine(pc::ModemLine::kDtr, true, error, sizeof error)) << error;
    machine.Delay(50);
    ASSERT_TRUE(machine.SerialSetLine(pc::ModemLine::kDtr, false, error, sizeof error)) << error;
    ASSERT_TRUE(machine.SerialSetLine(pc::ModemLine::kRts, true, error, sizeof error)) << error;
    machine.Delay(30);
    ASSERT_TRUE(machine.SerialSetLine(pc::ModemLine::kRts, false, error, sizeof error)) << error;
    machine.SerialClose();
  }
  server.join();
  close(listener);

  // Each command is IAC SB COM-PORT-OPTION SET-CONTROL value IAC SE.
  std::vector<std::pair<uint64_t, uint8_t>> controls;
  const Bytes head = {kIac, kSb, kComPort, kSetControl};
  for (size_t i = 0; i + 7 <= after_answers.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < head.size(); ++k)
      match = match && after_answers[i + k].second == head[k];
    if (!match || after_answers[i + 5].second != kIac || after_answers[i + 6].second != kSe) {
      continue;
    }
    controls.push_back({after_answers[i].first, after_answers[i + 4].second});
  }
  ASSERT_EQ(controls.size(), 4u);
  const uint8_t expected[] = {kControlDtrOn, kControlDtrOff, kControlRtsOn, kControlRtsOff};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(controls[i].second, expected[i]) << i;
  // The gaps are taken when the stand-in's thread reads each command: a read that wakes late
  // (a busy machine) shortens the gap it ends by as much. What the wire must show is a pulse, not
  // two switches back to back; its exact length is checked in virtual time.
  EXPECT_GE(controls[1].first - controls[0].first, 25'000'000u);
  EXPECT_GE(controls[3].first - controls[2].first, 15'000'000u);

  StandInServer raw({});
  const std::string tcp = "tcp://127.0.0.1:" + std::to_string(raw.port());
  LinuxSerial serial;
  serial.SetPorts(PortsWith(tcp));
  char error[320] = "";
  ASSERT_TRUE(serial.Open(pc::kPort1, pc::ProgramLine(0xE3), Collect, error, sizeof error))
      << error;
  EXPECT_FALSE(serial.SetLine(pc::ModemLine::kDtr, true, error, sizeof error));
  EXPECT_EQ(std::string(error),
            "serial port 1 (" + tcp + ") is a raw TCP port: it has no DTR (use rfc2217://)");
  serial.Close();
  EXPECT_TRUE(raw.Finish().empty());
}

namespace lookup {
std::mutex mutex;
std::condition_variable changed;
std::thread::id program;  // the lookups of this thread answer at once, all others hang
bool released = false;    // hanging lookups go on
int hung = 0;

int Lookup(const char* host, const char* port, const addrinfo* hints, addrinfo** found) {
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (std::this_thread::get_id() != program) {
      ++hung;
      changed.notify_all();
      changed.wait(lock, [] { return released; });
    }
  }
  return getaddrinfo(host, port, hints, found);
}

int Hung() {
  std::lock_guard<std::mutex> lock(mutex);
  return hung;
}

}  // namespace lookup

// The threads of this process.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(tasks);
  return count;
}

// A name lookup that hangs holds one attempt to connect again; the line closed and opened and
// lost again and again meanwhile starts no other, so threads do not pile up; once the lookup
// answers, that attempt ends and its thread with it.
TEST(NetSerialTest, AHangingNameLookupHoldsOneAttemptHoweverOftenTheLineReopens) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string url = "tcp://localhost:" + std::to_string(ntohs(address.sin_port));
  // Each connection is taken and dropped at once: the program finds its line lost.
  std::atomic<bool> serving{true};
  std::thread server([&] {
    while (serving.load()) {
      pollfd one{listener, POLLIN, 0};
      if (poll(&one, 1, 50) <= 0) continue;
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  });
  lookup::program = std::this_thread::get_id();
  SetNameLookup(lookup::Lookup);
  const int threads_before = ThreadCount();
  ASSERT_GT(threads_before, 0);

  LinuxSerial serial;
  serial.SetPorts(PortsWith(url));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    char error[320] = "";
    ASSERT_TRUE(serial.Open(pc::kPort1, pc::ProgramLine(0xE3), Collect, error, sizeof error))
        << error;
    ASSERT_TRUE(Eventually([&] { return serial.Lost() != nullptr; }));
    EXPECT_EQ(serial.TryReopen(), LinuxSerial::Reopen::kAbsent);
    // The first attempt is in its lookup before the line is closed; the later ones would have
    // started by the next round.
    if (round == 0) {
      ASSERT_TRUE(Eventually([] { return lookup::Hung() == 1; }));
    }
    serial.Close();
    EXPECT_LE(ThreadCount(), threads_before + 1);
  }
  EXPECT_EQ(lookup::Hung(), 1);
  {
    std::lock_guard<std::mutex> lock(lookup::mutex);
    lookup::released = true;
    lookup::changed.notify_all();
  }
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads_before; }))
      << ThreadCount() << " threads, " << threads_before << " before";
  SetNameLookup(nullptr);
  serving.store(false);
  server.join();
  close(listener);
}

}  // namespace
}  // namespace platform
