// Start-up order, the main loop that echoes the line and runs the key table, and the orderly exit.
#include "frame/main_loop.h"

#include <cstdint>

#include "frame/options.h"
#include "logging/session_log.h"
#include "pc/pc.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "target/target.h"
#include "transfer/transfer.h"

namespace frame {

namespace {

constexpr char kOverflow1[] = "ERROR - Communications Port Buffer Overflow\n";
constexpr char kOverflow2[] = "        Incoming Data May Be Lost\n";

// The commands of the function keys. Each tells the user in the window what it came to; the
// results they hand back are for a scripted run and are let be here.
void DoBootOnly(Session& session) {
  target::BootOnly(session.Link());
}
void DoBootAndMon(Session& session) {
  target::BootAndMon(session.Transfers());
}
void DownloadPrompted(Session& session) {
  transfer::Download(session.Transfers(), nullptr, transfer::kKeyboardRecordMarker);
}
void ClearWindow(Session& session) {
  session.Screen().Draw();
}
void DoBurn(Session& session) {
  transfer::BurnEEPROM(session.Transfers());
}
void RedrawAndErase(Session& session) {
  session.Screen().Draw();
  transfer::EraseEEPROM(session.Link());
}
void DoSendByte(Session& session) {
  transfer::SendByte(session.Link());
}

constexpr uint8_t kQuitScan = 0x10;                      // Alt+Q
constexpr uint16_t kQuitKey = uint16_t{kQuitScan} << 8;  // as the keyboard gives it

struct KeyAction {
  uint8_t scan;
  void (*action)(Session& session);
};

// Function keys by scan code; a scan code not listed does nothing. Alt+Q (kQuitScan) ends the
// loop and is taken before the table.
constexpr KeyAction kKeyTable[] = {
    {0x3B, nullptr},           // F1
    {0x3C, DoBootOnly},        // F2
    {0x3D, DoBootAndMon},      // F3
    {0x3E, DownloadPrompted},  // F4
    {0x3F, ClearWindow},       // F5
    {0x6A, DoBurn},            // Alt+F3
    {0x6B, RedrawAndErase},    // Alt+F4
    {0x6C, DoSendByte},        // Alt+F5
    // Ctrl+F3 to Ctrl+F5 do what Alt+F3 to Alt+F5 do: terminals that keep Alt+Fn for themselves
    // leave the user these keys instead.
    {0x60, DoBurn},          // Ctrl+F3
    {0x61, RedrawAndErase},  // Ctrl+F4
    {0x62, DoSendByte},      // Ctrl+F5
};

// Sends a typed character or runs the function key's command; true when the key (or an Alt+Q
// typed behind it) ends the program.
bool HandleKey(Session& session, uint16_t key) {
  const auto ch = static_cast<uint8_t>(key & 0xFF);
  if (ch != 0) {
    session.Link().ComPutByte(ch == 0x08 ? 0x7F : ch);
    // Typed-ahead keys (a paste) go out one by one at line speed; an Alt+Q behind them is taken
    // at once, and the keys still waiting are dropped with the end.
    return pc::WithdrawKey(kQuitKey);
  }
  const auto scan = static_cast<uint8_t>(key >> 8);
  if (scan == kQuitScan) return true;
  for (const KeyAction& entry : kKeyTable) {
    if (entry.scan == scan) {
      if (entry.action != nullptr) entry.action(session);
      return false;
    }
  }
  return false;
}

// Every way out puts things back in this order: the log's last lines written, the port closed
// (nothing when it was not open yet), the user's terminal as it was.
void EndSession(Session& session) {
  session.Log().Close();
  session.Link().ComClose();
  screen::RestoreScreen();
}

// A signal from outside ends the program the orderly way, from wherever it waits.
void Terminate(Session& session, int signal) {
  EndSession(session);
  pc::Exit(128 + signal);
}

// Alt+Q while the port is being opened ends the program as it does from the loop.
bool QuitDuringOpen(Session& session) {
  if (!pc::WithdrawKey(kQuitKey)) return false;
  EndSession(session);
  pc::Exit(0);
}

}  // namespace

int Main(Session& session) {
  pc::SetTerminateHook([&session](int signal) { Terminate(session, signal); });
  pc::SpeakerOff();
  if (!ParseOptions(session)) return 1;
  serial::Link& link = session.Link();
  screen::Screen& screen = session.Screen();
  screen.Draw();
  screen.HookShiftState();
  // Alt+Q quits while the port's host name is looked up, however long the resolver tries.
  pc::SetQuitHook([&session] { return QuitDuringOpen(session); });
  const bool opened = link.ComOpen(session.Settings());
  pc::SetQuitHook(nullptr);
  if (!opened) {
    session.Log().Close();
    return 1;
  }
  // Ctrl-Break checking stays off: the terminal is in raw mode, so Ctrl+C arrives as the
  // character 0x03 and goes to the board like any other key.
  screen::FlushKeys();
  link.ComPutLine("h");

  bool quit = false;
  while (!quit) {
    // The history view, when shown, stays on the screen while the live window takes the output.
    session.History().BeginWindowOutput();
    // A window made taller or shorter is followed here, between two passes, where no command is
    // halfway through its screen: what the window showed comes back from the transcript, and the
    // bytes not yet shown wait in the ring and are echoed next, where the output left off.
    if (pc::DisplayResized()) screen.Refit();
    pc::TextColor(screen::kWhite);
    link.EchoReceived();
    session.Log().ReportFailure();
    screen.PollAltLegend();
    if (link.TakeRxOverflow()) {
      pc::CPuts(kOverflow1);
      pc::CPuts(kOverflow2);
    }
    session.History().EndWindowOutput();
    if (pc::KeyPressed()) {
      const uint16_t key = pc::ReadKey();
      if (!session.History().Key(key)) quit = HandleKey(session, key);
    } else if (!link.ComDataReady() && screen.LegendMatchesAlt()) {
      // Nothing to do in this pass: sleep until a key, a byte, a resize or a signal, or until the
      // session log has lines due or room for what waits for its reader.
      pc::WaitForEvent(session.Log().Watch());
    }
  }

  EndSession(session);
  return 0;
}

}  // namespace frame
