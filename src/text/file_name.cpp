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
  is_given_ = false;
  given_.clear();
  const bool shown_fits = CopyCut(pc_name, shown_, sizeof shown_);
  path_.clear();
  for (char c : std::string_view(shown_)) {
    const auto byte = static_cast<uint8_t>(c);
    const Utf8Glyph glyph = byte < 0x80 ? Utf8Glyph{{c}, 1} : kCp437Utf8[byte];
    path_.append(glyph.text, glyph.size);
  }
  cut_ = !shown_fits;
  return shown_fits;
}

bool FileName::SetRead(std::string_view bytes) {
  is_given_ = false;
  given_.clear();
  cut_ = !CopyCut(bytes, shown_, sizeof shown_);
  path_ = shown_;
  return !cut_;
}

bool FileName::SetGiven(std::string_view utf8) {
  is_given_ = true;
  given_.clear();
  size_t p = 0;
  while (p < utf8.size()) {
    size_t next = p;
    const int c = PcCharacterOf(NextCodePoint(utf8, next));
    if (c < 0) break;
    given_ += static_cast<char>(c);
    p = next;
  }
  // The path ends where the shown form does, so the two always name the same file.
  path_.assign(utf8.substr(0, p));
  cut_ = p != utf8.size();
  ShowGiven();
  return !cut_;
}

void FileName::ShowGiven() {
  constexpr size_t kLongest = kShownSize - 1;
  constexpr char kMore[] = "...";
  if (given_.size() <= kLongest) {
    CopyCut(given_, shown_, sizeof shown_);
    return;
  }
  const size_t tail = kLongest - (sizeof kMore - 1);
  CopyCut(std::string(kMore) + given_.substr(given_.size() - tail), shown_, sizeof shown_);
}

bool FileName::HasExtension() const {
  const size_t slash = path_.rfind('/');
  return path_.find('.', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

bool FileName::AddExtension(std::string_view extension) {
  if (is_given_) {
    given_.append(extension);
    path_.append(extension);
    ShowGiven();
    return true;
  }
  const size_t shown = std::strlen(shown_);
  if (shown + extension.size() >= sizeof shown_) {
    cut_ = true;
    return false;
  }
  CopyCut(extension, shown_ + shown, sizeof shown_ - shown);
  path_.append(extension);
  return true;
}

}  // namespace text
