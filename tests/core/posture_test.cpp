// Posture reports: totals, nudge decisions and escalation to a quick set.
#include "core/posture_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/storage.h"
#include "support/service_fixture.h"

namespace kinetta {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// The start belongs to the quiet span and the end does not: 22:00 is quiet, 07:00 is not. A start
// later than the end spans midnight, so 23:30 and 06:59 both lie in 22:00-07:00. Equal ends give
// an empty span. Comparing text works because zero-padded HH:MM sorts in time order.
TEST(QuietHours, TextComparison) {
  const struct {
    const char* now;
    const char* start;
    const char* end;
    bool quiet;
  } cases[] = {
      {"23:30", "22:00", "07:00", true},  {"06:59", "22:00", "07:00", true},  {"07:00", "22:00", "07:00", false},
      {"22:00", "22:00", "07:00", true},  {"21:59", "22:00", "07:00", false}, {"00:00", "22:00", "07:00", true},
      {"13:00", "13:00", "13:00", false}, {"12:00", "09:00", "17:00", true},  {"17:00", "09:00", "17:00", false},
      {"08:59", "09:00", "17:00", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_quiet_hours(c.now, c.start, c.end), c.quiet) << c.now << " in " << c.start << "-" << c.end;
  }
}

// The limit applies to the sum: 40 + 25 = 65 passes and 65.5 does not. 1e308 twice is finite in
// each part but overflows to infinity when added. Negative zero passes because it is not less than
// zero.
TEST(PostureAmounts, Limits) {
  const double nan = std::nan("");
  const double inf = INFINITY;
  const struct {
    double good, bad;
    bool valid;
  } cases[] = {
      {40, 25, true}, {40, 25.5, false}, {0, -0.0, true}, {-0.0, -0.0, true}, {-0.5, 1, false}, {65, 0, true},
      {nan, 0, false}, {0, inf, false}, {1e308, 1e308, false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_posture_amounts(c.good, c.bad), c.valid) << c.good << "+" << c.bad;
}

class PostureReports : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    // Set before start(), so that the service's day equals the default day of report(). Noon also
    // lies outside the default quiet hours.
    clock.set_local(ManualClock::at(2026, 3, 14, 12, 0));
    start();
    // Reports count only with posture enabled and a baseline present, so both are set here; a
    // later test takes each away in turn.
    auto saved = save([](Settings& s) {
      s.posture.enabled = true;
      s.posture.baseline = PostureBaseline{0.8, {0.3, 0.3}, 0, 0.4};
    });
    ASSERT_TRUE(saved.ok()) << saved.error();
  }

  PostureReply report(double good, double bad, bool nudge, std::string day = "2026-03-14") {
    return service->record_posture(day, good, bad, nudge);
  }

  void set_time(unsigned hour, unsigned minute) { clock.set_local(ManualClock::at(2026, 3, 14, hour, minute)); }

  PostureStats stats() { return service->get_snapshot().postureStats; }
};

TEST_F(PostureReports, AmountsAccumulateAndReachTheFile) {
  ASSERT_TRUE(report(2.5, 0, false).result.ok());
  auto second = report(1, 1.5, false);
  ASSERT_TRUE(second.result.ok());
  // 2.5 + 1 = 3.5. The amounts are exact in binary, so the doubles can be compared without a
  // tolerance.
  EXPECT_EQ(second.result->postureStats.goodSeconds, 3.5);
  EXPECT_EQ(second.result->postureStats.badSeconds, 1.5);
  EXPECT_FALSE(second.nudgeGranted);
  // Reads the file and not the snapshot, to show that an accepted report is stored as well as kept
  // in memory.
  auto stored = parse_posture_stats_text(config_file("posture-stats.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->goodSeconds, 3.5);
}

TEST_F(PostureReports, SumLimitAndNegativeZero) {
  EXPECT_TRUE(report(40, 25, false).result.ok());
  EXPECT_EQ(report(40, 25.5, false).result.error(), "Invalid posture duration.");
  EXPECT_EQ(report(-1, 0, true).result.error(), "Invalid posture duration.");
  auto zero = report(1, -0.0, false);
  ASSERT_TRUE(zero.result.ok());
  // 40 + 1: the two refused reports add nothing. The totals are now 41 + 25 = 66, which shows that
  // the limit of 65 holds for one report and not for the day.
  EXPECT_EQ(stats().goodSeconds, 41);
  EXPECT_EQ(stats().badSeconds, 25);
  EXPECT_FALSE(std::signbit(stats().badSeconds));
  // A refused report requesting a nudge grants none.
  EXPECT_EQ(stats().nudges, 0u);
}

TEST_F(PostureReports, ReportsForAnotherDayOrWhileOffAreIgnoredUnvalidated) {
  // -5 and 100 would be refused as amounts, so a successful result proves that the day is checked
  // before the amounts.
  auto yesterday = report(-5, 100, true, "2026-03-13");
  ASSERT_TRUE(yesterday.result.ok());
  EXPECT_FALSE(yesterday.nudgeGranted);
  EXPECT_EQ(stats().goodSeconds, 0);
  EXPECT_EQ(stats().nudges, 0u);

  // Takes away the baseline while posture stays enabled; the next save does the reverse, so each
  // condition is tested alone.
  ASSERT_TRUE(save([](Settings& s) { s.posture.baseline.reset(); }).ok());
  EXPECT_TRUE(report(-5, 100, true).result.ok());
  ASSERT_TRUE(save([](Settings& s) {
                s.posture.baseline = PostureBaseline{0.8, {0.3, 0.3}, 0, 0.4};
                s.posture.enabled = false;
              }).ok());
  auto off = report(-5, 100, true);
  ASSERT_TRUE(off.result.ok());
  EXPECT_EQ(off.result->postureStats.nudges, 0u);
}

TEST_F(PostureReports, NudgesOutsideQuietHoursOnly) {
  const struct {
    unsigned hour, minute;
    bool granted;
  } cases[] = {{23, 30, false}, {6, 59, false}, {7, 0, true}};
  for (const auto& c : cases) {
    set_time(c.hour, c.minute);
    // Moves the time used for spacing but not the local time. Otherwise 06:59 would become 07:09,
    // outside quiet hours, and the refusal expected in the second case would not come.
    clock.advance(10min);  // beyond any spacing
    EXPECT_EQ(report(1, 1, true).nudgeGranted, c.granted) << c.hour << ":" << c.minute;
  }
  // Equal ends switch quiet hours off. Read as a span of a whole day they would refuse the nudge
  // below.
  ASSERT_TRUE(save([](Settings& s) { s.posture.quietStart = s.posture.quietEnd = "13:00"; }).ok());
  set_time(13, 30);
  clock.advance(10min);
  EXPECT_TRUE(report(1, 1, true).nudgeGranted);
}

// The spacing is the larger of 60 seconds and delaySeconds, with the bound included: 59 seconds is
// refused, 60 is granted. A refused request does not restart the wait, or the one made a second
// later would fail as well.
TEST_F(PostureReports, NudgeSpacingIsAtLeastSixtySecondsOrTheDelay) {
  ASSERT_TRUE(report(1, 1, true).nudgeGranted);  // the first after start is granted at once
  clock.advance(59s);
  EXPECT_FALSE(report(1, 1, true).nudgeGranted);
  clock.advance(1s);
  EXPECT_TRUE(report(1, 1, true).nudgeGranted);
  EXPECT_EQ(stats().nudges, 2u);

  ASSERT_TRUE(save([](Settings& s) { s.posture.delaySeconds = 120; }).ok());
  // The wait still counts from the last granted nudge; saving the new delay does not reset it.
  clock.advance(119s);
  EXPECT_FALSE(report(1, 1, true).nudgeGranted);
  clock.advance(1s);
  EXPECT_TRUE(report(1, 1, true).nudgeGranted);
  EXPECT_EQ(stats().nudges, 3u);
}

TEST_F(PostureReports, EscalationAtTheNudgeLimitLocksTheGateWithAQuickSet) {
  ASSERT_TRUE(save([](Settings& s) {
                s.exercises = {{Exercise::Pushups, 1}};
                s.posture.escalation = true;
                s.posture.nudgeLimit = 3;
                s.posture.exercise = Exercise::Jacks;
                s.posture.target = 2;
              }).ok());
  clock.advance(1s);
  // One pushup completes the set of 1 and opens the gate. Escalation locks an open gate, so the
  // test has to start from one.
  ASSERT_TRUE(service->record_rep(service->get_snapshot().gate.revision, 1, Exercise::Pushups).ok());
  ASSERT_FALSE(service->get_snapshot().gate.locked);
  // Read after the gate has opened, so that the escalation can be seen as exactly one step more.
  const std::uint64_t revision = service->get_snapshot().gate.revision;

  for (int n = 1; n <= 2; ++n) {
    // One second beyond the minimum spacing, so that each request is granted and counted.
    clock.advance(61s);
    ASSERT_TRUE(report(0, 1, true).nudgeGranted);
    EXPECT_FALSE(service->get_snapshot().gate.locked) << n;
  }
  clock.advance(61s);
  auto third = report(0, 1, true);
  ASSERT_TRUE(third.nudgeGranted);
  // The third nudge reaches nudgeLimit. The reply already carries the locked gate, so the caller
  // needs no second request to learn of it.
  const Gate gate = third.result->gate;
  EXPECT_TRUE(gate.locked);
  EXPECT_EQ(gate.quickSet, (ExerciseTarget{Exercise::Jacks, 2}));
  EXPECT_EQ(gate.revision, revision + 1);
  EXPECT_EQ(gate.cycleReps, 0u);
  EXPECT_TRUE(log->siteCalls.back().active);
  auto stored = parse_gate_text(config_file("gate-state.json"));
  ASSERT_TRUE(stored.ok());
  // The quick set is stored too, so a restart would not lose it.
  EXPECT_TRUE(stored->quickSet.has_value());

  // A fourth nudge is counted without a second escalation.
  clock.advance(61s);
  auto fourth = report(0, 1, true);
  ASSERT_TRUE(fourth.nudgeGranted);
  EXPECT_EQ(fourth.result->postureStats.sinceBreak, 4u);
  EXPECT_EQ(fourth.result->gate.revision, revision + 1);

  // The quick set, done right away (the escalation cleared the pace).
  ASSERT_TRUE(service->record_rep(revision + 1, 1, Exercise::Jacks).ok());
  clock.advance(1s);
  auto done = service->record_rep(revision + 1, 2, Exercise::Jacks);
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(done->gate.locked);
  // Finishing the quick set clears only the count since the last break; nudges is the total for
  // the day and stays at 4.
  EXPECT_EQ(done->postureStats.sinceBreak, 0u);
  EXPECT_EQ(done->postureStats.nudges, 4u);
}

TEST_F(PostureReports, NoEscalationAfterAnEmergencyUnlock) {
  ASSERT_TRUE(save([](Settings& s) {
                s.posture.escalation = true;
                s.posture.nudgeLimit = 2;
              }).ok());
  ASSERT_TRUE(service->emergency_unlock(std::string(kEmergencySentence)).ok());
  // Four nudges are twice the limit of 2. They are still granted and counted, but the gate stays
  // open because the emergency unlock was used.
  for (int n = 0; n < 4; ++n) {
    clock.advance(61s);
    ASSERT_TRUE(report(0, 1, true).nudgeGranted);
  }
  EXPECT_FALSE(service->get_snapshot().gate.locked);
  EXPECT_EQ(stats().sinceBreak, 4u);
}

TEST_F(PostureReports, SavingWithoutEscalationClearsSinceBreak) {
  ASSERT_TRUE(save([](Settings& s) { s.posture.escalation = true; }).ok());
  ASSERT_TRUE(report(0, 1, true).nudgeGranted);
  // A save of something unrelated leaves the count alone; it is switching escalation off that
  // clears it.
  ASSERT_TRUE(save([](Settings& s) { s.soundMuted = true; }).ok());
  EXPECT_EQ(stats().sinceBreak, 1u);
  ASSERT_TRUE(save([](Settings& s) { s.posture.escalation = false; }).ok());
  EXPECT_EQ(stats().sinceBreak, 0u);
  EXPECT_EQ(stats().nudges, 1u);
}

TEST_F(PostureReports, DayRolloverClearsTheCountersButKeepsAPendingQuickSet) {
  ASSERT_TRUE(save([](Settings& s) {
                s.lockTime = "00:00";
                s.posture.escalation = true;
                s.posture.nudgeLimit = 2;
              }).ok());
  ASSERT_TRUE(service->emergency_unlock(std::string(kEmergencySentence)).ok());
  // Escalation needs emergencyUsed false: start a fresh open gate by completing the set.
  ASSERT_TRUE(service->lock_now().ok());
  const std::uint64_t revision = service->get_snapshot().gate.revision;
  // The second argument is the running count, not an increment. Ten counts meet the default target
  // of 10 pushups.
  for (std::uint32_t n = 1; n <= 10; ++n) {
    clock.advance(1s);
    ASSERT_TRUE(service->record_rep(revision, n, Exercise::Pushups).ok());
  }
  ASSERT_FALSE(service->get_snapshot().gate.locked);
  for (int n = 0; n < 2; ++n) {
    clock.advance(61s);
    ASSERT_TRUE(report(3, 1, true).nudgeGranted);
  }
  ASSERT_TRUE(service->get_snapshot().gate.quickSet.has_value());

  // Midnight with lock time 00:00 would reset the cycle; use a later lock
  // time for the day change itself.
  ASSERT_TRUE(save([](Settings& s) { s.lockTime = "06:00"; }).ok());
  // 00:30 is a new calendar day but still before the lock time of 06:00, so the counters start
  // again while the gate keeps its cycle and its quick set.
  clock.set_local(ManualClock::at(2026, 3, 15, 0, 30));
  const RefreshReply next = service->refresh();
  EXPECT_EQ(next.snapshot.postureStats, (PostureStats{"2026-03-15", 0, 0, 0, 0}));
  EXPECT_TRUE(next.snapshot.gate.quickSet.has_value());
  EXPECT_TRUE(next.snapshot.gate.locked);
}

TEST_F(PostureReports, StatisticsWriteFailureDoesNotTouchStorageError) {
  std::filesystem::remove(config / "posture-stats.json");
  // A folder with something in it cannot be replaced by a file, so the write fails whatever the
  // user's rights are.
  std::filesystem::create_directories(config / "posture-stats.json" / "blocker");
  auto failed = report(1, 1, false);
  ASSERT_FALSE(failed.result.ok());
  EXPECT_THAT(failed.result.error(), ::testing::MatchesRegex(".+ \\(os error [0-9]+\\)"));
  // The failure goes to the caller of the report alone; storageError in the snapshot stays empty.
  EXPECT_FALSE(service->get_snapshot().storageError.has_value());
  EXPECT_EQ(stats().goodSeconds, 1);  // kept in memory
}

}  // namespace
}  // namespace kinetta
