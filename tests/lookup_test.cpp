// A host name looked up beside the program: its answer taken, or given up on at the bound or when
// the user quits, with the program's waits in virtual time and a lookup that may hang.
#include "line/lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/waiting.h"

namespace line {
namespace {

using support::Gate;

// What a lookup found, holding something until it is dropped (as a list of addresses does):
// `held` says whether the last one made is still held anywhere.
std::weak_ptr<int> held;

struct Answer {
  explicit Answer(int v) : value(v), holds(std::make_shared<int>(v)) { held = holds; }
  int value;
  std::shared_ptr<int> holds;
};

// The program's side in virtual time: a wait that nothing wakes lets its whole time pass at once
// (or, with `quit_at`, ends there as a quit); one that is woken ends when the lookup's answer is
// in, with no time passed.
class VirtualWait : public LookupWait {
 public:
  bool Wait(unsigned ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    waits.push_back(ms);
    if (!woken_ && answer_coming) changed_.wait(lock, [this] { return woken_; });
    if (woken_) {
      woken_ = false;
      return true;
    }
    if (quit_at != 0 && now + ms >= quit_at) {
      now = quit_at;
      return false;
    }
    now += ms;
    return true;
  }
  void Wake() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  uint64_t NowMs() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return now;
  }

  uint64_t now = 1000;
  uint64_t quit_at = 0;        // when the user quits (0: never)
  bool answer_coming = false;  // a wait blocks until the lookup wakes it
  std::vector<unsigned> waits;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

TEST(LookupTest, AnAnswerIsTakenWithNoTimeLost) {
  VirtualWait wait;
  wait.answer_coming = true;
  std::vector<std::thread> threads;
  auto answer = std::make_unique<std::optional<Answer>>();
  const LookupEnd end =
      LookUpBeside<Answer>([&threads](auto body) { threads.emplace_back(std::move(body)); },
                           [] { return Answer(7); }, wait, kLookupBoundMs, *answer);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(end, LookupEnd::kAnswered);
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ((*answer)->value, 7);
  EXPECT_EQ(wait.now, 1000u);
  EXPECT_FALSE(held.expired());
  answer.reset();
  EXPECT_TRUE(held.expired());
}

// A lookup that hangs is given up at its bound, or at the user's quit; the answer that comes
// after that is dropped on the lookup's thread.
TEST(LookupTest, AHangingLookupIsGivenUpAndItsLateAnswerDropped) {
  struct Case {
    const char* name;
    uint64_t quit_at;
    LookupEnd end;
    uint64_t ended_at;
  };
  const Case cases[] = {
      {"the bound", 0, LookupEnd::kTimedOut, 1000 + kLookupBoundMs},
      {"a quit", 2200, LookupEnd::kGivenUp, 2200},
  };
  for (const Case& c : cases) {
    VirtualWait wait;
    wait.quit_at = c.quit_at;
    Gate gate;
    std::vector<std::thread> threads;
    auto answer = std::make_unique<std::optional<Answer>>();
    const LookupEnd end =
        LookUpBeside<Answer>([&threads](auto body) { threads.emplace_back(std::move(body)); },
                             [&gate] {
                               gate.Pass();
                               return Answer(1);
                             },
                             wait, kLookupBoundMs, *answer);
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(wait.now, c.ended_at) << c.name;
    EXPECT_FALSE(answer->has_value()) << c.name;
    gate.Open();
    // A joined thread has let go of what it ran, the answer it made with it.
    for (std::thread& thread : threads) thread.join();
    EXPECT_TRUE(held.expired()) << c.name;
  }
  EXPECT_EQ(LookupFailure(LookupEnd::kTimedOut, 5000),
            "the host name was not found within 5.000 s");
}

}  // namespace
}  // namespace line
