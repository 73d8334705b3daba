// Process-wide control events for the Windows machine.
#include "platform/windows/control.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

// How long the handler waits for the program's thread to end the orderly way before it puts the
// console back itself and ends the process. A closed window gives the handler about five seconds
// in all before the system ends the process.
constexpr DWORD kOrderlyEndMs = 2000;

std::atomic<HANDLE> control_event{nullptr};
std::atomic<HANDLE> ended_event{nullptr};
std::atomic<int> pending{0};
std::atomic<bool> ctrl_c_is_key{false};
std::atomic<int> ctrl_c_keys{0};
// The handler set the control event for a key since TakeCtrlCKeys last reset it: only then does
// the event need resetting (a call into the system, on every look at the requests otherwise).
std::atomic<bool> key_woke{false};
std::atomic<EmergencyRestore> emergency{nullptr};
LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;

void RestoreNow() {
  if (EmergencyRestore restore = emergency.exchange(nullptr)) restore();
}

BOOL WINAPI OnControl(DWORD type) {
  if (type == CTRL_C_EVENT && ctrl_c_is_key.load()) {
    ctrl_c_keys.fetch_add(1);
    key_woke.store(true);
    if (HANDLE event = control_event.load()) SetEvent(event);
    return TRUE;
  }
  int request = 0;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request = kInterruptRequest;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request = kEndRequest;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  const bool first = pending.compare_exchange_strong(none, request);
  if (HANDLE event = control_event.load()) SetEvent(event);
  if (!first && type != CTRL_CLOSE_EVENT) {
    // A second request while the first is being answered: the orderly way may hang, so it ends
    // here, with the console put back.
    RestoreNow();
    ExitProcess(128 + request);
  }
  // The handler runs on a thread of its own: it waits here for the program's thread to end, and
  // ends the process itself when that takes too long.
  HANDLE ended = ended_event.load();
  if (ended == nullptr || WaitForSingleObject(ended, kOrderlyEndMs) != WAIT_OBJECT_0) {
    RestoreNow();
    ExitProcess(128 + request);
  }
  return TRUE;
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  RestoreNow();
  return previous_filter != nullptr ? previous_filter(info) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool InstallControlHandler(char* error, size_t error_size) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr || ended == nullptr) {
    std::snprintf(error, error_size, "cannot create an event (error %lu)", GetLastError());
    if (event != nullptr) CloseHandle(event);
    if (ended != nullptr) CloseHandle(ended);
    return false;
  }
  control_event.store(event);
  ended_event.store(ended);
  pending.store(0);
  SetConsoleCtrlHandler(OnControl, TRUE);
  previous_filter = SetUnhandledExceptionFilter(OnCrash);
  return true;
}

void RemoveControlHandler() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  SetUnhandledExceptionFilter(previous_filter);
  if (HANDLE event = control_event.exchange(nullptr)) CloseHandle(event);
  if (HANDLE ended = ended_event.exchange(nullptr)) CloseHandle(ended);
  pending.store(0);
}

HANDLE ControlEvent() {
  return control_event.load();
}

int PendingRequest() {
  return pending.load();
}

void SetCtrlCIsKey(bool is_key) {
  ctrl_c_is_key.store(is_key);
}

int TakeCtrlCKeys() {
  if (!key_woke.exchange(false)) return 0;
  // Reset first, then looked at: a key or a request that comes in between sets it again.
  if (HANDLE event = control_event.load(); event != nullptr && pending.load() == 0) {
    ResetEvent(event);
    if (pending.load() != 0) SetEvent(event);
  }
  return ctrl_c_keys.exchange(0);
}

void SetEmergencyRestore(EmergencyRestore restore) {
  emergency.store(restore);
}

void NoteEnded() {
  if (HANDLE ended = ended_event.load()) SetEvent(ended);
}

}  // namespace platform
