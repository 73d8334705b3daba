// The history view end to end: PgUp shows lines the window no longer holds, another key returns.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session.h"
#include "tolvane_run.h"

namespace e2e {
namespace {

constexpr char kPgUp[] = "\x1b[5~";
constexpr char kMarker[] = "0000: FF FF FF FF";

TEST(HistoryEndToEnd, PgUpShowsEarlierLinesAndAnotherKeyReturns) {
  TempDir dir;
  Session session(Terminal(UnderSim({}), dir.Path()));
  ASSERT_TRUE(PassHelpScreen(session));
  ASSERT_TRUE(session.WaitForText(0, kMonitorHelp)) << session.Screen();
  // The EEPROM's first bytes, then enough help from the monitor to push them out of the 21-row
  // window.
  session.Send("v 0");
  session.Send(kEnter);
  ASSERT_TRUE(session.WaitForText(0, kMarker)) << session.Screen();
  for (int i = 0; i < 4; ++i) {
    session.Send("h");
    session.Send(kEnter);
  }
  auto window_holds_marker = [&] {
    for (int row = 3; row <= 23; ++row) {
      if (session.Row(row).find(kMarker) != std::string::npos) return true;
    }
    return false;
  };
  auto prompt_line = [&] { return session.Row(24); };
  ASSERT_TRUE(session.PumpUntil([&] { return !window_holds_marker(); })) << session.Screen();
  // Paging back reaches the bytes again; the prompt line says it is the history.
  bool found = false;
  for (int page = 0; page < 10 && !found; ++page) {
    session.Send(kPgUp);
    ASSERT_TRUE(session.PumpUntil([&] { return prompt_line().starts_with("History "); }))
        << session.Screen();
    found = session.PumpUntil([&] { return window_holds_marker(); }, 300);
  }
  EXPECT_TRUE(found) << session.Screen();
  // Any other key goes back to the live window and is not sent to the board: the key after it
  // is, and the board's echo of that one stands alone after its prompt.
  session.Send("z");
  ExpectScreen(session, [&] {
    EXPECT_FALSE(prompt_line().starts_with("History ")) << prompt_line();
    EXPECT_FALSE(window_holds_marker());
  });
  session.Send("y");
  const auto echoed = [&](const char* text) {
    for (int row = 3; row <= 23; ++row) {
      if (session.Row(row).find(text) != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(session.PumpUntil([&] { return echoed(">y") || echoed(">zy"); })) << session.Screen();
  EXPECT_TRUE(echoed(">y")) << session.Screen();
  EXPECT_FALSE(echoed(">z")) << session.Screen();
}

}  // namespace
}  // namespace e2e
