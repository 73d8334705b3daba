// The port list's text: the ports sorted by name, each on one line with what identifies it.
#include "line/port_list.h"

#include <algorithm>
#include <cstdio>

#include "text/cp437.h"

namespace line {

const char kNoPortsFound[] = "No serial ports found.\n";

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Names compared with each run of digits read as a number: ttyS2 < ttyS10, COM9 < COM10.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t i_end = i;
      size_t j_end = j;
      while (i_end < a.size() && IsDigit(a[i_end])) ++i_end;
      while (j_end < b.size() && IsDigit(b[j_end])) ++j_end;
      // Leading zeros aside, the longer run is the larger number.
      size_t i_first = i;
      size_t j_first = j;
      while (i_first + 1 < i_end && a[i_first] == '0') ++i_first;
      while (j_first + 1 < j_end && b[j_first] == '0') ++j_first;
      const size_t i_len = i_end - i_first;
      const size_t j_len = j_end - j_first;
      if (i_len != j_len) return i_len < j_len;
      const int order = a.compare(i_first, i_len, b, j_first, j_len);
      if (order != 0) return order < 0;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// `text` as it may go to a terminal: control bytes and bytes that are not UTF-8 shown as \xHH.
void AppendShown(std::string& out, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++at;
      continue;
    }
    size_t next = at;
    if (c >= 0x80 && text::NextCodePoint(text, next) >= 0) {
      out.append(text, at, next - at);
      at = next;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    out += escaped;
    ++at;
  }
}

void AppendLine(std::string& out, const FoundPort& port) {
  AppendShown(out, port.name);
  if (!port.device.empty() && port.device != port.name) {
    out += " -> ";
    AppendShown(out, port.device);
  }
  // The details after the names, separated by commas; the kind and the USB id as one.
  std::string head = port.kind;
  if (!port.usb_id.empty()) head += head.empty() ? port.usb_id : " " + port.usb_id;
  const std::string serial = port.serial.empty() ? "" : "serial " + port.serial;
  bool first = true;
  const std::string* const parts[] = {&head, &port.maker, &port.product, &serial, &port.detail};
  for (const std::string* part : parts) {
    if (part->empty()) continue;
    out += first ? ": " : ", ";
    AppendShown(out, *part);
    first = false;
  }
  out += '\n';
}

}  // namespace

std::string FormatPortList(std::vector<FoundPort> ports) {
  if (ports.empty()) return kNoPortsFound;
  std::stable_sort(ports.begin(), ports.end(), [](const FoundPort& a, const FoundPort& b) {
    return NaturalLess(a.name, b.name);
  });
  std::string out;
  for (const FoundPort& port : ports) AppendLine(out, port);
  return out;
}

}  // namespace line
