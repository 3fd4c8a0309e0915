// The gate's rules: cycles and roll-over, repetitions, lock now, the
// emergency unlock and changes of settings.
#include "core/gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/service_fixture.h"

namespace kinetta {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;

// The five refusals record_rep can give in these tests. They are compared as whole texts, so a
// repetition refused for the wrong reason fails a test even though it was refused.
constexpr const char* kReset = "The daily gate reset. Start a fresh set.";
constexpr const char* kSequence = "Rep sequence changed. Restart the camera to continue.";
constexpr const char* kTooFast = "Rep was too fast. Use a steady pace.";
constexpr const char* kNotInSet = "This exercise is not in the current set.";
constexpr const char* kComplete = "This exercise is already complete. Choose the next one.";

// A cycle is named by the date on which the lock time last passed, so a moment before the lock
// time belongs to the day before. With a lock time of 06:00, 05:59 on 14 March gives the 13th and
// 06:00 gives the 14th. A lock time of 00:00 makes cycle and calendar day the same.
TEST(CycleKey, LockTimeBoundaries) {
  const struct {
    LocalDateTime moment;
    const char* lock;
    const char* cycle;
  } cases[] = {
      {ManualClock::at(2026, 3, 14, 5, 59), "06:00", "2026-03-13"},
      {ManualClock::at(2026, 3, 14, 6, 0), "06:00", "2026-03-14"},
      {ManualClock::at(2026, 3, 14, 0, 0), "00:00", "2026-03-14"},
      {ManualClock::at(2026, 3, 14, 23, 59), "00:00", "2026-03-14"},
      {ManualClock::at(2026, 3, 1, 2, 0), "06:00", "2026-02-28"},
      {ManualClock::at(2024, 3, 1, 2, 0), "06:00", "2024-02-29"},
      {ManualClock::at(2027, 1, 1, 0, 30), "23:59", "2026-12-31"},
      {ManualClock::at(2026, 3, 14, 6, 5), " 6:05", "2026-03-14"},
  };
  // The step back to the day before has to cross months and years: 02:00 on 1 March gives 28
  // February in 2026 but 29 February in 2024, and 00:30 on 1 January 2027 with a lock time of
  // 23:59 gives 31 December 2026. The row with " 6:05" shows that an hour padded with a space is
  // read as well. The expected cycle is printed to tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(cycle_key(c.moment, c.lock), c.cycle) << c.cycle;
}

// Calls rollover directly, without a service, to separate two kinds of day: calendarDay turns at
// midnight and clears repsToday, while cycle turns at the lock time and clears the progress and
// closes the gate.
TEST(Rollover, CycleAndCalendarDayRules) {
  Settings settings = normalize_settings(default_settings());
  Gate gate = new_gate(ManualClock::at(2026, 3, 14, 7, 0), settings);
  // The fields a roll-over resets are first given values a fresh gate would not have. Otherwise
  // the expectations below would hold even if rollover did nothing.
  gate.locked = false;
  gate.cycleReps = 4;
  gate.repsToday = 9;
  gate.exerciseReps[Exercise::Pushups] = 4;
  gate.quickSet = ExerciseTarget{Exercise::Squats, 5};
  gate.emergencyUsed = true;

  // Midnight passed before the lock time: only the calendar day rolls.
  rollover(gate, ManualClock::at(2026, 3, 14, 23, 59), settings);
  // 23:59 on the 14th is in the same calendar day and the same cycle as 07:00, so the count of 9
  // stays.
  EXPECT_EQ(gate.repsToday, 9u);
  rollover(gate, ManualClock::at(2026, 3, 15, 0, 1), settings);
  EXPECT_EQ(gate.calendarDay, "2026-03-15");
  EXPECT_EQ(gate.repsToday, 0u);
  EXPECT_FALSE(gate.locked);
  // The revision reads 1 here and 2 after the lock time, so the new cycle moves it by exactly one
  // step.
  EXPECT_EQ(gate.revision, 1u);

  // The lock time itself already belongs to the new cycle. The calendar day was rolled at 00:01,
  // so this call changes the cycle alone.
  rollover(gate, ManualClock::at(2026, 3, 15, 6, 0), settings);
  EXPECT_EQ(gate.cycle, "2026-03-15");
  EXPECT_TRUE(gate.locked);
  EXPECT_EQ(gate.cycleReps, 0u);
  EXPECT_TRUE(gate.exerciseReps.empty());
  EXPECT_FALSE(gate.quickSet.has_value());
  EXPECT_FALSE(gate.emergencyUsed);
  EXPECT_EQ(gate.revision, 2u);

  // The clock set back a day is a new cycle too.
  gate.locked = false;
  // The cycle is compared for being different, not for being later: going from the 15th back to
  // the 14th closes the gate and moves the revision from 2 to 3.
  rollover(gate, ManualClock::at(2026, 3, 14, 12, 0), settings);
  EXPECT_EQ(gate.cycle, "2026-03-14");
  EXPECT_TRUE(gate.locked);
  EXPECT_EQ(gate.revision, 3u);
}

// Three sources can define the set, and the test adds them from the weakest to the strongest. Each
// one hides those before it without removing them: targetReps is still 15 when the exercise list
// wins, and the list is still filled when the quick set wins.
TEST(CurrentSet, QuickSetThenExercisesThenTargetReps) {
  Settings settings = normalize_settings(default_settings());
  // Cleared after normalising, because normalised settings hold at least one entry for an empty
  // list and the fallback to targetReps would not be reached.
  settings.exercises.clear();
  settings.targetReps = 15;
  Gate gate;
  EXPECT_THAT(current_set(gate, settings), ::testing::ElementsAre(ExerciseTarget{Exercise::Pushups, 15}));
  settings.exercises = {{Exercise::Squats, 20}, {Exercise::Jacks, 5}};
  EXPECT_EQ(current_set(gate, settings), settings.exercises);
  gate.quickSet = ExerciseTarget{Exercise::Situps, 3};
  EXPECT_THAT(current_set(gate, settings), ::testing::ElementsAre(ExerciseTarget{Exercise::Situps, 3}));
}

// Runs the gate's commands through a real service on a clock moved by hand. Commands name the gate
// revision they were made for, so a test about an outdated revision must call record_rep itself:
// the rep helper reads the current one each time.
class GateCommands : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    // Set before start(), so that the service comes up in the cycle of 14 March, at noon and well
    // past the lock time. Tests that need a roll-over move on to the 15th.
    clock.set_local(ManualClock::at(2026, 3, 14, 12, 0));
    start();
  }

  // Sets the exercises and mode, returning the new revision.
  std::uint64_t use_exercises(std::vector<ExerciseTarget> exercises, UnlockMode mode) {
    auto saved = save([&](Settings& s) {
      s.exercises = exercises;
      s.unlockMode = mode;
    });
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(saved.ok()) << saved.error();
    return saved->gate.revision;
  }

  // `expected` is the number this repetition will have in the cycle's total over all exercises,
  // not its number within one exercise. The 500 ms step clears the minimum of 400 ms between
  // repetitions, so a refusal from this helper is never about pace.
  Result<Snapshot> rep(std::uint32_t expected, std::optional<Exercise> exercise = Exercise::Pushups) {
    clock.advance(500ms);
    return service->record_rep(service->get_snapshot().gate.revision, expected, exercise);
  }

  Gate gate() { return service->get_snapshot().gate; }
};

// Walks through the checks on one report: its revision, its place in the sequence and its distance
// from the last repetition. Where a refusal is expected, the other values are chosen so that only
// one check can cause it.
TEST_F(GateCommands, SequenceRepeatPaceAndRevision) {
  // Read once and used throughout, since counting a repetition does not move the revision on.
  const std::uint64_t revision = gate().revision;
  ASSERT_TRUE(service->record_rep(revision, 1, Exercise::Pushups).ok());

  // A repeat is answered at once, even 1 ms later.
  clock.advance(1ms);
  // The number 1 equals the total already reached, so the report is taken as a resend: it succeeds
  // without counting again. A client that lost the first answer can therefore ask once more.
  auto repeat = service->record_rep(revision, 1, Exercise::Pushups);
  ASSERT_TRUE(repeat.ok()) << repeat.error();
  EXPECT_EQ(repeat->gate.cycleReps, 1u);

  // The pace runs from the last counted repetition. Neither the resend nor the refusal below
  // starts it again: 1 + 398 = 399 ms is refused, and one more millisecond is enough.
  clock.advance(398ms);  // 399 ms after the accepted one
  EXPECT_EQ(service->record_rep(revision, 2, Exercise::Pushups).error(), kTooFast);
  clock.advance(1ms);  // 400 ms
  ASSERT_TRUE(service->record_rep(revision, 2, Exercise::Pushups).ok());

  // Long enough to rule out the pace, so the refusals below come from the number or the revision.
  clock.advance(1s);
  // The total is 2, so 3 is the next number and 2 would be a resend. 4 skips one and 0 lies
  // behind, and both break the sequence.
  EXPECT_EQ(service->record_rep(revision, 4, Exercise::Pushups).error(), kSequence);
  EXPECT_EQ(service->record_rep(revision, 0, Exercise::Pushups).error(), kSequence);
  // The number 3 would be right, so the foreign revision alone causes this refusal.
  EXPECT_EQ(service->record_rep(revision + 1, 3, Exercise::Pushups).error(), kReset);
  EXPECT_EQ(gate().cycleReps, 2u);
  EXPECT_EQ(gate().repsToday, 2u);
  EXPECT_EQ(gate().exerciseReps.at(Exercise::Pushups), 2u);
}

TEST_F(GateCommands, MissingExerciseCountsPushups) {
  ASSERT_TRUE(rep(1, std::nullopt).ok());
  // The default set accepts push-ups, so a report that names no exercise is counted under that
  // entry and not left out of exerciseReps.
  EXPECT_EQ(gate().exerciseReps.at(Exercise::Pushups), 1u);
}

TEST_F(GateCommands, AnyModeOpensOnOneEntryThenAcceptsWithoutCounting) {
  // The second entry stays at 0 of 20 throughout, which shows that one finished entry is enough in
  // this mode.
  use_exercises({{Exercise::Pushups, 10}, {Exercise::Squats, 20}}, UnlockMode::Any);
  for (std::uint32_t n = 1; n <= 10; ++n) ASSERT_TRUE(rep(n).ok()) << n;
  EXPECT_FALSE(gate().locked);
  // No refresh ran in between: the tenth repetition itself told the site blocker to stop.
  EXPECT_EQ(log->siteCalls.back().active, false);

  // Open gate: accepted, not counted, exercise not looked at.
  auto eleventh = rep(11, Exercise::Situps);
  ASSERT_TRUE(eleventh.ok()) << eleventh.error();
  EXPECT_EQ(eleventh->gate.cycleReps, 10u);
  EXPECT_EQ(eleventh->gate.exerciseReps.at(Exercise::Pushups), 10u);
  EXPECT_EQ(eleventh->appStatus, "Apps unblocked");
  // The uncounted report still sets the pace.
  clock.advance(100ms);
  // The total stayed at 10, so 11 is again the next number and only the 100 ms since the last
  // report can be the reason.
  EXPECT_EQ(service->record_rep(gate().revision, 11, Exercise::Pushups).error(), kTooFast);
}

TEST_F(GateCommands, AllModeNeedsEveryEntry) {
  use_exercises({{Exercise::Pushups, 2}, {Exercise::Squats, 1}}, UnlockMode::All);
  ASSERT_TRUE(rep(1).ok());
  ASSERT_TRUE(rep(2).ok());
  EXPECT_TRUE(gate().locked);
  // The number 3 is right in all three reports below, so the exercise alone decides. Refused
  // reports do not use up the number, and the squat still goes in as the third repetition.
  EXPECT_EQ(rep(3, Exercise::Pushups).error(), kComplete);
  EXPECT_EQ(rep(3, Exercise::Situps).error(), kNotInSet);
  auto last = rep(3, Exercise::Squats);
  ASSERT_TRUE(last.ok());
  EXPECT_FALSE(last->gate.locked);
}

TEST_F(GateCommands, EmptyExerciseListIsTargetRepsPushups) {
  auto saved = save([](Settings& s) {
    s.exercises.clear();
    s.targetReps = 15;
  });
  ASSERT_TRUE(saved.ok());
  // Saving normalises the empty list into one entry.
  EXPECT_THAT(saved->settings.exercises, ::testing::ElementsAre(ExerciseTarget{Exercise::Pushups, 15}));
  // Stops one short of the target to show that 14 of 15 leaves the gate closed.
  for (std::uint32_t n = 1; n < 15; ++n) ASSERT_TRUE(rep(n).ok());
  EXPECT_TRUE(gate().locked);
  ASSERT_TRUE(rep(15).ok());
  EXPECT_FALSE(gate().locked);
}

TEST_F(GateCommands, QuickSetReplacesTheConfiguredSet) {
  use_exercises({{Exercise::Pushups, 10}}, UnlockMode::Any);
  // A pending quick set, as posture escalation leaves it.
  Gate stored = gate();
  stored.quickSet = ExerciseTarget{Exercise::Squats, 5};
  // Written next to the running service, which keeps its own gate in memory. The quick set takes
  // effect when the service is dropped and a new one loads the file.
  ASSERT_TRUE(write_json_atomic(*fs, config / "gate-state.json", gate_to_json(stored)).ok());
  service.reset();
  start();

  // Push-ups are in the configured list but not in the quick set, which replaces the list instead
  // of adding to it.
  EXPECT_EQ(rep(1, Exercise::Pushups).error(), kNotInSet);
  for (std::uint32_t n = 1; n <= 4; ++n) ASSERT_TRUE(rep(n, Exercise::Squats).ok());
  EXPECT_TRUE(gate().locked);
  ASSERT_TRUE(rep(5, Exercise::Squats).ok());
  EXPECT_FALSE(gate().locked);
}

TEST_F(GateCommands, LockTimeClosesTheGateAtTheFirstRefreshAtOrAfterIt) {
  use_exercises({{Exercise::Pushups, 1}}, UnlockMode::Any);
  clock.set_local(ManualClock::at(2026, 3, 15, 5, 59));
  // 05:59 still belongs to the cycle of the 14th: the repetition counts there.
  auto counted = rep(1);
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(counted->gate.cycle, "2026-03-14");
  EXPECT_FALSE(counted->gate.locked);
  EXPECT_EQ(counted->gate.repsToday, 1u);  // already the 15th's count
  const std::uint64_t revision = counted->gate.revision;

  // Before the lock time a refresh leaves an opened gate open.
  EXPECT_FALSE(service->refresh().snapshot.gate.locked);
  clock.set_local(ManualClock::at(2026, 3, 15, 6, 0));
  const Gate rolled = service->refresh().snapshot.gate;
  EXPECT_TRUE(rolled.locked);
  EXPECT_EQ(rolled.cycle, "2026-03-15");
  EXPECT_EQ(rolled.cycleReps, 0u);
  // The repetition at 05:59 was made after midnight, so it belongs to the 15th and outlives the
  // new cycle, while cycleReps starts again at 0.
  EXPECT_EQ(rolled.repsToday, 1u);
  EXPECT_EQ(rolled.revision, revision + 1);
  // The new state reached the file.
  auto stored = parse_gate_text(config_file("gate-state.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value(), rolled);
}

TEST_F(GateCommands, RepAfterTheLockTimeIsRefusedAsAReset) {
  const std::uint64_t revision = gate().revision;
  clock.set_local(ManualClock::at(2026, 3, 15, 6, 0));
  clock.advance(1s);
  // The command rolls the gate over before it checks the report. The revision has then moved on,
  // so a repetition made for the old cycle cannot count in the new one.
  EXPECT_EQ(service->record_rep(revision, 1, Exercise::Pushups).error(), kReset);
  EXPECT_EQ(gate().revision, revision + 1);  // the roll-over stays
  // The refused command wrote nothing; the next refresh writes the new cycle.
  service->refresh();
  auto stored = parse_gate_text(config_file("gate-state.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->cycle, gate().cycle);
  EXPECT_EQ(stored.value(), gate());
}

TEST_F(GateCommands, LockNowResetsAndClearsThePace) {
  // With a target of 2 the gate is still closed after one repetition, so lock_now has progress to
  // throw away even though it has nothing to close.
  use_exercises({{Exercise::Pushups, 2}}, UnlockMode::Any);
  ASSERT_TRUE(rep(1).ok());
  const std::uint64_t before = gate().revision;
  auto locked = service->lock_now();
  ASSERT_TRUE(locked.ok());
  EXPECT_TRUE(locked->gate.locked);
  EXPECT_EQ(locked->gate.cycleReps, 0u);
  EXPECT_TRUE(locked->gate.exerciseReps.empty());
  EXPECT_EQ(locked->gate.revision, before + 1);
  // Locking starts the set again but not the day: the repetition still counts for today.
  EXPECT_EQ(locked->gate.repsToday, 1u);
  // Straight after, without waiting: the pace was cleared.
  ASSERT_TRUE(service->record_rep(locked->gate.revision, 1, Exercise::Pushups).ok());
  // Locking a locked gate still moves the revision on.
  EXPECT_EQ(service->lock_now()->gate.revision, before + 2);
}

TEST_F(GateCommands, EmergencyUnlockNeedsTheExactSentence) {
  const std::string sentence(kEmergencySentence);
  // Near misses, each refused: a space after, a space before, the text cut to 91 bytes, a small
  // first letter and nothing at all. The comparison trims nothing and does not ignore case.
  const std::string refused[] = {sentence + " ", " " + sentence, sentence.substr(0, 91), "i" + sentence.substr(1), ""};
  for (const std::string& attempt : refused) {
    EXPECT_EQ(service->emergency_unlock(attempt).error(), "Type the entire sentence exactly as shown.");
  }
  EXPECT_TRUE(gate().locked);
  // Gives the emergency unlock a count it must keep. The gate opens with cycleReps still at 1,
  // without pretending that the set was finished.
  ASSERT_TRUE(rep(1).ok());
  auto opened = service->emergency_unlock(sentence);
  ASSERT_TRUE(opened.ok());
  EXPECT_FALSE(opened->gate.locked);
  EXPECT_TRUE(opened->gate.emergencyUsed);
  EXPECT_EQ(opened->gate.cycleReps, 1u);
  EXPECT_EQ(opened->appStatus, "Apps unblocked");
  // Accepted again while open.
  EXPECT_TRUE(service->emergency_unlock(sentence).ok());
}

// The revision stands for the definition of the set, so it moves when the exercises or the mode
// change and stays for other settings. Progress is measured against the new set at once.
TEST_F(GateCommands, SettingsChangeRedefinesTheSetAndCanOpenButNeverClose) {
  use_exercises({{Exercise::Pushups, 10}}, UnlockMode::Any);
  for (std::uint32_t n = 1; n <= 3; ++n) ASSERT_TRUE(rep(n).ok());
  const std::uint64_t revision = gate().revision;

  // Same set, other settings: no redefinition.
  auto same = save([](Settings& s) { s.soundMuted = true; });
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->gate.revision, revision);

  // A smaller target opens the gate; the counts stay.
  auto smaller = save([](Settings& s) { s.exercises = {{Exercise::Pushups, 3}}; });
  ASSERT_TRUE(smaller.ok());
  // Three repetitions were counted, so a target of 3 is already met and the save itself opens the
  // gate.
  EXPECT_EQ(smaller->gate.revision, revision + 1);
  EXPECT_FALSE(smaller->gate.locked);
  EXPECT_EQ(smaller->gate.cycleReps, 3u);

  // A larger one never closes it again.
  auto larger = save([](Settings& s) { s.exercises = {{Exercise::Pushups, 30}}; });
  ASSERT_TRUE(larger.ok());
  EXPECT_FALSE(larger->gate.locked);
  EXPECT_EQ(larger->gate.revision, revision + 2);

  // The mode alone redefines the set too.
  EXPECT_EQ(save([](Settings& s) { s.unlockMode = UnlockMode::All; })->gate.revision, revision + 3);
}

TEST_F(GateCommands, RefusedSettingsChangeNothing) {
  // The bytes of the file are compared before and after, which shows that the check comes before
  // the write.
  const std::string before = config_file("settings.json");
  const std::uint64_t revision = gate().revision;
  auto refused = save([](Settings& s) { s.exercises = {{Exercise::Squats, 0}}; });
  EXPECT_EQ(refused.error(), "Choose unique exercises with targets from 1 to 500.");
  EXPECT_EQ(config_file("settings.json"), before);
  EXPECT_EQ(gate().revision, revision);
}

TEST_F(GateCommands, SavedSettingsAreNormalisedAndWrittenWithDefaultsApplied) {
  auto saved = save([](Settings& s) {
    // Names are trimmed, put in lower case, sorted and kept once: "  slack " and "Slack" become
    // one entry, and discord.exe comes before it.
    s.blockedApps = {"  slack ", "Slack", "discord.exe"};
    s.blockedSites = {" News.Example", "news.example "};
    s.defaultsApplied = false;
  });
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_THAT(saved->settings.blockedApps, ::testing::ElementsAre("discord.exe", "slack"));
  EXPECT_THAT(saved->settings.blockedSites, ::testing::ElementsAre("news.example"));
  // Reads the file back, since defaultsApplied was saved as false and must be true in what is
  // stored, not just in the answer.
  auto written = parse_settings_text(config_file("settings.json"));
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(written->defaultsApplied);
  EXPECT_EQ(written->blockedApps, saved->settings.blockedApps);
}

TEST_F(GateCommands, WriteFailureKeepsTheRepetitionAndRefreshClearsTheErrorLater) {
  // The repetition is counted in memory before the write is tried. A failed write therefore
  // returns an error although the count has gone up, and the change waits for a later refresh.
  break_gate_writes();
  auto failed = rep(1);
  ASSERT_FALSE(failed.ok());
  // Only the shape is checked, because the wording and the number of the error differ between
  // operating systems.
  EXPECT_THAT(failed.error(), ::testing::MatchesRegex(".+ \\(os error [0-9]+\\)"));
  Snapshot snapshot = service->get_snapshot();
  EXPECT_EQ(snapshot.gate.cycleReps, 1u);
  ASSERT_TRUE(snapshot.storageError.has_value());
  EXPECT_EQ(*snapshot.storageError, failed.error());

  // Still broken: the refresh retries and keeps the error.
  EXPECT_TRUE(service->refresh().snapshot.storageError.has_value());
  mend_gate_writes();
  EXPECT_FALSE(service->refresh().snapshot.storageError.has_value());
  auto stored = parse_gate_text(config_file("gate-state.json"));
  ASSERT_TRUE(stored.ok());
  // No new repetition was reported after the folder was mended: the refresh wrote the one that was
  // waiting.
  EXPECT_EQ(stored->cycleReps, 1u);
}

TEST_F(GateCommands, RefreshThatChangesNothingDoesNotWrite) {
  // Writes whatever may still be waiting after start-up, so that the second refresh has nothing
  // left to store.
  service->refresh();
  // If the refresh tried to write, the broken folder would show as an error.
  break_gate_writes();
  clock.advance(10s);
  EXPECT_FALSE(service->refresh().snapshot.storageError.has_value());
}

TEST_F(GateCommands, BlockersFollowTheGate) {
  service->refresh();
  ASSERT_GE(log->site_calls(), 1u);
  EXPECT_TRUE(log->siteCalls.back().active);
  EXPECT_EQ(log->siteCalls.back().sites, service->get_snapshot().settings.blockedSites);
  // A closed gate gets one pass over the apps for one refresh. The count is compared again after
  // the unlock to show that an open gate adds none.
  EXPECT_EQ(log->app_calls(), 1u);
  EXPECT_EQ(service->get_snapshot().siteStatus, "Hosts blocking active (exact hosts + www)");
  EXPECT_EQ(service->get_snapshot().appStatus, "Watching selected apps every 2 seconds");

  ASSERT_TRUE(service->emergency_unlock(std::string(kEmergencySentence)).ok());
  service->refresh();
  EXPECT_FALSE(log->siteCalls.back().active);
  EXPECT_EQ(log->app_calls(), 1u);  // no pass while open
  EXPECT_EQ(service->get_snapshot().appStatus, "Apps unblocked");
}

TEST_F(GateCommands, ExitTakesTheSectionOutAndReportsAFailure) {
  // The gate is still closed here, yet the site blocker is called with its flag off: leaving the
  // program lifts the block whatever the gate says.
  ASSERT_TRUE(service->prepare_exit().ok());
  EXPECT_FALSE(log->siteCalls.back().active);
  const std::string before = service->get_snapshot().siteStatus;

  log->siteAnswer = {false, "Hosts markers are damaged. Inspect the TALLYLOCK section manually."};
  EXPECT_EQ(service->prepare_exit().error(),
            "Could not restore hosts: Hosts markers are damaged. Inspect the TALLYLOCK section manually.");
  // The failure goes to the caller alone; the status in the snapshot keeps its earlier text.
  EXPECT_EQ(service->get_snapshot().siteStatus, before);
  EXPECT_EQ(log->app_calls(), 0u);
}

TEST_F(GateCommands, GrantSiteAdminAlwaysFails) {
  EXPECT_EQ(service->grant_site_admin().error(),
            "Grant admin is available on macOS. On Windows/Linux, launch with hosts-file write permission.");
  EXPECT_FALSE(service->get_snapshot().canGrantSiteAdmin);
}

TEST_F(GateCommands, CameraStateAndItsLabel) {
  // Modes are matched exactly, so a capital letter or a leading space makes a known word unknown.
  for (const char* mode : {"Off", " off", "", "camera"}) {
    EXPECT_EQ(service->camera_state(mode).error(), "Unknown camera mode") << mode;
  }
  EXPECT_EQ(service->refresh().cameraLabel, "off");

  ASSERT_TRUE(service->camera_state("workout").ok());
  // A report of a running camera holds for less than 41 s: after 40,999 ms the label still stands,
  // and 1 ms later it is "unknown".
  clock.advance(40999ms);
  EXPECT_EQ(service->refresh().cameraLabel, "workout");
  clock.advance(1ms);
  EXPECT_EQ(service->refresh().cameraLabel, "unknown");

  ASSERT_TRUE(service->camera_state("posture").ok());
  EXPECT_EQ(service->refresh().cameraLabel, "posture");
  // A refused mode leaves the last accepted one in place.
  EXPECT_EQ(service->camera_state("Workout").error(), "Unknown camera mode");
  EXPECT_EQ(service->refresh().cameraLabel, "posture");

  ASSERT_TRUE(service->camera_state("off").ok());
  // "off" does not run out: after an hour without a report the label is the same.
  clock.advance(1h);
  EXPECT_EQ(service->refresh().cameraLabel, "off");
}

}  // namespace
}  // namespace kinetta
