// The wine end-to-end tests' main: the prefix and its wineserver for the whole run. With
// --wine-up or --wine-down it only makes the prefix and starts the server, or stops it: ctest
// runs each test in a process of its own, and keeps one server for all of them that way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "wine_run.h"

namespace {

// Set by ctest for the tests it runs between --wine-up and --wine-down: the server is theirs.
constexpr char kServerKept[] = "TOLVANE_WINE_SERVER_KEPT";

bool Up() {
  std::string error;
  if (!wine::TestPrefix().Ensure(error) || !wine::TestPrefix().RestartServer(error)) {
    std::cerr << error << "\n";
    return false;
  }
  return true;
}

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(wine::TestPrefix().Ensure(error)) << error;
    // The server of the ctest run when there is one; otherwise this run's own, afresh.
    if (std::getenv(kServerKept) != nullptr) {
      ASSERT_TRUE(wine::TestPrefix().StartServer(error)) << error;
    } else {
      ASSERT_TRUE(wine::TestPrefix().RestartServer(error)) << error;
    }
  }
  void TearDown() override {
    if (std::getenv(kServerKept) == nullptr) wine::TestPrefix().StopServer();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--wine-up") == 0) return Up() ? 0 : 1;
  if (argc == 2 && std::strcmp(argv[1], "--wine-down") == 0) {
    wine::TestPrefix().StopServer();
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServerEnvironment);
  return RUN_ALL_TESTS();
}
