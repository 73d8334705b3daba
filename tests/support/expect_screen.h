// Waiting for a screen to show what a GoogleTest test checks of it, for the tests that read a
// terminal session (the benchmarks use the session without GoogleTest: this stays a header).
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/terminal_session.h"

namespace support {

// Whether `checks` pass now, with nothing reported either way.
inline bool PassQuietly(const std::function<void()>& checks) {
  ::testing::TestPartResultArray failures;
  {
    const ::testing::ScopedFakeTestPartResultReporter quiet(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    checks();
  }
  return failures.size() == 0;
}

// Serves the terminal until every expectation in `checks` (gtest checks of the session's rows,
// colours, modes) passes at once, their failures held back meanwhile, and returns true. When
// they have not all passed within `timeout_ms`, runs them once more, so that each one still
// failing reports as usual, adds the screen to the failure and returns false. For whatever a
// test reads after the text it waited for: the terminal may still be painting the rest.
inline bool ExpectScreen(TerminalSession& session, const std::function<void()>& checks,
                         int timeout_ms = kPatienceMs) {
  // A terminal paints a screen in pieces: the colours of the blanks and the rows below the text a
  // test saw may come in a later read, so what a test checks is what it waits for.
  if (session.PumpUntil([&] { return PassQuietly(checks); }, timeout_ms)) {
    return true;
  }
  checks();
  ADD_FAILURE() << "the screen did not show the above within " << timeout_ms
                << " ms; the terminal shows:\n"
                << session.Screen();
  return false;
}

}  // namespace support
