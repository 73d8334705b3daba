// The Windows machine's standard streams and its shell: input, output and error, whether they
// are the console, and commands run through cmd.exe for a scripted run.
#include <cstdio>
#include <string>

#include "machine/ending.h"
#include "platform/windows/clock.h"
#include "platform/windows/control.h"
#include "platform/windows/machine.h"
#include "platform/windows/windows_line.h"

namespace platform {
namespace {

bool IsConsoleHandle(DWORD which) {
  DWORD mode = 0;
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool WindowsMachine::StdinIsTerminal() {
  return IsConsoleHandle(STD_INPUT_HANDLE);
}

size_t WindowsMachine::ReadStdin(char* buffer, size_t size) {
  CheckSignals();
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return 0;
  // A pipe that gives nothing holds this read; a request to end meanwhile is answered by the
  // control handler, which puts the console back and ends the process when the program's thread
  // does not come to it in time.
  DWORD got = 0;
  const DWORD asked = size > 0xFFFF ? 0xFFFF : static_cast<DWORD>(size);
  if (!ReadFile(input, buffer, asked, &got, nullptr)) got = 0;
  CheckSignals();
  return got;
}

bool WindowsMachine::StdoutIsTerminal() {
  return stdout_.IsConsole();
}

bool WindowsMachine::StderrIsTerminal() {
  return stderr_.IsConsole();
}

void WindowsMachine::WriteStdout(const char* text, size_t n) {
  if (!stdout_.Write(text, n, RequestEvent())) CheckSignals();
}

void WindowsMachine::WriteStderr(const char* text, size_t n) {
  if (!stderr_.Write(text, n, RequestEvent())) CheckSignals();
}

void WindowsMachine::WriteStderrOverLine(const char* text, size_t n) {
  // The console writes no escape sequences: the line is written over with spaces to its end,
  // then written again to leave the cursor behind it.
  CONSOLE_SCREEN_BUFFER_INFO info;
  size_t width = 80;
  if (GetConsoleScreenBufferInfo(stderr_.handle(), &info) && info.dwSize.X > 0) {
    width = static_cast<size_t>(info.dwSize.X);
  }
  std::string line = "\r";
  line.append(text, n);
  if (n + 1 < width) line.append(width - 1 - n, ' ');
  line += '\r';
  line.append(text, n);
  WriteStderr(line.data(), line.size());
}

bool WindowsMachine::RunCommand(const char* command, void (*received)(), char* failure,
                                size_t failure_size) {
  CheckSignals();
  // What the program wrote to standard error so far comes before the command's output.
  stderr_.Finish(machine::kCommandEndGraceMs);
  std::wstring line = L"cmd.exe /d /s /c \"" + WideOf(command) + L"\"";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = null_input;
  start.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // The command's processes go into a job that ends with it, so that none outlives the program.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                      CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr, nullptr,
                                      &start, &process);
  const DWORD start_error = GetLastError();
  if (null_input != INVALID_HANDLE_VALUE) CloseHandle(null_input);
  if (!started) {
    if (job != nullptr) CloseHandle(job);
    std::snprintf(failure, failure_size, "cannot start cmd.exe (error %lu)", start_error);
    return false;
  }
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  bool passed_on = false;
  for (;;) {
    Sources wait;
    const int ended = wait.Add(process.hProcess);
    const int control = wait.Add(RequestEvent());
    if (received != nullptr) wait.received = wait.Add(serial_.wake_event());
    const int fired = WaitUntilNs(0, wait.handles, wait.count);
    if (fired == ended || fired < 0) break;
    if (fired == wait.received) {
      // Reset first, then taken: a byte that comes in between sets it again.
      serial_.DrainWake();
      received();
      // A device that went away meanwhile (its adapter powered off with the board) is let go of
      // at once, so that it can come back under its name.
      LookForLostDevice();
    }
    if (fired == control) {
      // The program is asked to end: the command is asked too, and given a little time.
      passed_on = true;
      GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
      if (WaitForSingleObject(process.hProcess, machine::kCommandEndGraceMs) != WAIT_OBJECT_0 &&
          job != nullptr) {
        TerminateJobObject(job, 1);
      }
      break;
    }
  }
  WaitForSingleObject(process.hProcess, machine::kCommandEndGraceMs);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  // Whatever the command left behind in its job goes with it.
  if (job != nullptr) CloseHandle(job);
  CheckSignals();
  if (passed_on) {
    std::snprintf(failure, failure_size, "the command was ended with the program");
    return false;
  }
  if (status == 0) return true;
  std::snprintf(failure, failure_size, "the command ended with status %lu", status);
  return false;
}

}  // namespace platform
