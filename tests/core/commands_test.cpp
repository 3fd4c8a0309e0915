// The command bridge: argument checking and the replies of each command.
#include "core/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/service_fixture.h"

namespace kinetta {
namespace {

using ::testing::HasSubstr;

// Each test gets a started service, and its commands act on that one service in turn, so a later
// command sees what an earlier one changed.
class Commands : public testing::ServiceFixture {
 protected:
  void SetUp() override { start(); }
  // Takes the arguments as JSON text. They have to parse, since the cases are about missing or
  // unsuitable members and not about broken syntax.
  CommandReply run(const char* name, const char* args) { return run_command(*service, name, Json::parse(args)); }
};

// Covers missing members, wrong types, numbers out of range, unknown names and an unknown command.
// Each has to come back as a failed reply with a text, and none may change the service.
TEST_F(Commands, ArgumentsAreCheckedBeforeTheCommandRuns) {
  const struct {
    const char* command;
    const char* args;
    // Only a part of the expected reply, so a case can name the member at fault without fixing the
    // rest of the wording. For 4294967296, one more than an unsigned 32-bit number can hold, just
    // the member name is checked.
    const char* message;
  } cases[] = {
      {"record_rep", R"({"expected": 1})", "Invalid arguments for record_rep: missing `revision`"},
      {"record_rep", R"({"revision": 1})", "Invalid arguments for record_rep: missing `expected`"},
      {"record_rep", R"({"revision": -1, "expected": 1})", "Invalid arguments for record_rep: `revision`: "},
      {"record_rep", R"({"revision": 1, "expected": 1.5})", "Invalid arguments for record_rep: `expected`: "},
      {"record_rep", R"({"revision": 1, "expected": 4294967296})", "`expected`"},
      {"record_rep", R"({"revision": 1, "expected": 1, "exercise": "burpees"})", "`exercise`"},
      {"record_rep", R"({"revision": 1, "expected": 1, "exercise": 3})", "`exercise`"},
      {"camera_state", R"({})", "Invalid arguments for camera_state: missing `mode`"},
      {"camera_state", R"({"mode": 1})", "`mode`"},
      {"emergency_unlock", R"({"sentence": null})", "Invalid arguments for emergency_unlock: `sentence`"},
      {"record_posture", R"({"day": "x", "good": 1, "bad": 1})", "missing `nudge`"},
      {"record_posture", R"({"day": "x", "good": "1", "bad": 1, "nudge": false})", "`good`"},
      {"save_settings", R"({})", "Invalid arguments for save_settings: missing `settings`"},
      {"save_settings", R"({"settings": {"colour": "green"}})", "unknown key `colour` in the settings"},
      {"save_settings", R"({"settings": {"unlockMode": "ALL"}})", "`unlockMode` must be \"any\" or \"all\""},
      {"open_the_gate", R"({})", "Unknown command: open_the_gate"},
  };
  // Taken before the cases run, so that the last two checks can show that gate and settings were
  // left alone by all of them.
  const Snapshot before = service->get_snapshot();
  for (const auto& c : cases) {
    const CommandReply reply = run(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    // Stops the test here if the value is no string, because the lines below read it as one.
    ASSERT_TRUE(reply.value.is_string()) << c.command;
    EXPECT_THAT(reply.value.get<std::string>(), HasSubstr(c.message)) << c.args;
    // A position in the JSON text means nothing to the reader of the message, so it must not show
    // up in the reply.
    EXPECT_THAT(reply.value.get<std::string>(), ::testing::Not(HasSubstr(" at line "))) << c.args;
  }
  EXPECT_EQ(service->get_snapshot().gate, before.gate);
  EXPECT_EQ(service->get_snapshot().settings, before.settings);
}

// The key list is exact: a new, missing or moved key fails the test.
TEST_F(Commands, SnapshotHasItsKeysInOrder) {
  const CommandReply reply = run("get_snapshot", "{}");
  ASSERT_TRUE(reply.ok);
  std::vector<std::string> keys;
  for (const auto& item : reply.value.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("postureStats", "settings", "gate", "siteStatus", "canGrantSiteAdmin",
                                           "appStatus", "endpointStatus", "storageError", "configDir",
                                           "emergencySentence"));
  // Without an error the key is still present and holds null; it is not left out.
  EXPECT_TRUE(reply.value["storageError"].is_null());
  EXPECT_EQ(reply.value["canGrantSiteAdmin"], false);
  // With no reps counted this is an empty object, neither null nor an array.
  EXPECT_EQ(reply.value["gate"]["exerciseReps"], Json::object());
}

TEST_F(Commands, RepliesOfEachCommand) {
  // record_rep has to name a revision, so the current one is read from the service instead of
  // being assumed.
  const Json revision = run("get_snapshot", "{}").value["gate"]["revision"];
  const std::string rep =
      R"({"revision": )" + revision.dump() + R"(, "expected": 1, "exercise": null, "unused": [1, 2]})";
  CommandReply counted = run_command(*service, "record_rep", Json::parse(rep));
  ASSERT_TRUE(counted.ok) << counted.value;
  // The null exercise was accepted and counted as push-ups. The additional member "unused" did no
  // harm, whereas save_settings refuses a key it does not know.
  EXPECT_EQ(counted.value["gate"]["exerciseReps"]["pushups"], 1);

  CommandReply camera = run("camera_state", R"({"mode": "posture"})");
  EXPECT_TRUE(camera.ok);
  // A command with nothing to report succeeds with null.
  EXPECT_TRUE(camera.value.is_null());
  // The mode is a string, so it passes the type check and is refused by value, with a plain
  // sentence instead of the "Invalid arguments" text.
  EXPECT_EQ(run("camera_state", R"({"mode": "Off"})").value, "Unknown camera mode");

  CommandReply admin = run("grant_site_admin", "{}");
  // This agrees with canGrantSiteAdmin being false in the snapshot.
  EXPECT_FALSE(admin.ok);
  EXPECT_THAT(admin.value.get<std::string>(), HasSubstr("Grant admin is available on macOS."));

  CommandReply saved = run("save_settings", R"({"settings": {"targetReps": 20, "exercises": []}})");
  ASSERT_TRUE(saved.ok) << saved.value;
  // The empty exercise list does not stay empty: the saved settings hold an exercise whose target
  // is the 20 given as targetReps.
  EXPECT_EQ(saved.value["settings"]["exercises"][0]["target"], 20);

  // The argument has the right shape, so the refusal concerns the time itself and the reply is
  // that sentence alone, without a prefix naming the command.
  CommandReply refused = run("save_settings", R"({"settings": {"lockTime": "25:00"}})");
  EXPECT_EQ(refused.value, "Lock time must be HH:MM (24-hour local time).");
}

// Posture is switched on with a baseline before anything is recorded. A granted nudge then shows
// twice: as showNudge on the reply and as a count in the statistics.
TEST_F(Commands, PostureReplyTellsTheShellToNotify) {
  run("save_settings",
      R"({"settings": {"posture": {"enabled": true,
          "baseline": {"noseHeight": 0.8, "earOffsets": [null, null], "tilt": 0, "width": 0.4}}}})");
  // The day comes from the service, so the test depends on no fixed date.
  const std::string day = run("get_snapshot", "{}").value["postureStats"]["day"];
  const Json args = {{"day", day}, {"good", 1.5}, {"bad", 2}, {"nudge", true}};
  CommandReply granted = run_command(*service, "record_posture", args);
  ASSERT_TRUE(granted.ok) << granted.value;
  EXPECT_TRUE(granted.showNudge);
  EXPECT_EQ(granted.value["postureStats"]["nudges"], 1);
  EXPECT_EQ(granted.value["postureStats"]["goodSeconds"], 1.5);

  // Asks for a nudge again, but with 60 good and 6 bad seconds the whole report is refused, and
  // showNudge stays false with it.
  CommandReply refused = run_command(*service, "record_posture",
                                     Json{{"day", day}, {"good", 60}, {"bad", 6}, {"nudge", true}});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.showNudge);
  EXPECT_EQ(refused.value, "Invalid posture duration.");
}

// The choice of thread depends on the command's name alone, so no service is started here.
TEST(CommandThreads, PostureAndAdminRunOnTheWorker) {
  EXPECT_TRUE(runs_on_worker_thread("record_posture"));
  EXPECT_TRUE(runs_on_worker_thread("grant_site_admin"));
  EXPECT_FALSE(runs_on_worker_thread("record_rep"));
  EXPECT_FALSE(runs_on_worker_thread("save_settings"));
}

// Builds the snapshot by hand, which makes the whole text predictable enough to compare character
// by character.
TEST(StatusDocument, MembersInByteOrderAndCompact) {
  Snapshot snapshot;
  // Normalizing supplies the exercise list that the expected text shows, push-ups with a target of
  // 10.
  snapshot.settings = normalize_settings(default_settings());
  snapshot.settings.blockedSites = {"news.example"};
  snapshot.gate.cycle = "2026-12-14";
  snapshot.gate.cycleReps = 3;
  snapshot.gate.repsToday = 3;
  snapshot.gate.exerciseReps = {{Exercise::Pushups, 3}};
  snapshot.siteStatus = "Hosts blocking active (exact hosts + www)";
  // The -1 asks for output without line breaks or indentation. The site status ends in a closing
  // bracket and a quote, which would end an ordinary raw string early, so that piece uses the
  // delimiter j.
  EXPECT_EQ(write_json(status_document(snapshot, "0.4.0"), -1),
            R"({"blockedSites":["news.example"],"cycle":"2026-12-14","cycleReps":3,"exerciseReps":{"pushups":3},)"
            R"("exercises":[{"exercise":"pushups","target":10}],"locked":true,"repsToday":3,)"
            R"j("siteStatus":"Hosts blocking active (exact hosts + www)","targetReps":10,"unlockMode":"any",)j"
            R"("version":"0.4.0"})");

  // Given in another order than expected below: the document sorts by the written names, so jacks
  // comes before situps and squats.
  snapshot.gate.exerciseReps = {{Exercise::Squats, 1}, {Exercise::Jacks, 2}, {Exercise::Situps, 3}};
  // While a quick set is present, the document lists it in place of the exercises from the
  // settings: five jacks and no push-ups.
  snapshot.gate.quickSet = ExerciseTarget{Exercise::Jacks, 5};
  const Json document = status_document(snapshot, "0.4.0");
  std::vector<std::string> names;
  for (const auto& item : document["exerciseReps"].items()) names.push_back(item.key());
  EXPECT_THAT(names, ::testing::ElementsAre("jacks", "situps", "squats"));
  EXPECT_EQ(write_json(document["exercises"], -1), R"([{"exercise":"jacks","target":5}])");
}

}  // namespace
}  // namespace kinetta
