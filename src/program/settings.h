// The settings record: what the options ask for, settled at start-up and held by the session.
#pragma once

#include <cstdint>

namespace program {

// The name the program gives itself in messages written outside its screen.
inline constexpr char kProgramName[] = "tolvane";
inline constexpr char kVersionName[] = "TOLVANE V2.2";
#ifdef _WIN32
inline constexpr char kMakerNotice[] = "(C) 2026 The TOLVANE developers, for Windows";
#else
inline constexpr char kMakerNotice[] = "(C) 2026 The TOLVANE developers, for Linux";
#endif

struct Settings {
  uint8_t port = 2;  // the port number 1 or 2, from the options
  uint8_t data_bits = 8;
  uint8_t stop_bits = 1;
  uint8_t parity = 0;  // 0 none, 1 odd, 2 even
  int16_t baud = 9600;
  uint8_t LineParamByte = 0xE3;  // the BIOS serial initialisation byte
  bool color = true;
  bool tall = true;                   // 43/50-line mode wanted
  const char* log_path = nullptr;     // --log=FILE: the session log, null for none
  const char* report_path = nullptr;  // --report=FILE: a run's report, null for none
  bool timestamps = false;            // --timestamps: the time at the start of recorded lines
  const char* port_name = nullptr;    // --port=NAME: the port opened in place of /c=, or null
  const char* board_name = nullptr;   // --name=LABEL: the board's name in the report, or null
  // --replug-wait=SECONDS: how long a run waits after an exec= step for a device that went away
  // during the command to come back, before the next step.
  unsigned replug_wait_ms = 10000;
};

}  // namespace program
