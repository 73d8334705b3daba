// The port list's text: the ports sorted by name, each on one line with what identifies it.
#include "line/port_list.h"

#include <algorithm>
#include <cstdio>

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

// The length of the well-formed UTF-8 sequence at `at`, or 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  }
  const auto second = static_cast<unsigned char>(text[at + 1]);
  // Overlong forms, surrogates and values past U+10FFFF.
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return length;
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
    const size_t length = c >= 0x80 ? Utf8Length(text, at) : 0;
    if (length > 0) {
      out.append(text, at, length);
      at += length;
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
