// The PC stand-in on Linux: ties the terminal, the serial device, the clock and the signals into
// the machine the program runs on.
#include "platform/linux/machine.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform/linux/clock.h"
#include "platform/linux/shell.h"
#include "platform/linux/signals.h"
#include "platform/linux/waiter.h"

namespace platform {
namespace {

// Descriptors 0-2 closed at start would be taken by the terminal or a pipe and then be mistaken
// for the standard streams; /dev/null fills them. Returns whether standard output was among them.
bool EnsureStandardDescriptors() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (fd == 1) stdout_closed = true;
    const int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  return stdout_closed;
}

}  // namespace

LinuxMachine::LinuxMachine(const char* tty_path) : MachineCore(serial_), tty_(tty_path) {
  clock = this;
  serial_device = this;
  keyboard = this;
  display = this;
  streams = this;
  shell = this;
}

LinuxMachine::~LinuxMachine() {
  CloseSerial();
  tty_.Restore();
  if (handlers_installed_) RemoveSignalHandlers();
}

bool LinuxMachine::Start(char* error, size_t error_size, bool with_terminal) {
  if (started_) return true;
  // What is written to a closed standard output is lost, as on a failing one.
  if (EnsureStandardDescriptors()) stdout_failure_ = "closed";
  if (!InstallSignalHandlers(error, error_size)) return false;
  handlers_installed_ = true;
  if (with_terminal && !tty_.Open(error, error_size)) {
    RemoveSignalHandlers();
    handlers_installed_ = false;
    return false;
  }
  UseFineTimerSlack();
  if (with_terminal) {
    int rows, cols;
    tty_.Size(&rows, &cols);
    resize_settle_.Start(rows);
  }
  renderer_.Invalidate();
  gate_.Invalidate();
  started_ = true;
  return true;
}

machine::MachineCore::PauseWoke LinuxMachine::SleepInPause(uint64_t deadline_ns, bool hear_received,
                                                           PauseWatch& watch) {
  // While a received byte can end the pause, the device itself is watched too: the kernel wakes
  // this thread when the byte lands, and the byte is taken here through the receive path, so an
  // answer costs one wake-up rather than the reader's and then this thread's after it. Such a
  // wait is made in the watch set, which holds the device as an exclusive source, so that the
  // byte wakes this thread alone and not the reader as well. What the reader takes meanwhile
  // still ends the pause through its wake-up, and while the reader is handing bytes over, the
  // next wait listens for that wake-up alone. Watching stops for the rest of the pause when the
  // device gives an end (the line is lost then).
  // A frame the terminal has not taken yet goes on out meanwhile. With the kitty protocol the
  // terminal reports Alt on its own: its input is read during the pause too, so that the legend
  // follows the key, unless the keys typed ahead are full (the input then waits where it is).
  const bool keys_in = tty_.kitty() && !tty_.gone() && !tty_.held_back();
  const bool tty_out = tty_.OutputPending();
  const bool watch_now = watch.device && !watch.receiver_busy;
  const bool in_set = watch_now && watch_.IsOpen();
  watch.receiver_busy = false;
  PauseWoke woke;
  uint32_t device = 0, tty = 0;
  bool signals = false;
  if (in_set) {
    watch_.Keep(SignalWakeFd(), EPOLLIN);
    watch_.Keep(serial_.lost_fd(), EPOLLIN);
    watch_.Keep(serial_.wake_fd(), EPOLLIN);
    watch_.Keep(tty_.fd(), (keys_in ? EPOLLIN : 0u) | (tty_out ? EPOLLOUT : 0u));
    if (watch_.WaitUntilNs(deadline_ns) <= 0) {
      woke.again = true;
      return woke;
    }
    device = watch_.Fired(serial_.fd());
    tty = watch_.Fired(tty_.fd());
    signals = watch_.Fired(SignalWakeFd()) != 0;
    woke.received = watch_.Fired(serial_.wake_fd()) != 0;
    if (signals) DrainSignalWake();
  } else {
    Waiter wait;
    const int signal_place = wait.ListenToSignals();
    wait.Listen(serial_.lost_fd(), POLLIN);
    const int wake_place = wait.Listen(serial_.wake_fd(), hear_received ? POLLIN : 0);
    const int tty_place = wait.Listen(tty_.fd(), (keys_in ? POLLIN : 0) | (tty_out ? POLLOUT : 0));
    const int device_place = wait.Listen(serial_.fd(), watch_now ? POLLIN : 0);
    if (wait.WaitUntilNs(deadline_ns) <= 0) {
      woke.again = true;
      return woke;
    }
    // poll's event bits are epoll's for input, output, an error and a hang-up.
    device = static_cast<uint16_t>(wait.Fired(device_place));
    tty = static_cast<uint16_t>(wait.Fired(tty_place));
    signals = wait.Fired(signal_place) != 0;
    woke.received = wait.Fired(wake_place) != 0;
  }
  if (device != 0) {
    // A hang-up or an error is read too: the read finds the end (the line is lost then), and
    // what came before it is delivered first.
    LinuxSerial::Take took = (device & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0
                                 ? serial_.TakeReceived(in_set)
                                 : LinuxSerial::Take::kEnd;
    // A hang-up with nothing left to read: the reader, which the set kept asleep, may never look.
    if (took == LinuxSerial::Take::kNothing && (device & (EPOLLHUP | EPOLLERR)) != 0) {
      serial_.MarkLost((device & EPOLLHUP) != 0 ? "hang-up" : "device error");
      took = LinuxSerial::Take::kEnd;
    }
    if (took == LinuxSerial::Take::kEnd) watch.device = false;
    if (took == LinuxSerial::Take::kBusy) watch.receiver_busy = true;
  }
  if ((tty & EPOLLOUT) != 0) tty_.FlushOutput();
  if (signals) CheckSignals();
  woke.keys = (tty & ~EPOLLOUT) != 0;
  return woke;
}

// ---- Serial device.

void LinuxMachine::WaitForLineRoom() {
  CheckSignals();
  Waiter wait;
  const int device = wait.Listen(serial_.fd(), POLLOUT);
  wait.ListenToSignals();
  if (wait.WaitMs(-1) < 0) return;
  const short events = wait.Fired(device);
  if ((events & POLLOUT) == 0 && (events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    serial_.MarkLost((events & POLLHUP) != 0 ? "hang-up" : "device error");
  }
}

// ---- Shell.

bool LinuxMachine::RunCommand(const char* command, void (*received)(), char* failure,
                              size_t failure_size) {
  CheckSignals();
  CommandWait wait;
  wait.signal_fd = SignalWakeFd();
  wait.drain_signal = DrainSignalWake;
  wait.pending_signal = PendingTerminateSignal;
  wait.received_fd = serial_.wake_fd();
  // A device gone meanwhile (its adapter off with the board) is let go of, to come back by name.
  wait.drain_received = [this] {
    serial_.DrainWake();
    LookForLostDevice();
  };
  wait.received = received;
  const bool ok = RunShellCommand(command, STDERR_FILENO, wait, failure, failure_size);
  CheckSignals();
  return ok;
}

// ---- Keyboard.

bool LinuxMachine::PumpKeys() {
  const bool input = tty_.Pump();
  terminal::KeyDecoder& keys = tty_.keys();
  // A character the PC cannot type does not vanish without a sign.
  if (keys.TakeNoPcForm() > 0 && tty_.active()) tty_.Send("\a", 1);
  const uint64_t now = MonotonicMs();
  const uint64_t due = keys.NextDeadline();
  if (tty_.held_back()) return input;
  tty_.Tick(now);
  NoteShiftState();
  return input || (due != 0 && due <= now);
}

bool LinuxMachine::AltHeldNow() {
  const int console_alt = tty_.ConsoleAlt();
  return console_alt >= 0 ? console_alt != 0 : tty_.keys().AltHeld(MonotonicMs());
}

void LinuxMachine::SleepForKeys() {
  Waiter wait;
  wait.Listen(tty_.fd(), InputEvents());
  wait.ListenToSignals();
  wait.WaitMs(KeyTimeoutMs(MonotonicMs()));
  // A resize or a continue while waiting shows at once, and so does what a terminal that was slow
  // to read took meanwhile.
  Present(true);
}

void LinuxMachine::FlushKeys() {
  // Everything the terminal has sent so far is read and dropped, a lone Esc or a key whose bytes
  // are still coming with it.
  do {
    tty_.ClearKeys(false);
    PumpKeys();
  } while (tty_.HasKey());
  tty_.ClearKeys(true);
  CheckSignals();
}

uint8_t LinuxMachine::ShiftState() {
  const int console_alt = tty_.ConsoleAlt();
  if (console_alt >= 0) return console_alt != 0 ? pc::kShiftAlt : 0;
  // Only kitty's Alt events arrive as input of their own; elsewhere the Alt hint depends on the
  // keys already read and on the time alone, and a read here would cost a system call per pass.
  if (tty_.kitty()) PumpKeys();
  return tty_.keys().AltHeld(MonotonicMs()) ? pc::kShiftAlt : 0;
}

// ---- Speaker.

void LinuxMachine::SpeakerTone(unsigned) {
  if (tty_.active()) tty_.Send("\a", 1);
}

// ---- Idle wait.

machine::MachineCore::IdleWoke LinuxMachine::SleepIdle(const IdleSleep& sleep) {
  // Level-triggered sources, drained only after the poll: terminal input, a signal or a byte
  // handed over since the program last looked (the eventfd stays readable) makes the poll return
  // at once. A decoder deadline already passed gives a timeout of 0. A file's backlog goes on out
  // when its reader takes it again: room in it ends the wait.
  Waiter wait;
  const int tty = wait.Listen(tty_.fd(), InputEvents());
  wait.ListenToSignals();
  const int wake = wait.Listen(serial_.wake_fd(), sleep.hear_received ? POLLIN : 0);
  wait.Listen(sleep.backlog_file, POLLOUT);
  const int timeout =
      EarlierTimeout(KeyTimeoutMs(sleep.now_ms), PollTimeoutUntil(sleep.end_ms, sleep.now_ms));
  const int fired = wait.WaitMs(timeout);
  IdleWoke woke;
  woke.received = wait.Fired(wake) != 0;
  // Terminal input, or the time that settles a lone Esc or ends the Alt hint.
  if (wait.Readable(tty)) {
    PumpKeys();
  } else {
    tty_.Tick(MonotonicMs());
    NoteShiftState();
  }
  // A terminal that was slow to read takes the rest of the frame.
  woke.show_frame = fired == 0 || wait.Writable(tty);
  return woke;
}

int LinuxMachine::KeyTimeoutMs(uint64_t now_ms) {
  const int timeout = PollTimeoutUntil(tty_.keys().NextDeadline(), now_ms);
  // The Linux console sends no input for Alt: its state is looked at now and then.
  return tty_.linux_console() ? EarlierTimeout(timeout, kConsoleAltPollMs) : timeout;
}

short LinuxMachine::InputEvents() const {
  return static_cast<short>(POLLIN | (tty_.OutputPending() ? POLLOUT : 0));
}

// ---- Display.

int LinuxMachine::TallRows() {
  int rows, cols;
  tty_.Size(&rows, &cols);
  return rows;
}

void LinuxMachine::HearResize() {
  if (!TakeResize()) return;
  renderer_.Invalidate();
  int rows, cols;
  tty_.Size(&rows, &cols);
  HeardResize(rows);
}

void LinuxMachine::Present(bool force) {
  if (!tty_.active() || tty_.gone()) return;
  HearResize();
  // A terminal that has not taken the last frame yet gets its rest first; the changes since wait
  // for the next frame, which draws them all.
  if (!tty_.FlushOutput()) return;
  const uint64_t now = MonotonicMs();
  pc::Console& console = pc::TheConsole();
  const std::optional<machine::FrameGate::Frame> frame = gate_.Take(now, force, console);
  if (!frame) return;
  frame_.clear();
  if (frame->changed) {
    terminal::RenderOptions options;
    options.truecolor = tty_.colours().truecolor;
    options.palette256 = tty_.colours().palette256;
    options.erase_keeps_pen = tty_.fills().erase_keeps_pen;
    options.repeats = tty_.fills().repeats;
    tty_.Size(&options.term_rows, &options.term_cols);
    renderer_.Render(console, options, frame_);
  }
  if (frame->bells > 0) frame_ += '\a';
  // Never waits: what the terminal cannot take now goes out as it reads.
  tty_.Send(frame_.data(), frame_.size());
  gate_.Shown(now, console);
}

void LinuxMachine::RestoreDisplay() {
  tty_.Restore();
}

// ---- Signals and the end.

void LinuxMachine::CheckSignals() {
  if (TakeContinue() && tty_.active()) {
    tty_.Resume();
    renderer_.Invalidate();
    gate_.Invalidate();
  }
  if (terminating_) return;
  int sig = PendingTerminateSignal();
  if (sig == 0 && tty_.gone()) sig = SIGHUP;
  if (sig == 0) return;
  terminating_ = true;
  ending_signal_ = sig;
  MarkTerminating();
  if (pc::TerminateHook hook = pc::GetTerminateHook()) hook(sig);
  Exit(128 + sig);
}

void LinuxMachine::Exit(int status) {
  CloseSerial();
  tty_.Restore();
  std::fflush(nullptr);
  // SIGQUIT asks for a core dump: once everything is put back, the signal ends the program as it
  // would have without the handler.
  if (ending_signal_ == SIGQUIT) EndAsSignal(SIGQUIT);
  _exit(status);
}

}  // namespace platform
