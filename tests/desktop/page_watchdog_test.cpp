// The watchdog calls a page hung only when it has owed events and answered
// none of them for longer than its patience; answers from a page it was
// restarted away from count for nothing.
#include "desktop/page_watchdog.h"

#include <gtest/gtest.h>

#include <vector>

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

// A page that fails now and then is loaded again every time; one that fails
// a third time within a minute is left until the user asks for it.
TEST(PageCrashLimit, TheThirdFailureWithinAMinuteIsNotReloadedAndAResetStartsAfresh) {
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> failures;  // after kStart
    std::vector<bool> reloads;
  };
  const Case cases[] = {
      {"one failure", {0s}, {true}},
      {"three in a minute", {0s, 10s, 59s}, {true, true, false}},
      {"three spread over more than a minute", {0s, 30s, 60s}, {true, true, true}},
      {"a fourth right after the limit", {0s, 1s, 2s, 3s}, {true, true, false, false}},
      {"every 31 s for ever", {0s, 31s, 62s, 93s, 124s}, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    PageCrashLimit limit;
    std::vector<bool> reloads;
    for (auto at : c.failures) reloads.push_back(limit.may_reload(kStart + at));
    EXPECT_EQ(reloads, c.reloads) << c.what;
  }

  PageCrashLimit limit;
  for (auto at : {0s, 1s, 2s}) (void)limit.may_reload(kStart + at);
  limit.reset();
  EXPECT_TRUE(limit.may_reload(kStart + 3s)) << "the user asked for the page";
  EXPECT_TRUE(limit.may_reload(kStart + 4s));
  EXPECT_FALSE(limit.may_reload(kStart + 5s));
}

}  // namespace
}  // namespace kinetta::desktop
