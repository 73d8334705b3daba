// File names in their two forms, the window's and the file system's.
#include "text/file_name.h"

#include <cstdint>
#include <cstring>

#include "text/cp437.h"

namespace text {
namespace {

// Copies as much of `from` as fits `size` bytes with the terminator; false when not all of it did.
bool CopyCut(std::string_view from, char* to, size_t size) {
  const size_t n = from.size() < size ? from.size() : size - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
  return n == from.size();
}

}  // namespace

bool FileName::SetTyped(std::string_view pc_name) {
  const bool shown_fits = CopyCut(pc_name, shown_, sizeof shown_);
  const std::string_view shown(shown_);
  size_t n = 0;
  for (char c : shown) {
    const auto byte = static_cast<uint8_t>(c);
    const Utf8Glyph glyph = byte < 0x80 ? Utf8Glyph{{c}, 1} : kCp437Utf8[byte];
    if (n + glyph.size >= sizeof path_) break;
    std::memcpy(path_ + n, glyph.text, glyph.size);
    n += glyph.size;
  }
  path_[n] = '\0';
  cut_ = !shown_fits;
  return shown_fits;
}

bool FileName::SetRead(std::string_view bytes) {
  cut_ = !CopyCut(bytes, shown_, sizeof shown_);
  CopyCut(shown_, path_, sizeof path_);
  return !cut_;
}

bool FileName::SetGiven(std::string_view utf8) {
  size_t shown = 0;
  size_t p = 0;
  while (p < utf8.size() && shown + 1 < sizeof shown_) {
    size_t next = p;
    const int c = PcCharacterOf(NextCodePoint(utf8, next));
    if (c < 0) break;
    shown_[shown++] = static_cast<char>(c);
    p = next;
  }
  shown_[shown] = '\0';
  // The path ends where the shown form does, so the two always name the same file.
  const bool path_fits = CopyCut(utf8.substr(0, p), path_, sizeof path_);
  cut_ = p != utf8.size() || !path_fits;
  return !cut_;
}

bool FileName::HasExtension() const {
  const char* last = std::strrchr(shown_, '/');
  return std::strchr(last != nullptr ? last + 1 : shown_, '.') != nullptr;
}

bool FileName::AddExtension(std::string_view extension) {
  const size_t shown = std::strlen(shown_);
  const size_t path = std::strlen(path_);
  if (shown + extension.size() >= sizeof shown_ || path + extension.size() >= sizeof path_) {
    cut_ = true;
    return false;
  }
  CopyCut(extension, shown_ + shown, sizeof shown_ - shown);
  CopyCut(extension, path_ + path, sizeof path_ - path);
  return true;
}

}  // namespace text
