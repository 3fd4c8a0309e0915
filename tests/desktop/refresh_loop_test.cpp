// The refresh loop's thread: a step at once, then every period; stop wakes
// it from its sleep and nothing runs after stop returns.
#include "desktop/refresh_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kinetta::desktop {
namespace {

using namespace std::chrono_literals;

// Counts steps and lets the test wait for a number of them.
class StepCounter {
 public:
  void step() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // False if the count was not reached within a generous bound.
  bool wait_for_at_least(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

TEST(RefreshLoop, FirstStepRunsAtOnceAndStopWakesTheSleep) {
  StepCounter counter;
  // A period no test would wait out: both the first step and the stop must
  // happen without it.
  RefreshLoop loop([&] { counter.step(); }, std::chrono::hours(1));
  loop.start();
  ASSERT_TRUE(counter.wait_for_at_least(1));
  loop.stop();
  EXPECT_EQ(counter.count(), 1);
  EXPECT_FALSE(loop.running());
}

TEST(RefreshLoop, StepsRepeatEveryPeriod) {
  StepCounter counter;
  RefreshLoop loop([&] { counter.step(); }, 1ms);
  loop.start();
  EXPECT_TRUE(counter.wait_for_at_least(5));
}

TEST(RefreshLoop, NothingRunsAfterStopReturns) {
  StepCounter counter;
  RefreshLoop loop([&] { counter.step(); }, 1ms);
  loop.start();
  ASSERT_TRUE(counter.wait_for_at_least(3));
  loop.stop();
  const int stopped_at = counter.count();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counter.count(), stopped_at);
}

TEST(RefreshLoop, StartingAgainRunsAStepAtOnce) {
  StepCounter counter;
  RefreshLoop loop([&] { counter.step(); }, std::chrono::hours(1));
  loop.start();
  ASSERT_TRUE(counter.wait_for_at_least(1));
  loop.stop();
  loop.start();
  EXPECT_TRUE(counter.wait_for_at_least(2));
  loop.stop();
  EXPECT_EQ(counter.count(), 2);
}

TEST(RefreshLoop, StartWhileRunningKeepsOneThread) {
  StepCounter counter;
  RefreshLoop loop([&] { counter.step(); }, std::chrono::hours(1));
  loop.start();
  loop.start();
  ASSERT_TRUE(counter.wait_for_at_least(1));
  loop.stop();
  EXPECT_EQ(counter.count(), 1);
}

TEST(RefreshLoop, StopWithoutStartAndDestroyWhileRunningAreSafe) {
  StepCounter counter;
  {
    RefreshLoop idle([&] { counter.step(); }, 1ms);
    idle.stop();
  }
  {
    RefreshLoop running([&] { counter.step(); }, 1ms);
    running.start();
    ASSERT_TRUE(counter.wait_for_at_least(1));
  }
  const int after_destruction = counter.count();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counter.count(), after_destruction);
}

}  // namespace
}  // namespace kinetta::desktop
