// A host name looked up beside the program: the system's resolver may try for as long as its
// settings say (a minute and more), and the program's thread must go on hearing its keys and its
// signals meanwhile, so the lookup runs on a thread of its own and is waited for with a bound.
// A lookup given up on goes on to its end on its thread and drops its answer there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace line {

// How long the program waits for a host name to be found before it gives up on it.
inline constexpr unsigned kLookupBoundMs = 5000;

// The program's side of a lookup under way: its waits and its clock, from the machine.
class LookupWait {
 public:
  virtual ~LookupWait() = default;
  // Waits until Wake() was called (since the last Wait) or `ms` passed, hearing requests to end
  // meanwhile (the machine ends the program for them). False when the user asked to quit.
  virtual bool Wait(unsigned ms) = 0;
  // Called on the lookup's thread when its answer is in.
  virtual void Wake() = 0;
  virtual uint64_t NowMs() = 0;
};

enum class LookupEnd { kAnswered, kTimedOut, kGivenUp };

// Why a lookup that ended without an answer did, as a phrase (the caller names the port).
inline std::string LookupFailure(LookupEnd end, unsigned bound_ms) {
  if (end == LookupEnd::kGivenUp) return "the look-up of the host name was given up (quit)";
  char text[96];
  std::snprintf(text, sizeof text, "the host name was not found within %u.%03u s", bound_ms / 1000,
                bound_ms % 1000);
  return text;
}

// Runs `lookup` through `spawn` (which calls what it is given on a new thread) and waits for its
// answer through `wait`, at most `bound_ms`: kAnswered with the answer in `answer`, kTimedOut or
// kGivenUp (the user quit) without one. `Answer` lets go of what it holds when destroyed.
template <class Answer, class Spawn>
LookupEnd LookUpBeside(Spawn&& spawn, std::function<Answer()> lookup, LookupWait& wait,
                       unsigned bound_ms, std::optional<Answer>& answer) {
  struct State {
    std::mutex mutex;
    LookupWait* waiting = nullptr;  // null once the program gave up
    std::optional<Answer> answer;
  };
  auto state = std::make_shared<State>();
  state->waiting = &wait;
  spawn([state, lookup = std::move(lookup)] {
    std::optional<Answer> found(lookup());
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      if (state->waiting == nullptr) return;  // given up: `found` goes here
      state->answer = std::move(found);
      state->waiting->Wake();
    }
  });
  const auto give_up = [&state] {
    const std::lock_guard<std::mutex> lock(state->mutex);
    state->waiting = nullptr;
  };
  const uint64_t deadline = wait.NowMs() + bound_ms;
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      if (state->answer.has_value()) {
        answer = std::move(state->answer);
        state->waiting = nullptr;
        return LookupEnd::kAnswered;
      }
    }
    const uint64_t now = wait.NowMs();
    if (now >= deadline) {
      give_up();
      return LookupEnd::kTimedOut;
    }
    if (!wait.Wait(static_cast<unsigned>(deadline - now))) {
      give_up();
      return LookupEnd::kGivenUp;
    }
  }
}

}  // namespace line
