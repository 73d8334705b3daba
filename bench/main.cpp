// The driver of the benchmarks: runs all eight, or those named, and prints each one's figure
// against its goal.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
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
      "                     [--drain-ms MS,MS,...] [--drain-one-at-a-time]\n"
      "                     [idle|throughput|latency|download|loader|eeprom|drain|network ...]\n");
}

void SayMachine() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string model;
  for (std::string text; std::getline(cpuinfo, text);) {
    if (text.rfind("model name", 0) == 0) {
      model = text.substr(text.find(':') + 2);
      break;
    }
  }
  utsname host{};
  uname(&host);
  std::printf("machine: %ld cores online, %s, Linux %s; %s build\n", sysconf(_SC_NPROCESSORS_ONLN),
              model.c_str(), host.release, BUILD_TYPE);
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
      config.drain_ms.clear();
      for (const char* at = argv[++i]; *at != '\0';) {
        char* after = nullptr;
        const double ms = std::strtod(at, &after);
        if (after == at || ms < 0 || (*after != ',' && *after != '\0')) {
          Usage();
          return 2;
        }
        config.drain_ms.push_back(ms);
        at = *after == ',' ? after + 1 : after;
      }
    } else if (arg == "--drain-one-at-a-time") {
      config.drain_one_at_a_time = true;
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
  };
  static constexpr Entry kBenchmarks[] = {
      {"idle", Idle},     {"throughput", Throughput}, {"latency", Latency}, {"download", Download},
      {"loader", Loader}, {"eeprom", Eeprom},         {"drain", Drain},     {"network", Network},
  };
  for (const std::string& name : names) {
    if (std::none_of(std::begin(kBenchmarks), std::end(kBenchmarks),
                     [&](const Entry& e) { return name == e.name; })) {
      Usage();
      return 2;
    }
  }
  SayMachine();
  std::vector<Result> results;
  int number = 0;
  for (const Entry& entry : kBenchmarks) {
    ++number;
    if (!names.empty() && std::find(names.begin(), names.end(), entry.name) == names.end()) {
      continue;
    }
    std::printf("[%d] %s\n", number, entry.name);
    std::fflush(stdout);
    try {
      results.push_back(entry.run(config));
    } catch (const std::exception& error) {
      // A pseudo-terminal, process or directory that could not be made.
      Result result;
      result.name = entry.name;
      results.push_back(Failed(result, error.what()));
    }
  }
  std::printf("\n%-22s %-44s %-8s %s\n", "benchmark", "figure", "ratio", "goal");
  int status = 0;
  for (const Result& r : results) {
    std::printf("%-22s %-44s %-8s %s: %s\n", r.name.c_str(), r.figure.c_str(),
                r.ran ? Format("%.3f", r.ratio).c_str() : "-", r.goal.c_str(),
                !r.ran ? "NOT RUN" : (r.met ? "met" : "MISSED"));
    if (!r.ran) {
      status = 2;
    } else if (!r.met && status == 0) {
      status = 1;
    }
  }
  return status;
}