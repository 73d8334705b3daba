// The names Windows keeps for its devices: a file the program opens must not be one of them.
#pragma once

#include <string>
#include <string_view>

namespace text {

// True when `path` names a device rather than a file on Windows, whatever folder it is in: CON,
// PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (in any case, also with an extension or trailing
// blanks: "nul.hex", "COM1 "), CONIN$ and CONOUT$, and anything in the device namespace
// ("\\.\COM7"). Opening one to read or write would take the device (a serial port the board is
// on) or never end.
inline bool NamesWindowsDevice(std::string_view path) {
  if (path.size() >= 4 && (path[0] == '\\' || path[0] == '/') &&
      (path[1] == '\\' || path[1] == '/') && (path[2] == '.' || path[2] == '?') &&
      (path[3] == '\\' || path[3] == '/')) {
    return true;
  }
  const size_t slash = path.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A drive letter before the name ("C:nul") does not make it a file either.
  if (slash == std::string_view::npos && last.size() >= 2 && last[1] == ':') last.remove_prefix(2);
  std::string name;  // the last part in capitals
  for (char c : last) name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (name == "CONIN$" || name == "CONOUT$") return true;
  std::string_view base = std::string_view(name).substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace text
