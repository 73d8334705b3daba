// The serial device on Linux: a tty set to raw 8N1 at the PC rate with no flow control, locked for
// this program, and a reader thread that hands every received byte to the program's handler (a
// wait for a received byte takes what arrives during it on the program's own thread). A
// device that goes away (a USB adapter pulled out) is released at once and opened again, with the
// same settings, when its path comes back. A port served over the network (ser2net, raw or with
// RFC 2217 line settings) is a TCP connection behind the same calls: connected, set up, lost when
// it drops and connected again.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/net_address.h"
#include "net/rfc2217.h"
#include "pc/pc.h"

namespace pc {

// The device for port index 0 or 1: $TOLVANE_COM1 / $TOLVANE_COM2 when set and not empty,
// otherwise /dev/ttyS0 / /dev/ttyS1. A value rfc2217://host:port or tcp://host:port names a port
// served over the network.
std::string SerialDevicePath(int port_index);
// The line speed for the rate code in bits 7-5 of the line parameter byte: 110 to 9600 baud.
speed_t SerialSpeed(uint8_t line_param);

// The call that switches a tty's modem lines: ioctl(fd, TIOCMBIS or TIOCMBIC, &bits). Tests put
// a stand-in in its place (a pseudo-terminal has no modem lines); null puts the ioctl back.
using ModemLineCall = int (*)(int fd, unsigned long request, int* bits);
void SetModemLineCall(ModemLineCall call);

// One connection to a serial port served over the network, made and (for rfc2217://) set up,
// touching nothing but its own results: fd -1 with `error` when it did not work.
struct NetworkAttempt {
  int fd = -1;
  // The connection's round trip: for rfc2217:// from the line settings sent to the server's first
  // answer to them; otherwise (and when the server takes no line settings) the TCP handshake.
  unsigned round_trip_ms = 0;
  std::optional<rfc2217::Session> session;
  std::vector<uint8_t> received;  // the board's bytes that came during the set-up
  std::string notice;             // what the server set differently, for the window
  std::string error;
};
NetworkAttempt AttemptConnection(const NetAddress& address, int number, const std::string& path,
                                 uint8_t line_param);

class LinuxSerial {
 public:
  enum class PutResult { kSent, kBusy, kDropped };
  // What one attempt to open the device again found.
  enum class Reopen { kBack, kAbsent, kInUse };

  // How long Close waits beyond the time the queued bytes need, for a device that is slow to
  // empty; a stuck device gives up its bytes after that.
  static constexpr uint64_t kCloseDrainSlackNs = 200'000'000;
  // How long one attempt to connect to a port served over the network may take, and how long the
  // server then has to answer the line settings.
  static constexpr int kConnectTimeoutMs = 1000;
  static constexpr int kNegotiateTimeoutMs = 2000;

  LinuxSerial() = default;
  ~LinuxSerial();
  LinuxSerial(const LinuxSerial&) = delete;
  LinuxSerial& operator=(const LinuxSerial&) = delete;

  // Opens, locks and sets up the device of `port_index` and starts the receive path. On failure
  // returns false with the reason alone in `error` (the caller adds its own prefix).
  bool Open(int port_index, uint8_t line_param, RxHandler handler, char* error, size_t error_size);
  // Stops the receive path, lets the bytes handed over leave (waiting at most until
  // `drain_deadline_ns` on CLOCK_MONOTONIC, after which they are thrown away), puts the device's
  // modes back and closes it (which drops the lock). Nothing happens when the device is not open.
  void Close(uint64_t drain_deadline_ns = 0);
  // True between a successful Open and Close, also while the device is away.
  bool IsOpen() const { return wanted_; }
  // The open descriptor, or -1 (closed, or released after a loss).
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // True when a lost device is looked for again under its name. A pseudo-terminal named directly
  // never comes back: its number goes to the next terminal anyone opens (a name that links to one
  // is followed, since whoever keeps the link points it at the device).
  bool Watched() const { return watched_; }
  // True for a port served over the network.
  bool Network() const { return address_.kind != NetAddress::Kind::kDevice; }
  // How long to wait between two attempts to get a lost device back: a device path is cheap to
  // look at, a connection costs the server a little each time.
  uint64_t ReopenIntervalMs() const { return Network() ? 1000 : 300; }
  // Once, after an open that worked but did not set the line as asked (a server that refuses the
  // line settings or answers another rate): what went differently; empty otherwise.
  std::string TakeNotice();

  // Switches DTR or RTS at once: on a tty by ioctl, on an rfc2217:// port by the COM-PORT-OPTION
  // SET-CONTROL command. False with a one-line reason in `error` (a raw tcp:// port or a device
  // without modem lines, a lost device).
  bool SetLine(ModemLine line, bool on, char* error, size_t error_size);
  // The round trip of the connection in use (measured when it was made); 0 for a local device.
  unsigned RoundTripMs() const { return Network() ? round_trip_ms_ : 0; }

  // One byte to the device without waiting: kBusy when the transmitter is full (wait for POLLOUT
  // on fd() and try again), kDropped when the device is closed or lost.
  PutResult TryPut(uint8_t byte);
  // Records that the device went away, found from the program's side (`reason` says how); only
  // the first report counts.
  void MarkLost(const char* reason);

  // Null while the device works; afterwards what happened to it ("serial device <path> lost:
  // <reason>", later "... is in use by another program" when it came back held by someone else).
  const char* Lost() const { return lost_.load(std::memory_order_acquire); }
  // True while the reader thread runs (it stops on Close or when the device goes away).
  bool ReceiverRunning() const { return receiving_.load(std::memory_order_acquire); }
  // After a loss: ends the reader and closes the descriptor, so that the kernel can give the
  // device's name to the device when it comes back. Called on the program's thread.
  void ReleaseLost();
  // After a loss: one attempt to open the same path again with the same settings, lock and
  // exclusive mode (releasing the old descriptor first). kBack clears the loss.
  Reopen TryReopen();

  // Network only: an attempt to connect again has ended (its result waits for TryReopen).
  bool ReconnectFinished() const;

  // What TakeReceived found.
  enum class Take { kTook, kNothing, kBusy, kEnd };
  // Reads what the device holds now and hands it over on the calling (the program's) thread,
  // through the same path as the reader: a wait that watches fd() itself is woken by the byte
  // and takes it at once, rather than waiting for the reader to be woken and hand it over. One
  // thread reads at a time and hands over all it read before the other can read, so the bytes keep
  // their order and none is taken twice. Never waits: kBusy while the reader is handing bytes
  // over (its wake-up follows; the caller waits for that rather than for fd()). kNothing when
  // there was nothing to read (the reader took it first). kEnd when the device is not there to
  // read, read gave an end or an error (which the reader finds and reports), or the port answers
  // Telnet commands from its read path (an rfc2217:// port, left to the reader): the caller stops
  // watching fd() until its next wait.
  Take TakeReceived();

  // An eventfd the reader signals after handing over bytes and when it ends (-1 before the first
  // Open); only the program's waits drain it, each looking at the ring after draining.
  int wake_fd() const { return wake_fd_; }
  void DrainWake();
  // An eventfd that becomes readable when the device is lost (-1 before the first Open); it stays
  // readable until the device is back.
  int lost_fd() const { return lost_fd_; }

 private:
  enum class OpenResult { kOpened, kAbsent, kInUse, kFailed };
  OpenResult OpenDevice(char* error, size_t error_size);
  OpenResult OpenNetwork(char* error, size_t error_size);
  // Takes a connection that worked as the device: its Telnet state, the bytes that came during
  // the set-up, and the reader started on it.
  OpenResult Adopt(NetworkAttempt& attempt, char* error, size_t error_size);
  // A lost network port is connected again on a thread of its own; each call either starts an
  // attempt or takes the result of the one that ended.
  Reopen ReopenNetwork();
  void StartReconnect();
  void AbandonReconnect();
  OpenResult StartReceiver(int fd, char* error, size_t error_size);
  // Network only: every byte of `bytes` onto the connection, waiting for room (bounded).
  bool SendAll(const std::vector<uint8_t>& bytes);
  void CloseNetwork(uint64_t drain_deadline_ns);
  void Receive();
  // One read from the device, and what it gave handed to the handler (through the Telnet session
  // on an rfc2217:// port, whose answers are sent): what read returned, with errno kept. False in
  // `replied` when an answer could not be sent. Called with receive_mutex_ held.
  // The TIOCM_ bit of a modem line, and the record of it left on or off.
  static int LineBit(ModemLine line);
  void NoteLine(ModemLine line, bool on);
  ssize_t ReadAndHandOver(bool& replied);
  void PublishLost(char* buffer, size_t size, const char* what);
  void Signal(int fd);
  void DrainEvent(int fd);
  void StopReader();

  std::string path_;
  int port_number_ = 0;
  uint8_t line_param_ = 0;
  bool wanted_ = false;
  bool watched_ = false;
  int fd_ = -1;
  int stop_fd_ = -1;
  int wake_fd_ = -1;
  int lost_fd_ = -1;
  termios saved_{};
  bool low_latency_set_ = false;
  int saved_serial_flags_ = 0;
  RxHandler handler_ = nullptr;
  NetAddress address_;
  // The Telnet state of an rfc2217:// connection; used by the reader once it runs.
  std::optional<rfc2217::Session> session_;
  // Sending over the network, from the program's thread and from the reader's Telnet answers;
  // the tail of a doubled IAC that did not fit waits in pending_out_.
  std::mutex send_mutex_;
  std::vector<uint8_t> pending_out_;
  std::string notice_;
  unsigned round_trip_ms_ = 0;
  // The modem lines SetLine left on (TIOCM_DTR, TIOCM_RTS): switched off again on Close, so that
  // a run ended in the middle of a pulse does not leave the board held in reset.
  int lines_on_ = 0;
  struct Reconnect;
  std::shared_ptr<Reconnect> reconnect_;
  std::thread reader_;
  // Held from each read of the device until what it gave has been handed over, by whichever
  // thread reads (the reader, or the program's thread in TakeReceived); guards the buffers below.
  std::mutex receive_mutex_;
  uint8_t receive_buffer_[4096] = {};
  std::vector<uint8_t> received_data_;
  std::vector<uint8_t> telnet_reply_;
  std::atomic<bool> receiving_{false};
  std::atomic<const char*> lost_{nullptr};
  // One buffer per thread that can find the device gone, and one for the note that it came back
  // in use; the first loss published wins until the device is back.
  char reader_reason_[320] = {};
  char writer_reason_[320] = {};
  char in_use_reason_[320] = {};
};

}  // namespace pc
