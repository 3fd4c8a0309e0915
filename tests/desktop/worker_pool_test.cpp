// The worker pool: work runs off the caller's thread, several at once, and
// waiting for idleness or destroying the pool lets queued work finish.
#include "desktop/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>

namespace kinetta::desktop {
namespace {

TEST(WorkerPool, RunsWorkOnItsOwnThreadsAndTwoAtOnce) {
  WorkerPool pool(2);
  std::promise<void> first_started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> second_ran;
  pool.submit([&] {
    first_started.set_value();
    released.wait();
  });
  first_started.get_future().wait();
  // The first holds its thread; the second must still run.
  pool.submit([&] { second_ran.set_value(std::this_thread::get_id()); });
  auto second = second_ran.get_future();
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(second.get(), std::this_thread::get_id());
  release.set_value();
  pool.wait_idle();
}

TEST(WorkerPool, WaitIdleReturnsOnlyOnceEverythingQueuedHasRun) {
  WorkerPool pool(2);
  std::atomic<int> done = 0;
  for (int i = 0; i < 40; ++i) {
    pool.submit([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++done;
    });
  }
  pool.wait_idle();
  EXPECT_EQ(done, 40);
}

TEST(WorkerPool, DestroyingThePoolLetsQueuedWorkFinish) {
  std::atomic<int> done = 0;
  {
    WorkerPool pool(1);
    for (int i = 0; i < 10; ++i) pool.submit([&] { ++done; });
  }
  EXPECT_EQ(done, 10);
}

}  // namespace
}  // namespace kinetta::desktop
