// The serial ports' names as the program's start-up reads them from the environment.
#include "frame/ports.h"

#include <map>
#include <string>

#include "gtest/gtest.h"

namespace frame {
namespace {

std::map<std::string, std::string> environment;

const char* Lookup(const char* name) {
  const auto found = environment.find(name);
  return found != environment.end() ? found->second.c_str() : nullptr;
}

// The names of the PC's first two serial ports on the system the program runs on.
#ifdef _WIN32
constexpr const char* kPort1 = "COM1";
constexpr const char* kPort2 = "COM2";
#else
constexpr const char* kPort1 = "/dev/ttyS0";
constexpr const char* kPort2 = "/dev/ttyS1";
#endif

TEST(PortsTest, NamesComeFromTheEnvironmentWithDefaults) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* com1;
    const char* com2;
  };
  const Case cases[] = {
      {{}, kPort1, kPort2},
      {{{"TOLVANE_COM1", ""}, {"TOLVANE_COM2", ""}}, kPort1, kPort2},
      {{{"TOLVANE_COM1", "/dev/ttyUSB3"}, {"TOLVANE_COM2", "/tmp/board-b"}},
       "/dev/ttyUSB3",
       "/tmp/board-b"},
      {{{"TOLVANE_COM2", "rfc2217://rack:2001"}}, kPort1, "rfc2217://rack:2001"},
  };
  for (const Case& c : cases) {
    environment = c.environment;
    const line::PortNames ports = ReadPortNames(Lookup);
    EXPECT_EQ(ports[0].path, c.com1);
    EXPECT_EQ(ports[1].path, c.com2);
    EXPECT_EQ(ports[0].problem, "");
    EXPECT_EQ(ports[1].problem, "");
  }
}

// A network name that cannot be used is kept with what opening that port will say.
TEST(PortsTest, ANetworkNameThatCannotBeUsedSaysWhyOnItsPortOnly) {
  environment = {{"TOLVANE_COM1", "/dev/ttyUSB0"}, {"TOLVANE_COM2", "rfc2217://rackhost"}};
  const line::PortNames ports = ReadPortNames(Lookup);
  EXPECT_EQ(ports[0].problem, "");
  EXPECT_EQ(ports[1].path, "rfc2217://rackhost");
  EXPECT_EQ(ports[1].problem.rfind("TOLVANE_COM2=rfc2217://rackhost: no port number", 0), 0u)
      << ports[1].problem;
  environment = {{"TOLVANE_COM1", "telnet://rack:23"}};
  EXPECT_EQ(ReadPortNames(Lookup)[0].problem.rfind("TOLVANE_COM1=telnet://rack:23: ", 0), 0u);
}

}  // namespace
}  // namespace frame
