// What the machines of every platform do alike, over the system pieces each supplies.
#include "machine/machine_core.h"

#include <algorithm>

#include "line/drain.h"
#include "pc/pc.h"

namespace machine {

void MachineCore::Delay(unsigned ms) {
  // The pause counts from the call: SerialPutByte returned when its byte entered the transmitter,
  // and the byte is still being shifted out, as on the PC. A frame drawn first is part of the
  // pause, not added to it. One deadline: an interrupted wait goes on to the same end, and a late
  // wake-up is never made up for by a shorter next pause.
  const uint64_t deadline = ClockNs() + ms * 1000000ull;
  Present(FramePacer::PauseShowsScreen(ms));
  CheckSignals();
  if (FramePacer::SleepsOnClock(ms)) {
    // The short pauses between characters sleep on the clock alone, which wakes closest to the
    // deadline, and aim before it by what the clock has lately been late; the keys wait for the
    // next look at them, a few milliseconds later, so that each pause costs one wait.
    wake_advance_.Pause(
        ms, deadline, [this] { return ClockNs(); },
        [this](uint64_t ns) { return SleepOnClockUntilNs(ns); },
        [this] { return port_.Lost() != nullptr; }, [this] { CheckSignals(); });
  } else {
    PauseUntilNs(deadline, nullptr);
  }
  CheckSignals();
}

bool MachineCore::DelayUntil(unsigned ms, pc::Condition ready) {
  Present(FramePacer::PauseShowsScreen(ms));
  CheckSignals();
  const bool done = PauseUntilNs(ClockNs() + ms * 1000000ull, &ready);
  CheckSignals();
  return done;
}

bool MachineCore::PauseUntilNs(uint64_t deadline_ns, const pc::Condition* ready) {
  PauseWatch watch;
  watch.device = ready != nullptr;
  for (;;) {
    if (ready != nullptr && (*ready)()) return true;
    if (port_.Lost() != nullptr) return false;
    if (ClockNs() >= deadline_ns) return false;
    // The receive wake-up is only listened to when a received byte can end the pause; it is
    // drained here and the condition looked at again before the next sleep, so a byte that comes
    // meanwhile leaves it signalled.
    const PauseWoke woke = SleepInPause(deadline_ns, ready != nullptr, watch);
    if (woke.again) continue;
    if (woke.received) port_.DrainWake();
    // The console is read when its input ended the sleep; what it changed shows at once.
    if (woke.keys && PumpKeys()) Present(true);
    CheckSignals();
  }
}

void MachineCore::SerialPutByte(uint8_t byte) {
  if (!port_.IsOpen() || port_.Lost() != nullptr) return;
  // The program waits for the holding register as the PC does at the UART, and for a device that
  // takes no more for now until it has room (a failed device is lost then, and drops the byte).
  PutThroughTransmitter(
      transmitter_, [this] { return ClockNs(); },
      [this](uint64_t entry) { PauseUntilNs(entry, nullptr); },
      [this, byte] { return port_.TryPut(byte); }, [this] { WaitForLineRoom(); });
}

bool MachineCore::OpenSerial(pc::PortIndex port, const pc::LineSettings& line,
                             pc::RxHandler handler, char* error, size_t error_size) {
  if (!port_.Open(port, line, handler, error, error_size)) return false;
  transmitter_.SetLine(line);
  return true;
}

void MachineCore::CloseSerial() {
  port_.Close(line::CloseDrainDeadlineNs(ClockNs(), transmitter_.IdleTime()));
  LineClosed();
}

void MachineCore::LookForLostDevice() {
  if (port_.LookForLost(NowMs()) == line::SerialPort::Reopen::kBack) transmitter_.Reset();
}

bool MachineCore::KeyPressed() {
  PumpKeys();
  // A flood of output is shown at the frame rate while the program keeps checking for keys.
  Present(false);
  CheckSignals();
  return HasKey();
}

uint16_t MachineCore::ReadKey() {
  Present(true);
  for (;;) {
    PumpKeys();
    CheckSignals();
    if (HasKey()) return PopKey();
    // What the shift hook drew while the input was read shows before the sleep.
    Present(true);
    SleepForKeys();
  }
}

bool MachineCore::WithdrawKey(uint16_t key) {
  // Asked between every two characters of a transfer: the console is read at most every few
  // milliseconds, which no one typing notices and which keeps the pauses to their length.
  const uint64_t now = NowMs();
  if (now - last_withdraw_pump_ms_ >= kWithdrawPumpMs) {
    last_withdraw_pump_ms_ = now;
    PumpKeysBetweenCharacters();
  }
  CheckSignals();
  return TakeKey(key);
}

void MachineCore::NoteShiftState() {
  const bool alt = AltHeldNow();
  if (alt == told_alt_) return;
  told_alt_ = alt;
  pc::ShiftStateChanged();
}

bool MachineCore::Resized() {
  if (!ScreenActive()) return false;
  HearResize();
  return resize_settle_.Take(NowMs());
}

void MachineCore::HeardResize(int rows) {
  gate_.Invalidate();
  // Heard at the next whole millisecond: taken at a whole millisecond passed, the size has held
  // still for all of the settling time, never a fraction less.
  resize_settle_.Heard((ClockNs() + 999999) / 1000000, rows);
}

void MachineCore::IdleWait(int at_most_ms, const pc::IdleWatch& watch) {
  // Bytes that trickle in wake the loop for each one: the screen follows at the frame rate, and a
  // frame held back is drawn when the sleep below times out.
  Present(false);
  CheckSignals();
  LookForLostDevice();
  if (HasKey()) return;
  // Every source of the sleep stays signalled until it is taken, so nothing that came before it is
  // slept through. Received bytes that may wait for the next frame are not listened to (the frame
  // pacer says why); keys and requests to end still wake at once, and the ring is drained before
  // any key is looked at.
  IdleSleep sleep;
  sleep.now_ms = NowMs();
  sleep.hear_received = LineWakes() && !gate_.pacer().ReceivedMayWait(sleep.now_ms);
  // Bytes a pause took on this thread signalled no wake-up: they count as one.
  const bool took = sleep.hear_received && port_.TookUnannounced();
  sleep.end_ms =
      IdleDueMs(sleep.now_ms, at_most_ms, sleep.hear_received, FramePending(), took, watch);
  sleep.backlog_file = watch.backlog_file;
  const IdleWoke woke = SleepIdle(sleep);
  // Drained only when it ended the sleep (or stood in for it): one that came beside another
  // source stays signalled and ends the next sleep at once.
  if (woke.received || took) port_.DrainWake();
  if (woke.show_frame) Present(false);
  CheckSignals();
  LookForLostDevice();
}

bool MachineCore::FramePending() {
  return ScreenTakesFrame() && gate_.Pending(pc::TheConsole());
}

uint64_t MachineCore::IdleDueMs(uint64_t now_ms, int at_most_ms, bool hear_received,
                                bool frame_pending, bool took, const pc::IdleWatch& watch) {
  uint64_t first = 0;
  const auto earlier = [&first](uint64_t at_ms) {
    if (at_ms != 0 && (first == 0 || at_ms < first)) first = at_ms;
  };
  if (at_most_ms >= 0) earlier(std::max<uint64_t>(now_ms + static_cast<uint64_t>(at_most_ms), 1));
  // A lost line is looked for again when due.
  if (port_.IsOpen() && port_.Lost() != nullptr && port_.Watched()) {
    const uint64_t reopen = port_.NextReopenMs();
    if (reopen != 0) earlier(std::max(reopen, now_ms));
  }
  // A resize waiting to settle ends the wait when it has, for the main loop to lay the screen out
  // again; one that has settled is the main loop's to take, and no reason to wake again.
  if (resize_settle_.DueMs() > now_ms) earlier(resize_settle_.DueMs());
  earlier(watch.due_ms);
  // A backlog's reader that takes nothing more sends no event: the program looks now and then
  // whether it has stopped for good.
  if (watch.backlog_file >= 0) earlier(now_ms + kBacklogRetryMs);
  const int limit = gate_.pacer().IdleLimitMs(now_ms, frame_pending, hear_received);
  if (limit >= 0) earlier(std::max<uint64_t>(now_ms + static_cast<uint64_t>(limit), 1));
  // Bytes a pause took on this thread wrote no wake-up: they count as one.
  if (took) earlier(std::max<uint64_t>(now_ms, 1));
  return first;
}

}  // namespace machine
