// A small Windows console program for the wine harness: draws a line of cells, opens COM1, sends
// what it is given and shows the board's answer up to its prompt, then reports each key record,
// numbered, until Esc, and ends with status 7.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

HANDLE out;
int row = 0;

// One line of text at the next row, written as cells the way the program draws its screen.
void Show(const std::string& text) {
  CHAR_INFO cells[80];
  for (int i = 0; i < 80; ++i) {
    cells[i].Char.UnicodeChar = i < static_cast<int>(text.size()) ? text[i] : L' ';
    cells[i].Attributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_BLUE;
  }
  SMALL_RECT area{0, static_cast<SHORT>(row), 79, static_cast<SHORT>(row)};
  WriteConsoleOutputW(out, cells, COORD{80, 1}, COORD{0, 0}, &area);
  ++row;
}

// Reads the overlapped COM handle a byte at a time until `last` came or `ms` passed.
std::string ReadUntil(HANDLE com, char last, DWORD ms) {
  std::string got;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < ms) {
    char byte = 0;
    DWORD n = 0;
    ResetEvent(ov.hEvent);
    if (!ReadFile(com, &byte, 1, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) break;
      if (WaitForSingleObject(ov.hEvent, ms - (GetTickCount() - start)) != WAIT_OBJECT_0) {
        CancelIo(com);
        GetOverlappedResult(com, &ov, &n, TRUE);
        break;
      }
      if (!GetOverlappedResult(com, &ov, &n, FALSE)) break;
    }
    if (n == 1) got.push_back(byte);
    if (n == 1 && byte == last) break;
  }
  CloseHandle(ov.hEvent);
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  Show("wine probe ready");
  if (argc > 1) {
    HANDLE com = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (com == INVALID_HANDLE_VALUE) {
      Show("COM1 error " + std::to_string(GetLastError()));
      return 3;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(com, &dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    SetCommState(com, &dcb);
    COMMTIMEOUTS timeouts{};
    SetCommTimeouts(com, &timeouts);
    std::string send = argv[1];
    send += "\r";
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    if (!WriteFile(com, send.data(), static_cast<DWORD>(send.size()), &n, &ov)) {
      GetOverlappedResult(com, &ov, &n, TRUE);
    }
    CloseHandle(ov.hEvent);
    std::string answer = ReadUntil(com, '>', 5000);
    CloseHandle(com);
    size_t at = 0;
    while (at < answer.size() && row < 20) {
      size_t end = answer.find_first_of("\r\n", at);
      if (end == std::string::npos) end = answer.size();
      if (end > at) Show("com: " + answer.substr(at, end - at));
      at = end + 1;
    }
  }
  Show("keys:");
  for (int number = 1;; ++number) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &record, 1, &n) || n == 0) return 4;
    if (record.EventType != KEY_EVENT) {
      --number;
      continue;
    }
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    char text[80];
    std::snprintf(text, sizeof text, "#%d %s vk=%02X scan=%02X ch=%04X state=%04lX", number,
                  key.bKeyDown ? "down" : "up", key.wVirtualKeyCode, key.wVirtualScanCode,
                  static_cast<unsigned>(key.uChar.UnicodeChar), key.dwControlKeyState);
    if (row > 24) row = 4;
    Show(text);
    if (key.bKeyDown && key.wVirtualKeyCode == VK_ESCAPE) break;
  }
  return 7;
}
