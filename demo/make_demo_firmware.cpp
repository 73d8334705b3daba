// Writes the demo firmware files for the simulated board into the directory given on the command
// line.
#include <cstdio>
#include <string>
#include <vector>

#include "sim/firmware.h"

namespace {

// Both overloads below end up here. Binary mode keeps the bytes exactly as given, with no newline
// translation in the HEX text.
bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  // fclose comes first in the test so that the file is closed even after a short write; it also
  // flushes buffered bytes, so a full disk may show up only here.
  if (std::fclose(file) != 0 || !written) {
    std::fprintf(stderr, "%s: write failed\n", path.c_str());
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

bool WriteFile(const std::string& path, const std::string& text) {
  return WriteFile(path, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  // The && chain stops at the first failure, leaving files already written in place. The directory
  // must exist, since fopen does not create it.
  const bool ok = WriteFile(dir + "tinyld.bin", sim::TinyldImage()) &&
                  WriteFile(dir + "pebblegx.bin", sim::PebblegxImage()) &&
                  WriteFile(dir + "wardengx.hex", sim::WardengxHex()) &&
                  WriteFile(dir + "sample.hex", sim::SampleHex());
  return ok ? 0 : 1;
}
