// libFuzzer target for the HEX download: any file must go out without a crash, as the command line
// and then at most one byte per ':' and per pair of hexadecimal digits, paced 1 ms a character.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "screen/screen.h"
#include "serial/serial.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

bool IsHexDigit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
  screen::DrawScreen();
  serial::ComOpen();
  transfer::Download(path, '=');
  serial::ComClose();

  // What the file can give at most: the reading stops at a Ctrl-Z, drops carriage returns.
  size_t colons = 0, digits = 0, characters = 0;
  for (size_t i = 0; i < size && data[i] != 0x1A; ++i) {
    if (data[i] == '\r') continue;
    ++characters;
    if (data[i] == ':') ++colons;
    if (IsHexDigit(data[i])) ++digits;
  }
  const std::vector<uint8_t> wire = vm.WireBytes();
  if (wire.size() < 4 || wire[0] != 'd' || wire[1] != 0x0D || wire[2] != 0x0A || wire[3] != 0x0D) {
    __builtin_trap();
  }
  if (wire.size() - 4 > colons + digits / 2 + 1) __builtin_trap();
  // 100 ms after the command line, 1 ms after every character and 1 ms more after each ':'.
  if (vm.now < 100 + characters + colons) __builtin_trap();
  return 0;
}
