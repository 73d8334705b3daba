// The driver of the benchmarks: runs all eight, or those named, and prints each one's figure
// against its goal.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {
namespace {

void Usage() {
  std::fprintf(
      stderr,
      "usage: tolvane_bench [--idle-s S] [--flood-mb MB] [--stream-s S] [--keys N] "
      "[--picocom PATH]\n"
      "                     [--drain-ms MS,MS,...] [--drain-one-at-a-time] [--windows-exe PATH]\n"
      "                     [--tolvane PATH]\n"
      "                     [idle|throughput|latency|download|loader|eeprom|drain|network|panes "
      "...]\n"
      "  --tolvane PATH      measure this tolvane instead of the one built beside the benchmark\n"
      "  --windows-exe PATH  run download, loader and eeprom once more each with `wine PATH` in\n"
      "                      tolvane's place (the other benchmarks ignore it)\n");
}

// The S_ISREG test is needed because access with X_OK also succeeds on a directory that may be
// searched. An empty path fails at stat, so it counts as not executable.
bool Executable(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The prefix of the runs under wine, made when it is not there yet, with its wineserver started;
// null with a message when it cannot be had.
std::unique_ptr<wine::Prefix> WineUp(const Config& config) {
  // Both programs are checked before the prefix is touched, so a machine without wine gets the
  // install hint and no half-made directory.
  for (const std::string& path : {config.wine, config.wineserver}) {
    if (!Executable(path)) {
      std::fprintf(stderr, "tolvane_bench: no wine program at \"%s\" (apt-get install -y wine)\n",
                   path.c_str());
      return nullptr;
    }
  }
  // Only a regular file is asked for here, without the execute bit, since wine loads the program
  // rather than the kernel.
  struct stat info {};
  if (stat(config.windows_exe.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "tolvane_bench: no Windows build at %s\n", config.windows_exe.c_str());
    return nullptr;
  }
  auto prefix = std::make_unique<wine::Prefix>(WINE_PREFIX_DIR, config.wine, config.wineserver);
  std::printf("wine: %s in %s\n", config.windows_exe.c_str(), prefix->Directory().c_str());
  std::fflush(stdout);
  std::string error;
  // The order matters: the server is started only once Ensure has succeeded, and `error` holds the
  // message of whichever step failed.
  if (!prefix->Ensure(error) || !prefix->StartServer(error)) {
    std::fprintf(stderr, "tolvane_bench: %s\n", error.c_str());
    return nullptr;
  }
  return prefix;
}

void SayMachine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model;
  for (std::string text; std::getline(cpuinfo, text);) {
    // The file repeats this entry for each processor, so the first one is enough. Where no line
    // starts this way, the model prints as empty.
    if (text.rfind("model name", 0) == 0) {
      model = text.substr(text.find(':') + 2);
      break;
    }
  }
  utsname host{};
  uname(&host);
  std::printf("machine: %ld cores online, %s, Linux %s; %s build\n", sysconf(_SC_NPROCESSORS_ONLN),
              model.c_str(), host.release, BUILD_TYPE);
  // Made a std::string so that the text is compared, not the addresses of two literals.
  if (std::string(BUILD_TYPE) != "Release") {
    std::printf("note: the figures in bench/README.md come from a Release build\n");
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  using namespace bench;
  Config config;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value matches none of the branches that need one, falls
    // through to the "-" test and ends in the usage text.
    const bool has_value = i + 1 < argc;
    if (arg == "--idle-s" && has_value) {
      config.idle_s = std::atof(argv[++i]);
    } else if (arg == "--flood-mb" && has_value) {
      config.flood_mb = std::atof(argv[++i]);
    } else if (arg == "--stream-s" && has_value) {
      config.stream_s = std::atof(argv[++i]);
    } else if (arg == "--keys" && has_value) {
      config.keys = std::atoi(argv[++i]);
    } else if (arg == "--picocom" && has_value) {
      config.picocom = argv[++i];
    } else if (arg == "--drain-ms" && has_value) {
      // The list given replaces the values already held instead of adding to them.
      config.drain_ms.clear();
      for (const char* at = argv[++i]; *at != '\0';) {
        char* after = nullptr;
        const double ms = std::strtod(at, &after);
        // With "1,4" strtod stops at the comma, 1 is stored and `at` moves to "4", whose end stops
        // the loop. "1,,4" fails because nothing is read at the second comma, and "1x" because of
        // what follows the number. "1," passes as just 1.
        if (after == at || ms < 0 || (*after != ',' && *after != '\0')) {
          Usage();
          return 2;
        }
        config.drain_ms.push_back(ms);
        at = *after == ',' ? after + 1 : after;
      }
    } else if (arg == "--drain-one-at-a-time") {
      config.drain_one_at_a_time = true;
    } else if (arg == "--windows-exe" && has_value) {
      config.windows_exe = argv[++i];
    } else if (arg == "--tolvane" && has_value) {
      config.tolvane = argv[++i];
    } else if (arg.rfind("-", 0) == 0) {
      Usage();
      return 2;
    } else {
      names.push_back(arg);
    }
  }
  struct Entry {
    const char* name;
    Result (*run)(const Config&);
    bool under_wine;  // run again with the Windows build when there is one
  };
  // The order here is the order of the runs and gives the printed numbers. The names are what the
  // command line accepts; the usage text lists them separately, so a new entry has to be added
  // there too.
  static constexpr Entry kBenchmarks[] = {
      {"idle", Idle, false},        {"throughput", Throughput, false}, {"latency", Latency, false},
      {"download", Download, true}, {"loader", Loader, true},          {"eeprom", Eeprom, true},
      {"drain", Drain, false},      {"network", Network, false},       {"panes", Panes, false},
  };
  // Every name is checked before anything runs, so a mistyped one ends the program at once instead
  // of after long measurements.
  for (const std::string& name : names) {
    if (std::none_of(std::begin(kBenchmarks), std::end(kBenchmarks),
                     [&](const Entry& e) { return name == e.name; })) {
      Usage();
      return 2;
    }
  }
  SayMachine();
  std::unique_ptr<wine::Prefix> prefix;
  if (!config.windows_exe.empty()) {
    prefix = WineUp(config);
    if (prefix == nullptr) return 2;
  }
  // The copy differs only in its pointer to the prefix, which `prefix` still owns and which must
  // therefore outlive the runs.
  Config wine_config = config;
  wine_config.wine_prefix = prefix.get();
  std::vector<Result> results;
  int number = 0;
  for (const Entry& entry : kBenchmarks) {
    // Counted before the skip, so a benchmark keeps its number when run alone: eeprom is [6]
    // either way. A name given twice still runs once.
    ++number;
    if (!names.empty() && std::find(names.begin(), names.end(), entry.name) == names.end()) {
      continue;
    }
    std::vector<const Config*> runs = {&config};
    if (entry.under_wine && prefix != nullptr) runs.push_back(&wine_config);
    for (const Config* run : runs) {
      const char* how = run->wine_prefix != nullptr ? " (wine)" : "";
      std::printf("[%d] %s%s\n", number, entry.name, how);
      std::fflush(stdout);
      try {
        // When the run throws, nothing has been added yet, so the handler's entry is the only one
        // for this run and results.back() below is right in both cases.
        results.push_back(entry.run(*run));
      } catch (const std::exception& error) {
        // A pseudo-terminal, process or directory that could not be made.
        Result result;
        result.name = entry.name;
        results.push_back(Failed(result, error.what()));
      }
      results.back().name += how;
    }
  }
  if (prefix != nullptr) prefix->StopServer();
  // The names of the runs under wine are longer than the others.
  int width = 22;
  // "bytes to the terminal in tmux" has 29 characters, for example, and widens the column to 30.
  for (const Result& r : results) width = std::max(width, static_cast<int>(r.name.size()) + 1);
  std::printf("\n%-*s %-44s %-8s %s\n", width, "benchmark", "figure", "ratio", "goal");
  int status = 0;
  for (const Result& r : results) {
    std::printf("%-*s %-44s %-8s %s: %s\n", width, r.name.c_str(), r.figure.c_str(),
                r.ran ? Format("%.3f", r.ratio).c_str() : "-", r.goal.c_str(),
                !r.ran ? "NOT RUN" : (r.met ? "met" : "MISSED"));
    // A benchmark that did not run outranks a missed goal, whichever comes first: 2 replaces 1,
    // and a later miss leaves 2 alone. Zero means that all that were asked for ran and met their
    // goals.
    if (!r.ran) {
      status = 2;
    } else if (!r.met && status == 0) {
      status = 1;
    }
  }
  return status;
}
