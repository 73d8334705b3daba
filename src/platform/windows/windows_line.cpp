// Error texts and names for the Windows lines.
#include "platform/windows/windows_line.h"

#include <cstdio>
#include <cstring>

namespace platform {

void WindowsErrorText(DWORD error, char* out, size_t size) {
  if (size == 0) return;
  char text[256];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // English is asked for first; language 0 then lets Windows pick whichever language it has the
  // message in.
  if (n == 0) {
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text, sizeof text, nullptr);
  }
  // The message ends in a full stop and a line break; a window line has neither.
  while (n > 0 &&
         (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) {
    --n;
  }
  // Reached when both lookups gave nothing, and also when trimming left nothing of the message.
  if (n == 0) {
    std::snprintf(out, size, "error %lu", static_cast<unsigned long>(error));
    return;
  }
  // At most 255 characters fit beside the terminator, so this index stays inside the buffer.
  text[n] = '\0';
  std::snprintf(out, size, "%s", text);
}

std::wstring WideOf(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // This call only measures. The length is passed explicitly, so no terminating zero is counted,
  // and invalid UTF-8 gives 0, hence the empty result.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8Of(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // With -1 as the length the count includes the terminating zero: 0 is a failure and 1 an empty
  // text, while "COM3" gives 5 and ends as 4 characters.
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace platform
