// Start-up options: the command line into the settings, the report with the line parameter byte,
// the help screen and the key wait.
#pragma once

namespace frame {

inline constexpr char kMakerNotice[] = "(C) 2026 The TOLVANE developers, for Linux";

void ParseOptions(int argc, const char* const* argv);

}  // namespace frame
