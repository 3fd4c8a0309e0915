// Work posted to the main loop from any thread runs there, in the order it
// was posted, never inside the post itself.
#include "desktop/gtk/main_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kinetta::desktop {
namespace {

// A main context of the test's own, iterated by hand.
class MainQueueTest : public ::testing::Test {
 protected:
  // As the thread's default context, it would let GLib's g_main_context_invoke run a function
  // directly on this thread, so the tests can tell real queuing from a direct call.
  MainQueueTest() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~MainQueueTest() override {
    // The pop must come first and on the thread that pushed, while the context is still
    // referenced.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs the loop until `done` holds (or a bound of iterations passes).
  template <typename Done>
  bool iterate_until(Done done) {
    // TRUE lets an iteration sleep until a source is ready, so the bound counts wakeups, not time.
    for (int i = 0; i < 1000000 && !done(); ++i) g_main_context_iteration(context_, TRUE);
    return done();
  }
  // Never blocks, so it suits work posted earlier on this same thread; work from other threads
  // needs iterate_until.
  void iterate_pending() {
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
  }

  GMainContext* context_;
};

TEST_F(MainQueueTest, PostingNeverRunsTheClosureInsideTheCall) {
  MainQueue queue(context_);
  bool ran = false;
  queue.post([&] { ran = true; });
  EXPECT_FALSE(ran);
  iterate_pending();
  EXPECT_TRUE(ran);
}

TEST_F(MainQueueTest, ClosuresFromManyThreadsKeepEachThreadsOrder) {
  MainQueue queue(context_);
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::pair<int, int>> seen;  // touched on the loop's thread only
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.post([&seen, t, i] { seen.emplace_back(t, i); });
    });
  }
  // The loop runs while the posters are still posting, so posts and dispatches overlap; 4 threads
  // with 2000 posts each make 8000 entries.
  ASSERT_TRUE(iterate_until([&] { return seen.size() == kThreads * kEach; }));
  for (auto& poster : posters) poster.join();

  // Holds the index expected next from each thread. Threads may interleave freely: (0,0), (2,0),
  // (0,1) passes, while (0,1) before (0,0) fails.
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, index] : seen) {
    ASSERT_EQ(index, next[thread]) << "thread " << thread;
    ++next[thread];
  }
}

TEST_F(MainQueueTest, ClosuresFromOneThreadRunInPostingOrderAcrossBatches) {
  MainQueue queue(context_);
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) queue.post([&seen, i] { seen.push_back(i); });
  // Empties the queue between the batches, so the second batch has to wake an idle loop again.
  iterate_pending();
  for (int i = 3; i < 6; ++i) queue.post([&seen, i] { seen.push_back(i); });
  iterate_pending();
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(MainQueueTest, AClosurePostedByAClosureRunsAfterTheOnesAlreadyWaiting) {
  MainQueue queue(context_);
  std::vector<std::string> seen;
  queue.post([&] {
    seen.push_back("first");
    queue.post([&] { seen.push_back("posted by first"); });
  });
  queue.post([&] { seen.push_back("second"); });
  // One call is enough for the nested post too, since that makes the context pending again.
  iterate_pending();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "posted by first"}));
}

TEST_F(MainQueueTest, DiscardDropsWhatHasNotRun) {
  MainQueue queue(context_);
  int ran = 0;
  queue.post([&] { ++ran; });
  queue.discard();
  iterate_pending();
  EXPECT_EQ(ran, 0);
  // Discarding drops the waiting closures but leaves the queue usable.
  queue.post([&] { ++ran; });
  iterate_pending();
  EXPECT_EQ(ran, 1);
}

TEST_F(MainQueueTest, DestroyingTheQueueDropsPendingWork) {
  int ran = 0;
  {
    MainQueue queue(context_);
    queue.post([&] { ++ran; });
  }
  // The context outlives the queue, so a source left behind on it would run here.
  iterate_pending();
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace kinetta::desktop
