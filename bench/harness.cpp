// Building blocks of the benchmarks: reports, tolvane in its terminal, both ends of a line, the
// simulator's log and bare pauses.
#include "harness.h"

#include <errno.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace bench {
namespace {

// Waits until the line has carried `text` (the opening "h" command line, for one).
bool WaitForWire(Program& program, const SerialPair& line, Wire& wire, std::string_view text,
                 int timeout_ms) {
  // The text is looked for before the deadline and the exit are checked, so bytes that came with
  // the last pump still count. Pumping in 50 ms slices bounds how long an exit goes unnoticed.
  const double end = NowMs() + timeout_ms;
  while (wire.bytes.find(text) == std::string::npos) {
    if (NowMs() >= end || program.Exited()) return false;
    PumpBoth(program, line, wire, 50);
  }
  return true;
}

// Points `link` at `target`: a new link renamed over the old one, so that an open that follows the
// link at any moment finds either target, never no link.
bool PointLink(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  // A link left over under this name would make symlink fail. Usually there is none, so the result
  // of unlink does not matter.
  unlink(fresh.c_str());
  return symlink(target.c_str(), fresh.c_str()) == 0 &&
         std::rename(fresh.c_str(), link.c_str()) == 0;
}

}  // namespace

// The result is cut at 511 characters, so text of open length, such as a whole screen, is joined
// with + and not passed through here.
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void Say(const std::string& line) {
  std::printf("    %s\n", line.c_str());
  std::fflush(stdout);
}

// Only the figure changes: `met` and `ran` stay as the caller set them, so a benchmark returns
// through here before it sets either to true.
Result Failed(Result result, const std::string& why) {
  Say("FAILED: " + why);
  result.figure = "failed: " + why;
  return result;
}

void CopyDemo(const Config& config, const TempDir& dir) {
  for (const char* name : {"tinyld.bin", "pebblegx.bin", "wardengx.hex", "sample.hex"}) {
    dir.CopyIn(config.demo, name);
  }
}

// Both ports lead to the same device, whichever one the program opens. Returns nullptr, after
// saying why, when a link cannot be set or the help screen does not appear in time.
std::unique_ptr<Program> StartTolvane(const Config& config, const std::string& device,
                                      const std::string& cwd, const Env& env,
                                      const std::vector<std::string>& args, int rows) {
  support::SessionOptions options;
  const wine::Prefix* prefix = config.wine_prefix;
  if (prefix == nullptr) {
    options.argv = {config.tolvane};
    options.env = {{"TOLVANE_COM1", device}, {"TOLVANE_COM2", device}};
  } else {
    for (int port : {1, 2}) {
      if (!PointLink(prefix->ComLink(port), device)) {
        Say("cannot point " + prefix->ComLink(port) + " at " + device);
        return nullptr;
      }
    }
    options.argv = {config.wine, config.windows_exe};
    options.env = prefix->Environment();
  }
  // Appended last, so that under Wine the arguments follow the executable's name and reach
  // tolvane, not Wine.
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.rows = rows;
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.cwd = cwd;
  auto program = std::make_unique<Program>(options);
  if (!program->WaitForText(0, kHelpEnd,
                            prefix == nullptr ? kStartPatienceMs : kWineStartPatienceMs)) {
    Say("tolvane did not show its help screen; the screen was:\n" + program->Screen());
    return nullptr;
  }
  program->Send(" ");
  return program;
}

// Keeps `wire.bytes` and `wire.times` the same length. Bytes read in one call share one time,
// taken when poll returned: three bytes waiting together get three equal times, so gaps between
// them read as 0. A timeout leaves `wire` unchanged.
void PumpBoth(Program& program, const SerialPair& line, Wire& wire, int timeout_ms) {
  pollfd fds[2] = {{program.fd(), POLLIN, 0}, {line.master(), POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  const double now = NowMs();
  if (fds[1].revents & POLLIN) {
    char buffer[4096];
    // Ends only when read gives 0 or an error, so the master must be non-blocking, or this would
    // hang once the line is empty.
    for (;;) {
      const ssize_t n = read(line.master(), buffer, sizeof buffer);
      if (n <= 0) break;
      wire.bytes.append(buffer, static_cast<size_t>(n));
      wire.times.insert(wire.times.end(), static_cast<size_t>(n), now);
    }
  }
  if (fds[0].revents) program.Drain();
}

std::unique_ptr<Program> StartOnLine(const Config& config, const SerialPair& line,
                                     const std::string& cwd, const Env& env,
                                     const std::vector<std::string>& args, int rows) {
  auto program = StartTolvane(config, line.path(), cwd, env, args, rows);
  if (program == nullptr) return nullptr;
  // Discarded on return: the opening bytes are taken off the line here, so that a benchmark's own
  // Wire begins with the command it times.
  Wire wire;
  if (!WaitForWire(*program, line, wire, "h\r", kStartPatienceMs)) {
    Say("tolvane did not send its opening command line");
    return nullptr;
  }
  program->WaitQuiet(300, 5000);
  return program;
}

// Reads entries of three fields, so "1520 in 2B" becomes 1520 ms, to the board, byte 0x2B. Reading
// stops at the first entry that does not fit, and a file that cannot be opened gives an empty
// list.
std::vector<LogByte> ReadSimLog(const std::string& path) {
  std::vector<LogByte> bytes;
  std::ifstream in(path);
  unsigned long long ms = 0;
  std::string way;
  std::string hex;
  while (in >> ms >> way >> hex) {
    bytes.push_back(
        LogByte{ms, way == "in", static_cast<uint8_t>(std::strtoul(hex.c_str(), nullptr, 16))});
  }
  return bytes;
}

// Order is kept, so an offset found in the text built from these bytes is also the index of that
// byte's time.
std::vector<LogByte> BytesToBoard(const std::string& path) {
  std::vector<LogByte> in;
  for (const LogByte& b : ReadSimLog(path)) {
    if (b.to_board) in.push_back(b);
  }
  return in;
}

// Mean length of one pause, lateness included: 2000 pauses of 1 ms that take 2120 ms give 1.06.
// `count` must be above 0.
double BarePauseMs(unsigned ms, int count) {
  double mean = 0;
  // Timer slack belongs to a thread: a thread of its own keeps the benchmark's other waits as
  // they were.
  std::thread sleeper([&] {
    // One nanosecond is the least slack that can be asked for; 0 would restore the thread's
    // default.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const double start = NowMs();
    for (int i = 0; i < count; ++i) {
      timespec deadline{};
      // Each deadline starts from the present time, not from the last deadline, so every late
      // wake-up adds to the total instead of being absorbed by the next pause.
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_nsec += static_cast<long>(ms) * 1000000L;
      deadline.tv_sec += deadline.tv_nsec / 1000000000L;
      deadline.tv_nsec %= 1000000000L;
      // The error comes back as the return value, not in errno. As the deadline is absolute, an
      // interrupted sleep resumes with the same one and gets no longer.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
    }
    mean = (NowMs() - start) / count;
  });
  sleeper.join();
  return mean;
}

// A thread on the master side plays the board and echoes each byte; the slave side times write to
// read. Without a pseudo-terminal all figures are those of an empty RoundTrips.
RoundTrips MeasureRoundTrips(int count, unsigned quiet_ms) {
  support::PtyPair pair(false);
  if (!pair.ok()) return {};
  termios raw = pair.Modes();
  // In raw mode a lone '+' passes at once; line mode would hold it until a newline.
  cfmakeraw(&raw);
  tcsetattr(pair.slave(), TCSANOW, &raw);
  constexpr char kStop = 'q';
  std::thread echo([&] {
    for (char byte = 0; byte != kStop;) {
      if (read(pair.master(), &byte, 1) != 1) return;
      if (write(pair.master(), &byte, 1) != 1) return;
    }
  });
  std::vector<double> trips;
  for (int i = 0; i < count; ++i) {
    // The board answers between pauses, not in a tight loop: leave the line quiet first.
    poll(nullptr, 0, static_cast<int>(quiet_ms));
    const char byte = '+';
    const double start = NowMs();
    char back = 0;
    if (write(pair.slave(), &byte, 1) != 1 || read(pair.slave(), &back, 1) != 1) break;
    trips.push_back(NowMs() - start);
  }
  // The echo thread ends on this byte. If it cannot be written, closing the slave ends the
  // thread's read instead, as join would otherwise wait forever.
  if (write(pair.slave(), &kStop, 1) != 1) pair.CloseSlave();
  echo.join();
  RoundTrips result;
  if (trips.empty()) return result;
  double sum = 0;
  for (double trip : trips) sum += trip;
  result.mean = sum / static_cast<double>(trips.size());
  result.median = Percentile(trips, 0.5);
  return result;
}

double RoundTripMs(int count) {
  return MeasureRoundTrips(count, 1).median;
}

// Nearest rank, and it sorts the caller's vector in place. For 5 values and p = 0.5 the rank is
// ceil(2.5) = 3, so index 2; the clamps keep ranks below 1 or past the end inside the vector.
double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p * static_cast<double>(values.size()));
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return values[std::min(index, values.size() - 1)];
}

// May return fewer than `count` bytes, after a timeout or an exit, or more, as a pump takes all
// that waits; callers compare the contents. Nothing is added once quitting begins.
Wire CollectThenQuit(Program& program, const SerialPair& line, size_t count, int timeout_ms) {
  Wire wire;
  const double end = NowMs() + timeout_ms;
  while (wire.bytes.size() < count && NowMs() < end && !program.Exited()) {
    PumpBoth(program, line, wire, 100);
  }
  program.WaitQuiet(200, 2000);
  program.Stop(kAltQ, 3000);
  return wire;
}

// An empty string means only that no failed handshake was seen, which includes running out of
// time; the callers check the line and the EEPROM afterwards.
std::string AwaitBurnEnd(Program& program, int timeout_ms) {
  bool failed_ack = false;
  program.PumpUntil(
      [&] {
        const std::string screen = program.Screen();
        failed_ack = screen.find("Handshake failed") != std::string::npos;
        return failed_ack || screen.find("burn done") != std::string::npos;
      },
      timeout_ms);
  if (failed_ack) {
    program.Send("\x1b");
    return "an acknowledgement did not come";
  }
  return "";
}

std::string AwaitBootstrapEnd(Program& program) {
  if (!program.PumpUntil(
          [&] {
            const std::string screen = program.Screen();
            return screen.find("Bootstrap ends") != std::string::npos ||
                   screen.find("Bootstrap aborted") != std::string::npos;
          },
          30000)) {
    return "the bootstrap did not end";
  }
  // The wait ends on either message, so the screen is read again to tell an abort from a normal
  // end.
  if (program.Screen().find("Bootstrap aborted") != std::string::npos)
    return "the handshake failed";
  return "";
}

}  // namespace bench
