// The watchdog calls a page hung only when it has owed events and answered
// none of them for longer than its patience; answers from a page it was
// restarted away from count for nothing.
#include "desktop/page_watchdog.h"

#include <gtest/gtest.h>

namespace kinetta::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = PageWatchdog::Clock;

const Clock::time_point kStart = Clock::time_point{} + 1000s;

TEST(PageWatchdog, AQuietPageOwingNothingIsNeverHung) {
  PageWatchdog watchdog(45s);
  EXPECT_FALSE(watchdog.hung(kStart));
  EXPECT_FALSE(watchdog.hung(kStart + 24h));
}

TEST(PageWatchdog, AnUnansweredEventMakesThePageHungOnlyAfterThePatience) {
  PageWatchdog watchdog(45s);
  watchdog.sent(kStart);
  EXPECT_FALSE(watchdog.hung(kStart + 45s));
  EXPECT_TRUE(watchdog.hung(kStart + 46s));
}

TEST(PageWatchdog, APageAnsweringEveryTwoSecondsIsNeverHungAndOneThatStopsIsHungAPatienceAfterItStopped) {
  PageWatchdog watchdog(45s);
  auto now = kStart;
  for (int i = 0; i < 1000; ++i, now += 2s) {
    const auto ticket = watchdog.sent(now);
    watchdog.answered(ticket, now + 1s);
    ASSERT_FALSE(watchdog.hung(now + 1s)) << i;
  }
  // From here on nothing is answered.
  const auto first_unanswered = now;
  for (; now <= first_unanswered + 45s; now += 2s) {
    watchdog.sent(now);
    EXPECT_FALSE(watchdog.hung(now));
  }
  EXPECT_TRUE(watchdog.hung(first_unanswered + 46s));
}

TEST(PageWatchdog, TheWaitStartsWithTheFirstEventOwedNotWithAnAnswerLongAgo) {
  PageWatchdog watchdog(45s);
  watchdog.answered(watchdog.sent(kStart), kStart);
  // An hour without events (none were due), then one the page takes 30 s
  // to run: a busy page, not a hung one.
  watchdog.sent(kStart + 1h);
  EXPECT_FALSE(watchdog.hung(kStart + 1h + 30s));
}

TEST(PageWatchdog, AnAnswerTheViewNeverDeliversDoesNotMakeALivePageHung) {
  PageWatchdog watchdog(45s);
  watchdog.sent(kStart);  // its answer is lost
  auto now = kStart + 2s;
  for (; now < kStart + 10min; now += 2s) watchdog.answered(watchdog.sent(now), now);
  EXPECT_FALSE(watchdog.hung(now));
}

TEST(PageWatchdog, AfterARestartTheOldPagesDebtsAndLateAnswersCountForNothing) {
  PageWatchdog watchdog(45s);
  const auto old_ticket = watchdog.sent(kStart);
  ASSERT_TRUE(watchdog.hung(kStart + 50s));

  watchdog.restart();
  EXPECT_FALSE(watchdog.hung(kStart + 50s));

  // The new page owes an event; the old page's late answer neither pays
  // that debt nor counts as the new page's sign of life.
  watchdog.sent(kStart + 50s);
  watchdog.answered(old_ticket, kStart + 60s);
  EXPECT_TRUE(watchdog.hung(kStart + 96s));
}

}  // namespace
}  // namespace kinetta::desktop
