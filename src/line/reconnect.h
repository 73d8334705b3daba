// One attempt at a time to get a line back, run on a thread of its own so that a server (or a
// name lookup) that does not answer never holds the program; whichever of the program and the
// attempt lets go last drops what the attempt got.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace line {

// `Result` lets go of what it holds (a connection) when it is destroyed.
template <class Result>
class Reconnect {
 public:
  // Runs `attempt` through `spawn` (which calls what it is given on a new thread) and then
  // `ended` on that thread, unless an attempt is still under way: also one given up on, so that
  // attempts that hang never pile up. False when none was started.
  template <class Spawn>
  bool Start(Spawn&& spawn, std::function<Result()> attempt, std::function<void()> ended) {
    if (current_) return false;
    if (given_up_) {
      if (!Ended(*given_up_)) return false;
      given_up_.reset();
    }
    auto state = std::make_shared<State>();
    spawn([state, attempt = std::move(attempt), ended = std::move(ended)] {
      std::optional<Result> result(attempt());
      {
        const std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->abandoned) state->result = std::move(result);
        state->done = true;
      }
      // A result given up on is dropped here, on the attempt's thread.
      result.reset();
      if (ended) ended();
    });
    current_ = std::move(state);
    return true;
  }

  // An attempt is under way or its result waits.
  bool Pending() const { return current_ != nullptr; }
  // The attempt under way has its result in.
  bool Finished() const { return current_ && Ended(*current_); }
  // The result of an attempt that has ended (then no attempt is pending); nothing while it runs.
  std::optional<Result> Take() {
    if (!Finished()) return std::nullopt;
    std::optional<Result> result;
    {
      const std::lock_guard<std::mutex> lock(current_->mutex);
      result = std::move(current_->result);
    }
    current_.reset();
    return result;
  }
  // Gives the attempt under way up: its result, now or when it comes, is dropped.
  void Abandon() {
    if (!current_) return;
    std::optional<Result> dropped;
    {
      const std::lock_guard<std::mutex> lock(current_->mutex);
      current_->abandoned = true;
      dropped = std::move(current_->result);
      current_->result.reset();
      if (!current_->done) given_up_ = current_;
    }
    current_.reset();
  }

 private:
  struct State {
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    std::optional<Result> result;
  };
  static bool Ended(State& state) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    return state.done;
  }

  std::shared_ptr<State> current_;
  // The last attempt given up on while it still ran.
  std::shared_ptr<State> given_up_;
};

}  // namespace line
