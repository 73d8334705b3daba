// What the end-to-end tests and the benchmarks share about the terminal they play: the keys as an
// xterm sends them, and the environment of a program started in their pseudo-terminal.
#pragma once

#include <unistd.h>

#include <cstdlib>

namespace xterm {

inline constexpr char kF2[] = "\x1bOQ";
inline constexpr char kF3[] = "\x1bOR";
inline constexpr char kF4[] = "\x1bOS";
inline constexpr char kF5[] = "\x1b[15~";
inline constexpr char kAltF3[] = "\x1b[1;3R";
inline constexpr char kAltF4[] = "\x1b[1;3S";
inline constexpr char kAltF5[] = "\x1b[15;3~";
inline constexpr char kAltQ[] = "\x1bq";
inline constexpr char kEnter[] = "\r";

// In the child, after forkpty: no descriptor of the parent's but the terminal, and an environment
// that says xterm whatever the parent's own terminal is (COLORTERM=truecolor when asked for).
inline void BecomeXtermChild(bool truecolor) {
  close_range(3, ~0U, 0);
  for (const char* name : {"COLORTERM", "TERM_PROGRAM", "KITTY_WINDOW_ID", "TMUX", "STY",
                           "VTE_VERSION", "WT_SESSION", "LC_ALL", "NO_COLOR"}) {
    unsetenv(name);
  }
  setenv("TERM", "xterm-256color", 1);
  setenv("LANG", "C.UTF-8", 1);
  if (truecolor) setenv("COLORTERM", "truecolor", 1);
}

}  // namespace xterm
