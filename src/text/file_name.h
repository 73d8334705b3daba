// A file name as the window shows it (PC characters) and as the file system spells it (UTF-8).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// Whoever takes a name in knows what its characters are and makes it with the matching Set.
// A typed or read name has the prompt's field, 39 characters: a Set or an Add that does not fit
// keeps the start of the name (for a message saying it is too long), returns false and leaves the
// name cut, since a shortened name could be another file's and a cut name is never opened. A name
// given on a run's command line is a path of any length; its shown form is then its end.
class FileName {
 public:
  // The longest name shown, its terminating zero included.
  static constexpr size_t kShownSize = 40;

  // Typed at the keyboard, in PC characters: shown as typed; on the file system, bytes below 0x80
  // stay as they are and each byte from 0x80 is its character in UTF-8 (0x81 "ü", 0xC4 "─").
  bool SetTyped(std::string_view pc_name);
  // Read from a redirection: the bytes are the file system's already, and shown as they are.
  bool SetRead(std::string_view bytes);
  // Given in UTF-8 (a run's command line): shown in the PC characters of its code points, spelled
  // on the file system as given, however long. A character with no PC form (or text that is not
  // UTF-8) ends the name there, cut.
  bool SetGiven(std::string_view utf8);

  // True when the last path component has a '.': a dot in a directory's name ("./prog",
  // "../fw/prog") does not give the file an extension.
  bool HasExtension() const;
  // Appends the ASCII `extension` to both forms.
  bool AddExtension(std::string_view extension);
  // True when a Set or an Add could not take the whole name.
  bool Cut() const { return cut_; }

  // The name in PC characters as a message shows it: a given name longer than the field as
  // "..." and its last characters, so that the file's own name stays in view.
  const char* shown() const { return shown_; }
  const char* path() const { return path_.c_str(); }

 private:
  void ShowGiven();

  char shown_[kShownSize] = {};
  std::string path_;
  std::string given_;  // a given name's PC characters, whole; empty for the others
  bool is_given_ = false;
  bool cut_ = false;
};

}  // namespace text
