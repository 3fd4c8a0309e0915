// Creating the service: first run, resumed state and every start-up failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/storage.h"
#include "support/service_fixture.h"

namespace kinetta {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ServiceStartup : public testing::ServiceFixture {};

TEST_F(ServiceStartup, FirstStartWritesSettingsAndGateButNotStatistics) {
  // One minute before the default lock time of 06:00. The cycle therefore still belongs to
  // 2026-03-13, while the calendar day is already 2026-03-14.
  clock.set_local(testing::ManualClock::at(2026, 3, 14, 5, 59));
  Service& s = start();
  EXPECT_TRUE(config_file_exists("settings.json"));
  EXPECT_TRUE(config_file_exists("gate-state.json"));
  // Fresh statistics live in memory at first; a missing file is a normal state and not a start-up
  // failure.
  EXPECT_FALSE(config_file_exists("posture-stats.json"));

  auto settings = parse_settings_text(config_file("settings.json"));
  ASSERT_TRUE(settings.ok());
  // The file holds the normalised form. The raw defaults would not compare equal, since their app
  // list is not sorted.
  EXPECT_EQ(settings.value(), normalize_settings(default_settings()));

  const Snapshot snapshot = s.get_snapshot();
  EXPECT_TRUE(snapshot.gate.locked);
  EXPECT_EQ(snapshot.gate.revision, 1u);
  EXPECT_EQ(snapshot.gate.cycle, "2026-03-13");
  EXPECT_EQ(snapshot.gate.calendarDay, "2026-03-14");
  EXPECT_EQ(snapshot.postureStats.day, "2026-03-14");
  EXPECT_EQ(snapshot.siteStatus, "Checking hosts permissions\u2026");
  EXPECT_EQ(snapshot.appStatus, "No apps selected");
  EXPECT_EQ(snapshot.endpointStatus, "Starting loopback endpoint\u2026");
  EXPECT_FALSE(snapshot.storageError.has_value());
  EXPECT_EQ(snapshot.configDir, display_path(config));
  EXPECT_EQ(snapshot.emergencySentence.size(), 92u);
}

TEST_F(ServiceStartup, RestartResumesTheSameDay) {
  start();
  ASSERT_TRUE(service->record_rep(1, 1, Exercise::Pushups).ok());
  // Destroys the first service before the second is created, so the count found afterwards can
  // only have come from the gate file.
  service.reset();
  clock.advance(std::chrono::minutes(5));
  Service& again = start();
  EXPECT_EQ(again.get_snapshot().gate.cycleReps, 1u);
  EXPECT_EQ(again.get_snapshot().gate.revision, 1u);
}

TEST_F(ServiceStartup, SingleExerciseGateLoadsAsPushups) {
  // Noon on the day named in the file. On a later day the gate would begin a new cycle and the
  // loaded counts would be lost.
  clock.set_local(testing::ManualClock::at(2026, 3, 14, 12, 0));
  // Without exerciseReps the 7 cycleReps are credited to pushups, and a missing quickSet means
  // none. The unknown legacyField is passed over, whereas the settings reader refuses unknown
  // keys.
  write_config_file("gate-state.json",
                    R"({"cycle": "2026-03-14", "calendarDay": "2026-03-14", "locked": true, "cycleReps": 7,
                        "repsToday": 7, "emergencyUsed": false, "revision": 4, "legacyField": [1, 2]})");
  Service& s = start();
  const Gate gate = s.get_snapshot().gate;
  EXPECT_EQ(gate.exerciseReps, (std::map<Exercise, std::uint32_t>{{Exercise::Pushups, 7}}));
  EXPECT_EQ(gate.revision, 4u);
  EXPECT_FALSE(gate.quickSet.has_value());
}

// Counters that only grow within a day stop at their largest value, also
// when a hand-edited file starts them there.
TEST_F(ServiceStartup, RepetitionCountersFromAFileSaturateInsteadOfWrapping) {
  clock.set_local(testing::ManualClock::at(2026, 3, 14, 12, 0));
  write_config_file("gate-state.json",
                    R"({"cycle": "2026-03-14", "calendarDay": "2026-03-14", "locked": true,
                        "cycleReps": 4294967295, "exerciseReps": {"pushups": 0}, "repsToday": 4294967295,
                        "emergencyUsed": false, "revision": 4})");
  Service& s = start();
  // The next count after the largest one wraps to 0 in 32-bit arithmetic.
  auto counted = s.record_rep(4, 0, Exercise::Pushups);
  ASSERT_TRUE(counted.ok()) << counted.error();
  // 4294967295 is the largest 32-bit value, so both counters stay where they are instead of going
  // back to 0.
  EXPECT_EQ(counted->gate.cycleReps, 4294967295u);
  EXPECT_EQ(counted->gate.repsToday, 4294967295u);
  // Shows that the repetition was really counted: the pushup counter still has room and moves from
  // 0 to 1.
  EXPECT_EQ(counted->gate.exerciseReps.at(Exercise::Pushups), 1u);
}

struct DamagedFile {
  const char* name;
  const char* file;
  // A std::string and not a const char*, because some cases contain zero bytes that would end a C
  // string early.
  std::string text;
  std::function<std::string(const Path& config)> prefix;
  const char* detail;
};

TEST_F(ServiceStartup, DamagedFilesStopStartupAndStayUntouched) {
  const auto settings_prefix = [](const Path&) { return std::string("Settings JSON could not be read: "); };
  const auto gate_prefix = [](const Path&) { return std::string("Gate state is damaged: "); };
  const auto stats_prefix = [](const Path&) { return std::string("Posture stats could not be read: "); };
  // A complete, valid gate over two lines. Cases append to it or reopen its last brace, so that
  // what they add is the only thing wrong.
  const std::string gate_ok =
      R"({"cycle": "2026-03-14", "calendarDay": "2026-03-14", "locked": true, "cycleReps": 0,
          "repsToday": 0, "emergencyUsed": false, "revision": 1})";
  const DamagedFile cases[] = {
      {"empty settings", "settings.json", "", settings_prefix, "at line 1, column 1"},
      {"trailing comma", "settings.json", "{\"targetReps\": 10,}", settings_prefix, "at line 1, column 19"},
      {"second object", "settings.json", "{}{}", settings_prefix, "expected end of input"},
      {"settings then a zero byte", "settings.json", std::string("{}\0", 3), settings_prefix,
       "unexpected NUL byte; expected end of input at line 1, column 3"},
      {"gate then zero bytes and more", "gate-state.json", gate_ok + std::string("\n\0\0garbage{", 11), gate_prefix,
       "unexpected NUL byte; expected end of input at line 3, column 1"},
      {"statistics then a zero byte", "posture-stats.json", std::string("{}\0x", 4), stats_prefix,
       "expected end of input"},
      {"byte-order mark", "settings.json", "\xEF\xBB\xBF{}", settings_prefix, "byte-order mark"},
      {"gate missing key", "gate-state.json", R"({"cycle": "2026-03-14"})", gate_prefix,
       "missing key `calendarDay`"},
      {"gate duplicate key", "gate-state.json", R"({"revision": 1, "revision": 2})", gate_prefix,
       "duplicate key `revision`"},
      {"gate bad quick set", "gate-state.json",
       gate_ok.substr(0, gate_ok.size() - 1) + R"(, "quickSet": {"exercise": "squats"}})", gate_prefix,
       "missing key `target`"},
      {"gate unknown exercise count", "gate-state.json",
       gate_ok.substr(0, gate_ok.size() - 1) + R"(, "exerciseReps": {"burpees": 1}})", gate_prefix, "burpees"},
      {"damaged statistics", "posture-stats.json", R"({"goodSeconds": "a lot"})", stats_prefix,
       "`goodSeconds` must be a number"},
      {"statistics duplicate key", "posture-stats.json", R"({"nudges": 1, "nudges": 1})", stats_prefix,
       "duplicate key `nudges`"},
  };
  for (const DamagedFile& c : cases) {
    // Clears what the previous case left. A damaged settings file still lying there could stop the
    // start before the file under test is read.
    std::filesystem::remove_all(config);
    write_config_file(c.file, c.text);
    auto created = create();
    ASSERT_FALSE(created.ok()) << c.name;
    EXPECT_THAT(created.error(), StartsWith(c.prefix(config))) << c.name;
    EXPECT_THAT(created.error(), HasSubstr(c.detail)) << c.name << ": " << created.error();
    EXPECT_THAT(created.error(), HasSubstr(" at line ")) << c.name;
    // Compared byte for byte: a failed start must leave the user's file as it was, so that it can
    // still be repaired.
    EXPECT_EQ(config_file(c.file), c.text) << c.name;
  }
}

// The advice differs by file. Settings can be fixed or renamed, a gate can only be renamed to
// reset it, and the statistics message names no path.
TEST_F(ServiceStartup, DamagedMessagesNameThePathWhereRequired) {
  write_config_file("settings.json", "{,}");
  EXPECT_THAT(create().error(),
              ::testing::EndsWith(". Fix " + display_path(config / "settings.json") +
                                  " or rename it to recover defaults."));

  std::filesystem::remove_all(config);
  write_config_file("gate-state.json", "{}");
  EXPECT_THAT(create().error(),
              ::testing::EndsWith(". Rename " + display_path(config / "gate-state.json") + " to reset it."));

  std::filesystem::remove_all(config);
  // Well-formed JSON of the wrong kind, so it gets past the syntax and is refused for not being an
  // object.
  write_config_file("posture-stats.json", "[]");
  const std::string stats_error = create().error();
  EXPECT_THAT(stats_error, StartsWith("Posture stats could not be read: expected a posture statistics object"));
  EXPECT_THAT(stats_error, ::testing::Not(HasSubstr(display_path(config))));
}

TEST_F(ServiceStartup, RenamingADamagedGateGivesANewLockedGate) {
  write_config_file("gate-state.json", "{");
  ASSERT_FALSE(create().ok());
  // With no file under the expected name, the start is treated like a first one: a locked gate at
  // revision 1. The damaged file stays under its new name.
  std::filesystem::rename(config / "gate-state.json", config / "gate-state.json.bad");
  Service& s = start();
  EXPECT_TRUE(s.get_snapshot().gate.locked);
  EXPECT_EQ(s.get_snapshot().gate.revision, 1u);
}

TEST_F(ServiceStartup, InvalidSettingsStopStartupWithTheRuleMessageAndAreNotRewritten) {
  // Readable JSON that breaks a rule: the hour lacks its leading zero. The message is therefore
  // the bare rule text, without the prefix for unreadable JSON.
  const std::string text = R"({"lockTime": "7:30"})";
  write_config_file("settings.json", text);
  EXPECT_EQ(create().error(), "Lock time must be HH:MM (24-hour local time).");
  EXPECT_EQ(config_file("settings.json"), text);
  // A refused settings file stops the start before a gate is written.
  EXPECT_FALSE(config_file_exists("gate-state.json"));
}

TEST_F(ServiceStartup, LoadedSettingsAreWrittenBackNormalised) {
  // The flag is false and both lists are empty, which is the one state in which the default lists
  // are filled in.
  write_config_file("settings.json", R"({"defaultsApplied": false, "blockedApps": [], "blockedSites": []})");
  Service& s = start();
  EXPECT_EQ(s.get_snapshot().settings.blockedApps.size(), 5u);
  auto written = parse_settings_text(config_file("settings.json"));
  ASSERT_TRUE(written.ok());
  // The flag is stored as true, so a user who later empties both lists does not get the defaults
  // back at the next start.
  EXPECT_TRUE(written->defaultsApplied);
  EXPECT_EQ(written->blockedSites.size(), 14u);
}

TEST_F(ServiceStartup, FolderThatCannotBeCreated) {
  // A plain file stands where a parent folder is needed, so creating the folder fails even with
  // full rights.
  testing::write_text(root / "blocker", "a file where a folder must go");
  config = root / "blocker" / "velmar.tovari.kinetta";
  auto created = create();
  ASSERT_FALSE(created.ok());
  EXPECT_THAT(created.error(),
              ::testing::MatchesRegex("Could not create config directory: .+ \\(os error [0-9]+\\)"));
}

TEST_F(ServiceStartup, UnreadableGateFileGivesTheSystemText) {
  // A folder under the gate's name exists but cannot be read as a file, which is a different
  // failure from a missing gate.
  std::filesystem::create_directories(config / "gate-state.json");
  auto created = create();
  ASSERT_FALSE(created.ok());
  // The whole message has to match and [^:] allows no colon before the code, so a prefix such as
  // "Gate state is damaged: " would fail here.
  EXPECT_THAT(created.error(), ::testing::MatchesRegex("[^:]+ \\(os error [0-9]+\\)"));
}

}  // namespace
}  // namespace kinetta
