// The file-name prompt: asks on the prompt line, completes ".hex", handles a missing file.
#include <cstring>

#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "transfer/transfer.h"

namespace transfer {
namespace {

constexpr char kDefaultExtension[] = ".hex";
constexpr char kEndOfInputName[] = "*";
constexpr int kEsc = 27;

// Beep, the message on row 1 of the current window, the wait for ESC, then the window cleared and
// the legend drawn again.
void NotFoundDialogue(const char* message_format, const char* name) {
  screen::Beep();
  pc::GotoXY(1, 1);
  pc::ClrEol();
  pc::CPrintf(message_format, name);
  screen::FlushKeys();
  while ((pc::ReadKey() & 0xFF) != kEsc) {
  }
  pc::ClrScr();
  screen::DrawLegend(screen::LegendMode::kPlain);
}

// True when the name's last path component has a '.': a dot in a directory's name ("./prog",
// "../fw/prog") does not give the file an extension.
bool HasExtension(const char* name) {
  const char* last = std::strrchr(name, '/');
  return std::strchr(last != nullptr ? last + 1 : name, '.') != nullptr;
}

}  // namespace

Outcome PromptFileName(const char* prompt, const char* given_name, pc::TextFile& file,
                       CursorPosition& position, OpenedName* opened_name) {
  const bool color = program::settings.color;
  position.x = pc::WhereX();
  position.y = pc::WhereY();
  char name[kNameBuffer] = {};
  bool too_long = false;
  const bool asked = given_name == nullptr;
  if (!asked) {
    std::strncpy(name, given_name, kNameBuffer - 1);
  } else {
    pc::Window(1, screen::PromptRow(), 80, screen::PromptRow());
    if (color) pc::TextColor(screen::kYellow);
    pc::GotoXY(1, 1);
    pc::CPuts(prompt);
    screen::FlushKeys();
    // What an earlier entry left on its line (a second word) is not taken as this name: the
    // prompt waits for what the user types now.
    pc::DropPendingInput();
    if (pc::ReadWord(name, sizeof name, &too_long) == pc::InputResult::kEnd) {
      std::strcpy(name, kEndOfInputName);
    }
    if (!too_long && !HasExtension(name)) {
      if (std::strlen(name) + std::strlen(kDefaultExtension) < kNameBuffer) {
        std::strcat(name, kDefaultExtension);
      } else {
        too_long = true;
      }
    }
  }

  // The name typed is in PC characters, as the window shows it; the file system has its own
  // spelling of it.
  char path[kPathBuffer];
  if (!too_long && asked) too_long = !pc::PathOfInputName(name, path, sizeof path);
  // A name that does not fit the buffer is refused whole: a shortened name could open another file.
  const bool opened = !too_long && file.Open(asked ? path : name);
  if (opened && asked) {
    pc::GotoXY(1, 1);
    pc::ClrEol();
  }
  if (opened && opened_name != nullptr) {
    std::strcpy(opened_name->shown, name);
    std::strcpy(opened_name->path, asked ? path : name);
  }
  if (!opened) {
    if (too_long) {
      // Only the start of the name is shown: the whole message must stay within the 80 columns of
      // the one-row prompt line, which scrolls its row away when a character lands in column 80.
      NotFoundDialogue("%.36s... name too long - press ESC to continue", name);
    } else {
      NotFoundDialogue("%s not found - press ESC to continue", name);
    }
  }
  if (color) pc::TextColor(screen::kWhite);
  pc::Window(1, screen::TerminalTop(), 80, screen::TerminalBottom());
  pc::GotoXY(position.x, position.y);
  if (opened) return Outcome::kDone;
  return too_long ? Outcome::kNameTooLong : Outcome::kNotFound;
}

}  // namespace transfer
