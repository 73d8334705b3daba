// The file-name prompt: asks on the prompt line, completes ".hex", handles a missing file.

#include "pc/pc.h"
#include "screen/screen.h"
#include "transfer/transfer.h"

namespace transfer {
namespace {

constexpr char kDefaultExtension[] = ".hex";
constexpr char kEndOfInputName[] = "*";
constexpr int kEsc = 27;

// Beep, the message on row 1 of the current window, the wait for ESC, then the window cleared and
// the legend drawn again.
void NotFoundDialogue(const screen::Screen& screen, const char* message_format, const char* name) {
  screen::Beep();
  pc::GotoXY(1, 1);
  pc::ClrEol();
  pc::CPrintf(message_format, name);
  screen::FlushKeys();
  while ((pc::ReadKey() & 0xFF) != kEsc) {
  }
  pc::ClrScr();
  screen.DrawLegend(screen::LegendMode::kPlain);
}

}  // namespace

Outcome PromptFileName(const screen::Screen& screen, const char* prompt,
                       const text::FileName* given_name, pc::TextFile& file,
                       CursorPosition& position, text::FileName* opened_name) {
  const bool color = screen.Color();
  position.x = pc::WhereX();
  position.y = pc::WhereY();
  text::FileName name;
  const bool asked = given_name == nullptr;
  if (!asked) {
    name = *given_name;
  } else {
    pc::Window(1, screen.PromptRow(), 80, screen.PromptRow());
    if (color) pc::TextColor(screen::kYellow);
    pc::GotoXY(1, 1);
    pc::CPuts(prompt);
    screen::FlushKeys();
    // What an earlier entry left on its line (a second word) is not taken as this name: the
    // prompt waits for what the user types now.
    pc::DropPendingInput();
    if (pc::ReadFileName(name) == pc::InputResult::kEnd) name.SetTyped(kEndOfInputName);
  }
  if (!name.Cut() && !name.HasExtension()) name.AddExtension(kDefaultExtension);

  // A name that does not fit the buffer is refused whole: a shortened name could open another file.
  const bool too_long = name.Cut();
  const bool opened = !too_long && file.Open(name.path());
  if (opened && asked) {
    pc::GotoXY(1, 1);
    pc::ClrEol();
  }
  if (opened && opened_name != nullptr) *opened_name = name;
  if (!opened) {
    if (too_long) {
      // Only the start of the name is shown: the whole message must stay within the 80 columns of
      // the one-row prompt line, which scrolls its row away when a character lands in column 80.
      NotFoundDialogue(screen, "%.36s... name too long - press ESC to continue", name.shown());
    } else {
      NotFoundDialogue(screen, "%s not found - press ESC to continue", name.shown());
    }
  }
  if (color) pc::TextColor(screen::kWhite);
  pc::Window(1, screen.TerminalTop(), 80, screen.TerminalBottom());
  pc::GotoXY(position.x, position.y);
  if (opened) return Outcome::kDone;
  return too_long ? Outcome::kNameTooLong : Outcome::kNotFound;
}

}  // namespace transfer
