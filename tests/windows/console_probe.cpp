// Shows a known screen through the Windows console piece and writes what it reads (keys, Alt
// state, characters without a PC form, window size) to a log, for checking it under wine.
#include <cstdio>
#include <cstring>

#include "pc/console.h"
#include "platform/windows/clock.h"
#include "platform/windows/console_window.h"

namespace {

// How long the probe waits for the next key before it gives up and ends.
constexpr uint64_t kIdleNs = 20'000'000'000;

// A double-line frame in yellow on blue round the top rows, box and shade characters in colours,
// and the bottom-right cell filled: the screen a check compares cell by cell.
void DrawKnownScreen(pc::Console& screen) {
  screen.Reset(0x07);
  screen.Window(1, 1, 40, 3);
  screen.TextColor(14);
  screen.TextBackground(1);
  screen.ClrScr();
  screen.Window(1, 1, 80, 25);
  for (int c = 0; c < 40; ++c) {
    screen.SetCell(0, c, {0xCD, 0x1E});
    screen.SetCell(2, c, {0xCD, 0x1E});
  }
  screen.SetCell(0, 0, {0xC9, 0x1E});
  screen.SetCell(0, 39, {0xBB, 0x1E});
  screen.SetCell(1, 0, {0xBA, 0x1E});
  screen.SetCell(1, 39, {0xBA, 0x1E});
  screen.SetCell(2, 0, {0xC8, 0x1E});
  screen.SetCell(2, 39, {0xBC, 0x1E});
  const char title[] = "TOLVANE console probe";
  for (size_t i = 0; i < std::strlen(title); ++i) {
    screen.SetCell(1, 2 + static_cast<int>(i), {static_cast<uint8_t>(title[i]), 0x1F});
  }
  const uint8_t shades[] = {0xB0, 0xB1, 0xB2, 0xDB, 0x01, 0x10, 0x7F, 0xE1};
  for (size_t i = 0; i < sizeof shades; ++i) {
    screen.SetCell(4, static_cast<int>(i), {shades[i], static_cast<uint8_t>(0x40 | (i + 8))});
  }
  screen.SetCell(24, 79, {0xDB, 0x4E});
  screen.GotoXY(3, 7);
}

void ShowLastKey(pc::Console& screen, uint16_t key) {
  char text[32];
  std::snprintf(text, sizeof text, "key %04X", key);
  for (size_t i = 0; i < std::strlen(text); ++i) {
    screen.SetCell(6, static_cast<int>(i), {static_cast<uint8_t>(text[i]), 0x0A});
  }
}

FILE* g_log = nullptr;

// Notes the console's control events (Ctrl+C, Ctrl+Break, closing) and takes them, so that the
// probe ends through its own way out.
BOOL WINAPI OnControl(DWORD event) {
  if (g_log != nullptr) {
    std::fprintf(g_log, "control event %lu\n", event);
    std::fflush(g_log);
  }
  return TRUE;
}

// Writes the key records waiting, as the console gives them, before the console piece reads them.
void LogRecords(HANDLE input, FILE* log) {
  INPUT_RECORD records[64];
  DWORD n = 0;
  if (!PeekConsoleInputW(input, records, 64, &n)) return;
  for (DWORD i = 0; i < n; ++i) {
    if (records[i].EventType != KEY_EVENT) {
      std::fprintf(log, "record type %u\n", static_cast<unsigned>(records[i].EventType));
      continue;
    }
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    std::fprintf(log, "record %s vk %02X scan %02X char %04X state %04lX repeat %u\n",
                 key.bKeyDown ? "down" : "up", key.wVirtualKeyCode, key.wVirtualScanCode,
                 static_cast<unsigned>(key.uChar.UnicodeChar), key.dwControlKeyState,
                 key.wRepeatCount);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* log_path = argc > 1 ? argv[1] : "console_probe.log";
  FILE* log = std::fopen(log_path, "wb");
  if (log == nullptr) return 2;
  g_log = log;
  SetConsoleCtrlHandler(OnControl, TRUE);
  // A line in the console's own screen buffer, to be seen again once the probe has restored it.
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"before the probe\r\n", 18, &written, nullptr);
  platform::WinConsole console;
  char error[160];
  if (!console.Open(error, sizeof error)) {
    std::fprintf(log, "open failed: %s\n", error);
    std::fclose(log);
    return 1;
  }
  int rows = 0;
  int cols = 0;
  console.Size(&rows, &cols);
  std::fprintf(log, "size %d %d\n", rows, cols);
  pc::Console screen;
  DrawKnownScreen(screen);
  console.Draw(screen, true);
  std::fprintf(log, "ready\n");
  std::fflush(log);

  bool alt = false;
  bool quit = false;
  while (!quit) {
    const HANDLE input = console.input();
    if (platform::WaitUntilNs(platform::MonotonicNs() + kIdleNs, &input, 1) < 0) {
      std::fprintf(log, "idle\n");
      break;
    }
    LogRecords(input, log);
    console.Pump();
    if (console.TakeResize()) {
      console.Size(&rows, &cols);
      std::fprintf(log, "resize %d %d\n", rows, cols);
    }
    if (console.AltHeld() != alt) {
      alt = console.AltHeld();
      std::fprintf(log, "alt %d\n", alt ? 1 : 0);
    }
    if (const int n = console.TakeNoPcForm(); n > 0) {
      std::fprintf(log, "no pc form %d\n", n);
      console.Beep();
    }
    while (console.HasKey()) {
      const uint16_t key = console.PopKey();
      std::fprintf(log, "key %04X\n", key);
      ShowLastKey(screen, key);
      if (key == 0x1000) quit = true;  // Alt+Q
    }
    std::fflush(log);
    console.Draw(screen, false);
  }
  console.Restore();
  WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), L"after the probe\r\n", 17, &written, nullptr);
  std::fprintf(log, "restored\n");
  std::fclose(log);
  return 0;
}
