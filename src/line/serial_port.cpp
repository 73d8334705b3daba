// The serial piece over a line: open, close, send, modem lines, the loss and the return.
#include "line/serial_port.h"

#include <cstdio>

#include "line/drain.h"

namespace line {
namespace {

// Runs one serial line from open through loss and return, with reads possible on the receiver's
// thread and on the program's. Open and TryReopen both finish in StartReceiver, which resets the
// shared flags and starts the reader. Bytes read go to handler_ under receive_mutex_. A loss found
// on either side goes through PublishLost into lost_, and from then on sends, modem line switches
// and reads on the program's thread are turned away. Repeated calls of LookForLost first release
// the lost line and later try it again, until StartReceiver clears the loss.
int LineBit(pc::ModemLine line) {
  return line == pc::ModemLine::kDtr ? 1 : 2;
}

}  // namespace

uint64_t SerialPort::ReopenIntervalMs() const {
  return line_ != nullptr ? line_->ReopenIntervalMs() : kDeviceReopenMs;
}

bool SerialPort::Open(pc::PortIndex port, const pc::LineSettings& line, pc::RxHandler handler,
                      char* error, size_t error_size) {
  // Must come before line_, path_ and lines_on_ change, since it still works on the previous line.
  Close();
  const PortName& name = Name(port);
  path_ = name.path;
  port_number_ = name.named ? 0 : port.number();
  handler_ = handler;
  if (!name.problem.empty()) {
    std::snprintf(error, error_size, "%s", name.problem.c_str());
    return false;
  }
  line_ = ChooseLine(name.address, line);
  std::vector<uint8_t> early;
  if (line_->Open(early, error, error_size) != Opened::kOpened) return false;
  if (!StartReceiver(early, error, error_size)) return false;
  // Set last, so after a failed open Close returns at once; StartReceiver therefore closes the
  // line itself when the receiver cannot be prepared.
  wanted_ = true;
  watched_ = line_->Watched();
  return true;
}

bool SerialPort::StartReceiver(const std::vector<uint8_t>& early, char* error, size_t error_size) {
  if (!PrepareReceiver(error, error_size)) {
    line_->Close(0, true);
    return false;
  }
  // The reader is not running yet: the program's thread is the only one filling the ring.
  if (!early.empty()) handler_(early.data(), early.size());
  // All of this is reset before StartReader: a new reader may find a loss, signal a wake-up or end
  // at once, and a reset after that would wipe out what it had just reported.
  lines_on_ = 0;
  ClearLostSignal();
  wake_pending_.store(false);
  lost_.Clear();
  receiving_.store(true, std::memory_order_release);
  StartReader();
  return true;
}

void SerialPort::Close(uint64_t drain_deadline_ns) {
  if (!wanted_) return;
  wanted_ = false;
  // An attempt to connect again that is still on its way closes its connection itself.
  line_->StopReopen();
  if (!Held()) {
    // Released after a loss: nothing is left to put back.
    lost_.Clear();
    return;
  }
  // The receiver is still running here and lines_on_ still holds its bits; SetLine clears each bit
  // as it switches that line off.
  if (lines_on_ != 0 && Lost() == nullptr) {
    char ignored[320];
    for (pc::ModemLine line : {pc::ModemLine::kDtr, pc::ModemLine::kRts}) {
      if ((lines_on_ & LineBit(line)) != 0) SetLine(line, false, ignored, sizeof ignored);
    }
  }
  lines_on_ = 0;
  StopReader();
  if (drain_deadline_ns == 0) drain_deadline_ns = CloseDrainDeadlineNs(NowNs(), 0);
  // The loss is asked for again, because SetLine or the receiver may have found one since the
  // check above.
  line_->Close(drain_deadline_ns, Lost() != nullptr);
}

void SerialPort::ReleaseLost() {
  if (!Held() || Lost() == nullptr) return;
  // The reader uses line_, so it has to be finished before the line is let go of.
  StopReader();
  line_->Release();
}

// The loss stays recorded until StartReceiver clears it, so after kAbsent or kInUse a later turn
// can try again.
SerialPort::Reopen SerialPort::TryReopen() {
  if (!wanted_ || !watched_ || Lost() == nullptr) return Reopen::kAbsent;
  ReleaseLost();
  std::vector<uint8_t> early;
  switch (line_->Reopen(early)) {
    case Opened::kOpened: {
      char error[320];
      // When the receiver cannot be prepared, the line has been closed again and the loss still
      // stands, so this counts as one more unsuccessful try and its error text is dropped.
      return StartReceiver(early, error, sizeof error) ? Reopen::kBack : Reopen::kAbsent;
    }
    case Opened::kInUse:
      lost_.BackInUse(path_.c_str());
      return Reopen::kInUse;
    case Opened::kAbsent:
    case Opened::kFailed:
      break;
  }
  return Reopen::kAbsent;
}

// With an interval of 300, a line still held at 1000 is released and the next try falls due at
// 1300; a call at 1200 waits, one at 1300 tries and moves the due time to 1600. A finished
// reconnect is tried before its time. kAbsent also covers the turns on which nothing was tried.
SerialPort::Reopen SerialPort::LookForLost(uint64_t now_ms) {
  if (!IsOpen() || Lost() == nullptr) return Reopen::kAbsent;
  switch (reopen_.Next(now_ms, ReopenIntervalMs(), Held(), Watched(), ReconnectFinished())) {
    case ReopenSchedule::Step::kWait:
      break;
    case ReopenSchedule::Step::kRelease:
      ReleaseLost();
      break;
    case ReopenSchedule::Step::kTry:
      return TryReopen();
  }
  return Reopen::kAbsent;
}

SerialPort::PutResult SerialPort::TryPut(uint8_t byte) {
  if (!Held() || Lost() != nullptr) return PutResult::kDropped;
  const Io put = line_->TryPut(byte);
  switch (put.status) {
    case Io::Status::kDone:
      return PutResult::kSent;
    case Io::Status::kAgain:
      return PutResult::kBusy;
    case Io::Status::kEnd:
    case Io::Status::kFailed:
      break;
  }
  // Without a reason from the send itself, the line's own account of its end is recorded.
  MarkLost(put.reason != nullptr ? put.reason : line_->EndReason());
  return PutResult::kDropped;
}

bool SerialPort::SetLine(pc::ModemLine line, bool on, char* error, size_t error_size) {
  if (!Held() || Lost() != nullptr) {
    std::snprintf(error, error_size, "%s", Lost() != nullptr ? Lost() : "serial device closed");
    return false;
  }
  switch (line_->SetModemLine(line, on, error, error_size)) {
    case Line::Switched::kDone:
      // DTR on gives 1, RTS on as well gives 3, DTR off again leaves 2. A refused switch leaves
      // the bits as they were.
      lines_on_ = on ? lines_on_ | LineBit(line) : lines_on_ & ~LineBit(line);
      return true;
    case Line::Switched::kRefused:
      return false;
    case Line::Switched::kLost:
      break;
  }
  MarkLost(error);
  // The caller gets the recorded loss, which may be an earlier one found by the receiver, rather
  // than the line's bare reason.
  std::snprintf(error, error_size, "%s", Lost());
  return false;
}

std::string SerialPort::TakeNotice() {
  return line_ != nullptr ? line_->TakeNotice() : std::string();
}

void SerialPort::MarkLost(const char* reason) {
  PublishLost(LostState::Finder::kProgram, reason);
}

void SerialPort::PublishLost(LostState::Finder finder, const char* what) {
  if (lost_.Publish(finder, path_.c_str(), what)) SignalLost();
}

void SerialPort::DrainWake() {
  ClearWakeSignal();
  wake_pending_.store(false);
  took_since_drain_ = false;
}

SerialPort::AfterRead SerialPort::ReadAndHandOver() {
  const std::lock_guard<std::mutex> lock(receive_mutex_);
  return HandOver(line_->Read(receive_buffer_, sizeof receive_buffer_), receive_buffer_);
}

SerialPort::Take SerialPort::TakeOnProgramThread(bool wait_for_receiver) {
  if (!Held() || Lost() != nullptr || !ReceiverRunning()) return Take::kEnd;
  std::unique_lock<std::mutex> lock(receive_mutex_, std::defer_lock);
  if (wait_for_receiver) {
    lock.lock();
  } else if (!lock.try_lock()) {
    // The receiver is in the middle of a read or hand-over, and this caller asked not to wait for
    // it.
    return Take::kBusy;
  }
  const Io got = line_->Read(receive_buffer_, sizeof receive_buffer_);
  switch (got.status) {
    case Io::Status::kDone:
      handler_(receive_buffer_, got.count);
      took_since_drain_ = true;
      return Take::kTook;
    case Io::Status::kAgain:
      return Take::kNothing;
    case Io::Status::kEnd:
      MarkLost(line_->EndReason());
      break;
    case Io::Status::kFailed:
      MarkLost(got.reason);
      break;
  }
  return Take::kEnd;
}

// Of three reads with no DrainWake between them, the first finds wake_pending_ false and signals;
// the other two find it true and stay silent. Bytes reach the handler before any loss is
// published, so the last ones are not held back by it.
SerialPort::AfterRead SerialPort::HandOver(const Io& got, const uint8_t* bytes) {
  const auto lost = [this](const char* what) {
    PublishLost(LostState::Finder::kReceiver, what);
    return AfterRead::kStop;
  };
  switch (got.status) {
    case Io::Status::kDone:
      handler_(bytes, got.count);
      // A Telnet answer that could not be sent ends the line after its bytes.
      if (got.reason != nullptr) return lost(got.reason);
      // One wake-up is enough until a wait takes it: a flood's reads do not each signal one.
      if (!wake_pending_.exchange(true)) SignalWake();
      return AfterRead::kReadOn;
    case Io::Status::kAgain:
      return AfterRead::kNothingRead;
    case Io::Status::kEnd:
      return lost(line_->EndReason());
    case Io::Status::kFailed:
      break;
  }
  return lost(got.reason);
}

}  // namespace line
