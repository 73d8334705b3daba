// The session log: code page 437 lines as UTF-8, the first line, and a write failure or a reader
// that stopped reading shown once.
#include "logging/session_log.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "logging/line_stamp.h"
#include "logging/log_pacer.h"
#include "pc/append_file.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/transcript.h"

namespace logging {

namespace {

constexpr char kStoppedFormat[] = "\r\n*** session log %s: %s - logging stopped ***\r\n";

// A log whose reader stops taking its data (a FIFO, a terminal) may fall behind by this much, or
// for this long, before logging stops; the program never waits for it.
constexpr size_t kBacklogLimit = 64 * 1024;
constexpr uint64_t kStallLimitMs = 2000;
constexpr char kBacklogReason[] = "more than 64 KB not read";
constexpr char kStallReason[] = "not read for 2 seconds";
// How long the end of the session waits for a reader to take what is still behind.
constexpr int kClosePatienceMs = 200;
// More than one line takes in the log, timestamp and all (80 glyphs of up to three bytes).
constexpr size_t kLineRoom = 1024;

}  // namespace

// The file of an open session log: the transcript's sink.
class LogFile : public screen::LineSink {
 public:
  bool Open(const char* path, const std::string& header, bool timestamps, char* message,
            size_t size) {
    path_ = path;
    timestamps_ = timestamps;
    stamp_.SwitchOn(timestamps);
    char reason[160];
    if (!file_.Open(path, reason, sizeof reason)) {
      std::snprintf(message, size, "cannot open the session log %s: %s", path, reason);
      return false;
    }
    if (!file_.Write(header.data(), header.size(), reason, sizeof reason) ||
        !file_.Write("\n", 1, reason, sizeof reason)) {
      std::snprintf(message, size, "cannot write the session log %s: %s", path, reason);
      file_.Close();
      return false;
    }
    gathered_.reserve(LogPacer::kPieceBytes + kLineRoom);
    return true;
  }

  void LineBegun() override { stamp_.Begun(); }

  // Gathered, and handed to the file as the pacer says (see LogPacer); while lines wait, the idle
  // wait wakes when they are due.
  void Line(std::string_view text) override {
    if (failed_ || !file_.IsOpen()) return;
    // What a crash would write must not move while it is read: the gathered text grows in place,
    // and a line that could make it move hides it until it is shown again below.
    if (gathered_.size() + kLineRoom > gathered_.capacity()) file_.ShowToCrash(nullptr, 0);
    if (timestamps_) {
      screen::Utf8LineOf(text, utf8_);
      stamp_.Prefix(utf8_);
      gathered_ += utf8_;
    } else {
      screen::AppendUtf8Line(text, gathered_);
    }
    const uint64_t now = pc::NowMs();
    if (pacer_.WriteNow(gathered_.size(), now)) {
      WriteGathered(now);
    } else {
      file_.ShowToCrash(gathered_.data(), gathered_.size());
    }
  }

  // The end of a pass: the lines gathered go out when they are due, and what waits for a slow
  // reader goes out as it takes it; a reader that stopped stops the log.
  void Service() {
    if (failed_ || !file_.IsOpen()) return;
    if (!gathered_.empty()) {
      const uint64_t now = pc::NowMs();
      if (pacer_.Due(now)) {
        WriteGathered(now);
        return;
      }
    }
    if (file_.Backlog() == 0) return;
    if (!file_.Flush(reason_, sizeof reason_)) {
      Stop();
      return;
    }
    WatchBacklog();
  }

  // When the lines gathered are due to be handed over, and the file while what waits for a slow
  // reader is behind.
  pc::IdleWatch Watch() const {
    pc::IdleWatch watch;
    if (failed_) return watch;
    if (!gathered_.empty()) watch.due_ms = pacer_.DueMs();
    watch.backlog_file = file_.BacklogFile();
    return watch;
  }

  void Report() {
    if (!failed_ || reported_) return;
    reported_ = true;
    pc::CPrintf(kStoppedFormat, path_, reason_);
  }

  void Close() {
    if (!failed_ && file_.IsOpen() && !gathered_.empty()) WriteGathered(pc::NowMs());
    file_.Close(kClosePatienceMs);
  }

 private:
  void WriteGathered(uint64_t now) {
    pacer_.Wrote(now);
    file_.ShowToCrash(nullptr, 0);
    const bool written = file_.Write(gathered_.data(), gathered_.size(), reason_, sizeof reason_);
    gathered_.clear();
    if (!written) {
      Stop();
      return;
    }
    WatchBacklog();
  }

  // Everything else goes on; the window says so once, from the main loop.
  void Stop() {
    failed_ = true;
    gathered_.clear();
    file_.Close();
  }

  void WatchBacklog() {
    const size_t backlog = file_.Backlog();
    if (backlog == 0) {
      behind_ = false;
      return;
    }
    const uint64_t now = pc::NowMs();
    if (!behind_ || file_.Taken() != taken_) behind_since_ms_ = now;
    behind_ = true;
    taken_ = file_.Taken();
    const char* reason = backlog > kBacklogLimit                   ? kBacklogReason
                         : now - behind_since_ms_ >= kStallLimitMs ? kStallReason
                                                                   : nullptr;
    if (reason == nullptr) return;
    std::snprintf(reason_, sizeof reason_, "%s", reason);
    Stop();
  }

  pc::AppendFile file_;
  LineStamp stamp_;
  const char* path_ = "";
  std::string utf8_;
  std::string gathered_;  // lines not yet handed to the system
  LogPacer pacer_;
  char reason_[160] = {};
  bool failed_ = false;
  bool reported_ = false;
  bool timestamps_ = false;       // each line starts with the time
  bool behind_ = false;           // data waits for the reader
  uint64_t behind_since_ms_ = 0;  // since when the reader has taken nothing
  uint64_t taken_ = 0;
};

std::string SessionLogHeader(const pc::LocalTime& when, int port, const std::string& device) {
  // 2026-12-24 14:03:05 +0100
  const long offset = when.utc_offset_s < 0 ? -when.utc_offset_s : when.utc_offset_s;
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d %c%02ld%02ld", when.year % 10000,
                when.month % 100, when.day % 100, when.hour % 100, when.minute % 100,
                when.second % 100, when.utc_offset_s < 0 ? '-' : '+', offset / 3600 % 100,
                offset / 60 % 60);
  // A port named by --port is its name alone: it has no number.
  if (port == 0) return std::string("TOLVANE session log, ") + date + ", serial port " + device;
  return std::string("TOLVANE session log, ") + date + ", serial port " + std::to_string(port) +
         ", device " + (device.empty() ? "(unnamed)" : device);
}

SessionLog::SessionLog(screen::Transcript& transcript) : transcript_(transcript) {}
SessionLog::~SessionLog() {
  if (file_) transcript_.SetSink(nullptr);
}

bool SessionLog::Open(const program::Settings& settings, char* message, size_t message_size) {
  if (settings.log_path == nullptr) return true;
  if (settings.log_path[0] == '\0') {
    std::snprintf(message, message_size, "--log needs a file name: --log=FILE");
    return false;
  }
  const int port = settings.port;
  const std::string header =
      SessionLogHeader(pc::LocalNow(), settings.port_name != nullptr ? 0 : port,
                       pc::SerialDeviceName(pc::PortIndex::OfNumber(port)));
  file_ = std::make_unique<LogFile>();
  if (!file_->Open(settings.log_path, header, settings.timestamps, message, message_size)) {
    return false;
  }
  transcript_.SetSink(file_.get());
  return true;
}

void SessionLog::ReportFailure() {
  if (!file_) return;
  file_->Service();
  file_->Report();
}

pc::IdleWatch SessionLog::Watch() const {
  return file_ ? file_->Watch() : pc::IdleWatch{};
}

void SessionLog::Close() {
  transcript_.Finish();
  transcript_.SetSink(nullptr);
  if (file_) file_->Close();
}

}  // namespace logging
