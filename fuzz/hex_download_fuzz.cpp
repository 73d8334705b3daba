// libFuzzer target for the HEX download: any file must go out without a crash, byte for byte and
// millisecond for millisecond as the test-support HEX oracle works it out independently.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "frame/session.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/intel_hex.h"
#include "text/file_name.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

// The input goes into a file of its own directory, named by its full path: the fuzzer's current
// directory stays as it was, so corpus and artifact paths given relative to it keep working. The
// path (33 characters) fits the download's file-name buffer. Both go away when the fuzzer ends.
char input_dir[] = "/tmp/tolvane-fuzz-XXXXXX";
char input_path[sizeof input_dir + 16] = {};

const char* InputPath() {
  if (input_path[0] == '\0') {
    if (mkdtemp(input_dir) == nullptr) std::abort();
    std::snprintf(input_path, sizeof input_path, "%s/fuzz.hex", input_dir);
    std::atexit([] {
      std::remove(input_path);
      rmdir(input_dir);
    });
  }
  return input_path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = InputPath();
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  vpc::VirtualMachine vm;
  vm.stdout_is_terminal = false;
  vpc::ResetProgramState();
  frame::Session session{frame::CommandLine{}, vm};
  session.Screen().Draw();
  if (!session.Link().ComOpen(session.Settings())) __builtin_trap();
  text::FileName name;
  name.SetGiven(path);
  transfer::Download(session.Transfers(), &name, transfer::kKeyboardRecordMarker);
  session.Link().ComClose();

  // The same bytes as the oracle's, each at the very millisecond its pauses allow (virtual time
  // is exact), and the command over when its last pause is.
  const support::LinePlan plan =
      support::DownloadLine(std::string_view(reinterpret_cast<const char*>(data), size), '=');
  if (vm.wire.size() != plan.bytes.size()) __builtin_trap();
  const uint64_t start = vm.wire.empty() ? 0 : vm.wire[0].time_ms;
  for (size_t i = 0; i < plan.bytes.size(); ++i) {
    if (vm.wire[i].byte != plan.bytes[i].byte) __builtin_trap();
    if (vm.wire[i].time_ms - start != plan.bytes[i].at_ms) __builtin_trap();
  }
  if (vm.now - start != plan.end_ms) __builtin_trap();
  return 0;
}
