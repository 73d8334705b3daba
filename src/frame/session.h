// One run of the program: what it holds from the start-up to its end, made once by main and handed
// to the commands, which take from it what they use.
#pragma once

#include <utility>

#include "frame/options.h"
#include "logging/session_log.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "transfer/transfer.h"

namespace frame {

class Session {
 public:
  // The session runs on `machine`, which is installed while the session lives (the program's
  // calls of the machine go to it) and the one before put back at its end.
  Session(CommandLine line, pc::Machine& machine) : machine_(machine), line_(std::move(line)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The machine the session runs on.
  pc::Machine& Machine() const { return machine_.Get(); }
  // What the command line asked for, read once: the mode, the settings as given, the steps.
  const CommandLine& Line() const { return line_; }
  // The settings the start-up settled (the options' before then), fixed from there on.
  const program::Settings& Settings() const { return settings_; }
  // The start-up's settled settings become the session's, and the screen's colours and text mode.
  void Settle(const program::Settings& settled) {
    settings_ = settled;
    screen_.Settle(settings_.color, settings_.tall);
  }
  // The screen the session draws, with the transcript of its terminal window.
  screen::Screen& Screen() { return screen_; }
  // The link with the board, with its receive ring.
  serial::Link& Link() { return link_; }
  // The transfer commands' link, with nothing hooked in: the board decides what it makes of a file.
  transfer::Transfers& Transfers() { return transfers_; }
  // The session log of --log, opened by the start-up.
  logging::SessionLog& Log() { return log_; }
  // The history view over the terminal window (PgUp, Home).
  screen::HistoryView& History() { return screen_.History(); }

 private:
  // First, so that the machine is in place before the rest is made and until the rest is gone.
  pc::MachineInstalled machine_;
  CommandLine line_;
  program::Settings settings_ = line_.settings;
  screen::Screen screen_;
  serial::Link link_{screen_};
  transfer::Transfers transfers_{link_, screen_};
  logging::SessionLog log_{screen_.Transcript()};
};

}  // namespace frame
