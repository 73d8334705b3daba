// The end-to-end tests' wait for a screen: checks of what a program paints after the text a test
// saw pass once it is there, and checks of what never comes fail with their own words.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "session.h"

namespace e2e {
namespace {

// A shell that shows a word, then, after a line typed in the terminal, blue blanks behind it.
SessionOptions PaintsInTwoSteps() {
  SessionOptions options;
  options.argv = {"/bin/sh", "-c",
                  "stty -echo; printf ready; read go; printf '\\033[44m   \\033[0m'; read end"};
  return options;
}

TEST(ExpectScreenTest, WaitsForWhatIsPaintedAfterTheText) {
  Session session(PaintsInTwoSteps());
  ASSERT_TRUE(session.WaitForText(1, "ready")) << session.Screen();
  const auto blue_blanks = [&] {
    for (int col : {6, 8}) EXPECT_EQ(session.Colors(1, col).bg, "idx:4") << "column " << col;
  };

  // Not painted yet: the checks fail, and so does the wait, naming the cell and the screen.
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter held(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    EXPECT_FALSE(ExpectScreen(session, blue_blanks, 100));
  }
  std::string reported;
  for (int i = 0; i < failures.size(); ++i) reported += failures.GetTestPartResult(i).message();
  EXPECT_NE(reported.find("column 6"), std::string::npos) << reported;
  EXPECT_NE(reported.find("idx:4"), std::string::npos) << reported;
  EXPECT_NE(reported.find("the terminal shows:\nready"), std::string::npos) << reported;

  // Painted after the wait began: it reads the terminal until the checks hold.
  session.Send("go\r");
  EXPECT_TRUE(ExpectScreen(session, blue_blanks));
  session.Send("end\r");
  EXPECT_TRUE(session.WaitExit());
}

}  // namespace
}  // namespace e2e
