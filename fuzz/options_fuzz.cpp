// libFuzzer target for the start-up options: any command line (arguments split at zero bytes)
// must parse without a crash and leave a port of 1 or 2 and a line parameter byte of 8N1-or-less.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/session.h"
#include "program/settings.h"
#include "virtual_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"tolvane"};
  std::string current;
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  // A log named on the command line is written here, not where the fuzzer runs.
  static vpc::ScratchDir scratch;
  vpc::VirtualMachine vm;
  vm.stdout_is_terminal = (size & 1) != 0;
  vm.Key(vpc::CharKey(' '));
  vpc::ResetProgramState();
  const frame::CommandLine line =
      frame::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
  // --help, --version and a usage error are answered before the start-up.
  if (line.mode != frame::Mode::kInteractive && line.mode != frame::Mode::kRun) return 0;
  frame::Session session(line, vm);
  // A log that cannot be opened ends the start-up with its message: a defined way out.
  const bool started = frame::ParseOptions(session);
  session.Log().Close();
  if (!started) return 0;
  const program::Settings& s = session.Settings();
  if (s.port != 1 && s.port != 2) __builtin_trap();
  // Word length 7 or 8 bits, and only the defined parity and stop codes.
  if ((s.LineParamByte & 0x03) < 2 || (s.LineParamByte & 0x18) == 0x10) __builtin_trap();
  return 0;
}
