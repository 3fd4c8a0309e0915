/*
 * Checks the settings rules step by step: validation, normalisation, reading from JSON, and how
 * loading and saving combine them. The rule cases start from settings that pass and change what is
 * under test, so a refusal can be traced to that change. The order of the steps matters: loading
 * validates the entries as written and then normalises, while saving normalises first. Reading
 * JSON checks only form and number range and leaves limits such as 1 to 500 to validation.
 */
#include "core/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/storage.h"

namespace kinetta {
namespace {

using ::testing::ElementsAre;

// Normalised as well as default, so it passes validation unchanged and a case has only its own
// change to answer for.
Settings valid_settings() { return normalize_settings(default_settings()); }

// Well inside the calibration limits. One ear offset is negative on purpose, since the sign is
// allowed and only the size is limited.
PostureBaseline valid_baseline() {
  PostureBaseline baseline;
  baseline.noseHeight = 0.8;
  baseline.earOffsets = {0.3, -0.25};
  baseline.tilt = 0.02;
  baseline.width = 0.35;
  return baseline;
}

struct RuleCase {
  const char* name;
  // Edits a fresh copy of the valid settings, so cases do not influence each other and can stand
  // in any order.
  std::function<void(Settings&)> change;
  const char* message;  // nullptr: passes
};

constexpr const char* kExercises = "Choose unique exercises with targets from 1 to 500.";
// One text covers several rules, so the message alone does not tell which one refused. That is why
// the posture cases break a single value each.
constexpr const char* kPosture = "Check posture sensitivity, delay, quiet hours and quick-set target.";
constexpr const char* kCalibration = "Invalid posture calibration. Calibrate again.";
constexpr const char* kTarget = "Target must be between 1 and 500 reps.";
constexpr const char* kLockTime = "Lock time must be HH:MM (24-hour local time).";
constexpr const char* kLists = "Keep each block list to 100 entries or fewer.";
constexpr const char* kApps = "Apps must be executable names, such as Cursor or Slack (no paths).";

void set_exercises(Settings& s, std::vector<ExerciseTarget> list) { s.exercises = std::move(list); }

TEST(ValidateSettings, EachRuleWithItsMessage) {
  using E = Exercise;
  // Limits are tested from both sides where it matters: a target of 500 passes and 501 fails, a
  // delay of 600 passes and 601 fails. An empty exercise list passes because normalisation fills
  // it. In the lock time a space may stand for the leading zero, but "6:00" is one character
  // short. The bytes C2 85 are UTF-8 for the control character U+0085, so control characters
  // beyond ASCII are refused too.
  const RuleCase cases[] = {
      {"defaults pass", [](Settings&) {}, nullptr},
      {"empty exercises pass", [](Settings& s) { s.exercises.clear(); }, nullptr},
      {"five exercises",
       [](Settings& s) {
         // Five entries with pushups listed twice, so the list breaks the uniqueness rule as well
         // as being long; both give the same message.
         set_exercises(s, {{E::Pushups, 1}, {E::Squats, 1}, {E::Situps, 1}, {E::Jacks, 1}, {E::Pushups, 2}});
       },
       kExercises},
      {"squats twice", [](Settings& s) { set_exercises(s, {{E::Squats, 5}, {E::Squats, 6}}); }, kExercises},
      {"target 0", [](Settings& s) { set_exercises(s, {{E::Pushups, 0}}); }, kExercises},
      {"target 501", [](Settings& s) { set_exercises(s, {{E::Pushups, 501}}); }, kExercises},
      {"target 500", [](Settings& s) { set_exercises(s, {{E::Pushups, 500}}); }, nullptr},
      {"delay 4", [](Settings& s) { s.posture.delaySeconds = 4; }, kPosture},
      {"delay 601", [](Settings& s) { s.posture.delaySeconds = 601; }, kPosture},
      {"delay 600", [](Settings& s) { s.posture.delaySeconds = 600; }, nullptr},
      {"sensitivity 0", [](Settings& s) { s.posture.sensitivity = 0; }, kPosture},
      {"sensitivity 4", [](Settings& s) { s.posture.sensitivity = 4; }, kPosture},
      {"nudge limit 1", [](Settings& s) { s.posture.nudgeLimit = 1; }, kPosture},
      {"nudge limit 21", [](Settings& s) { s.posture.nudgeLimit = 21; }, kPosture},
      {"quick-set target 0", [](Settings& s) { s.posture.target = 0; }, kPosture},
      {"quick-set target 101", [](Settings& s) { s.posture.target = 101; }, kPosture},
      {"quiet start 7:00", [](Settings& s) { s.posture.quietStart = "7:00"; }, kPosture},
      {"quiet end 24:00", [](Settings& s) { s.posture.quietEnd = "24:00"; }, kPosture},
      {"posture checked while disabled",
       [](Settings& s) {
         // Posture values are checked even while posture is off, so bad values cannot be stored
         // now and come into force when it is switched on.
         s.posture.enabled = false;
         s.posture.delaySeconds = 4;
       },
       kPosture},
      {"width 0.05", [](Settings& s) { s.posture.baseline = valid_baseline(), s.posture.baseline->width = 0.05; },
       kCalibration},
      {"width 0.08 inclusive",
       [](Settings& s) { s.posture.baseline = valid_baseline(), s.posture.baseline->width = 0.08; }, nullptr},
      {"tilt 2.5", [](Settings& s) { s.posture.baseline = valid_baseline(), s.posture.baseline->tilt = 2.5; },
       kCalibration},
      {"nose height 11",
       [](Settings& s) { s.posture.baseline = valid_baseline(), s.posture.baseline->noseHeight = 11; }, kCalibration},
      {"ear 10.5",
       [](Settings& s) { s.posture.baseline = valid_baseline(), s.posture.baseline->earOffsets[1] = -10.5; },
       kCalibration},
      {"both ears null",
       [](Settings& s) {
         // The baseline is optional, so it is given a value first; only then is there something
         // for the arrow to change.
         s.posture.baseline = valid_baseline();
         // Either ear may be missing, even both, while the other baseline values must be present
         // numbers.
         s.posture.baseline->earOffsets = {std::nullopt, std::nullopt};
       },
       nullptr},
      {"nan nose height",
       [](Settings& s) {
         s.posture.baseline = valid_baseline();
         // NaN compares false with every bound, so a test for "too small or too large" alone would
         // let it through.
         s.posture.baseline->noseHeight = std::numeric_limits<double>::quiet_NaN();
       },
       kCalibration},
      {"targetReps 0 with exercises", [](Settings& s) { s.targetReps = 0; }, kTarget},
      {"targetReps 501", [](Settings& s) { s.targetReps = 501; }, kTarget},
      {"lock 6:00", [](Settings& s) { s.lockTime = "6:00"; }, kLockTime},
      {"lock 06:60", [](Settings& s) { s.lockTime = "06:60"; }, kLockTime},
      {"lock empty", [](Settings& s) { s.lockTime = ""; }, kLockTime},
      {"lock with space for leading zero", [](Settings& s) { s.lockTime = " 6:00"; }, nullptr},
      {"lock 23:59", [](Settings& s) { s.lockTime = "23:59"; }, nullptr},
      {"lock trailing space", [](Settings& s) { s.lockTime = "06:0 "; }, kLockTime},
      {"101 sites before any entry is looked at",
       [](Settings& s) { s.blockedSites.assign(101, "not a host"); }, kLists},
      {"101 apps", [](Settings& s) { s.blockedApps.assign(101, "game"); }, kLists},
      {"app with backslash path", [](Settings& s) { s.blockedApps = {"C:\\Games\\game.exe"}; }, kApps},
      {"app with slash", [](Settings& s) { s.blockedApps = {"/usr/bin/game"}; }, kApps},
      {"app with tab", [](Settings& s) { s.blockedApps = {"my\tgame"}; }, kApps},
      {"app of spaces", [](Settings& s) { s.blockedApps = {"   "}; }, kApps},
      {"app with C1 control", [](Settings& s) { s.blockedApps = {"game\xC2\x85x"}; }, kApps},
      {"app of 101 bytes", [](Settings& s) { s.blockedApps = {std::string(101, 'a')}; }, kApps},
      {"app of 100 bytes", [](Settings& s) { s.blockedApps = {std::string(100, 'a')}; }, nullptr},
      {"exercise rule comes first",
       [](Settings& s) {
         // Breaks two rules at once. The exercise message must win, which fixes the order in which
         // the rules are applied.
         s.exercises = {{E::Pushups, 0}};
         s.lockTime = "bad";
       },
       kExercises},
  };
  for (const RuleCase& c : cases) {
    Settings settings = valid_settings();
    c.change(settings);
    const Status status = validate_settings(settings);
    // The two branches are kept apart because EXPECT_EQ on a null message would not express
    // "passes".
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error();
    } else {
      EXPECT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error(), c.message) << c.name;
    }
  }
}

TEST(ValidateSettings, SiteMessageNamesTheEntryExactlyAsReceived) {
  // The last entry keeps its leading space in the message: validation does not trim, it only
  // judges what it is given.
  const char* refused[] = {"https://youtube.com", "*.example.com", "localhost", "example", "192.0.2.1",
                           "-bad.example",        "two..dots.example", "trailing.example.", " spaced.example"};
  for (const char* site : refused) {
    Settings settings = valid_settings();
    // A good entry comes first, so the message has to name the one that was refused and not simply
    // the first in the list.
    settings.blockedSites = {"good.example", site};
    EXPECT_EQ(validate_settings(settings).error(),
              std::string("Use a hostname like youtube.com, without a URL or wildcard: ") + site);
  }
}

TEST(IsValidHostname, Rules) {
  // A name needs a dot, labels of 1 to 63 characters, and no hyphen at either end of a label.
  // Addresses are refused, but digits alone do not make one: 1.2.3.4.example has a fifth label, so
  // it is a name. Upper case is accepted here and lowered by normalisation.
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {"youtube.com", true},
      {"WWW.Example.COM", true},
      {"a.b", true},
      {"xn--bcher-kva.example", true},
      {"1.2.3.4.example", true},
      {"192.0.2.1", false},
      {"192.000.2.1", true},  // not an address in standard form: labels of digits are fine
      {"::1", false},
      {"2001:db8::1", false},
      {"localhost", false},
      {"nodot", false},
      {"", false},
      {std::string(63, 'a') + ".example", true},
      {std::string(64, 'a') + ".example", false},
      {"-lead.example", false},
      {"trail-.example", false},
      {"under_score.example", false},
      {"trailing.dot.", false},
      {".leading.dot", false},
      {"sp ace.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_hostname(c.name), c.valid) << c.name;

  // 253 bytes is the longest name.
  std::string longest;
  while (longest.size() < 253) longest += (longest.empty() ? "" : ".") + std::string(61, 'a');
  // Labels of 61 characters give lengths 61, 123, 185, 247 and 309, and the cut at 253 leaves four
  // full labels, a dot and 5 more characters. The next line matters only if a different length
  // made the cut fall on a dot.
  longest.resize(253);
  if (longest.back() == '.') longest.back() = 'a';
  EXPECT_TRUE(is_valid_hostname(longest));
  // The last label grows from 5 to 6 characters and stays legal, so only the total of 254 can be
  // the reason for the refusal.
  EXPECT_FALSE(is_valid_hostname(longest + "a"));
}

TEST(NormalizeSettings, AppsTrimmedSortedAndDeduplicatedCaseInsensitively) {
  Settings settings = valid_settings();
  settings.blockedApps = {"  slack ", "Slack", "discord.exe"};
  // "  slack " is trimmed before the comparison, so it counts as the first listed and "Slack" is
  // dropped as its duplicate.
  EXPECT_THAT(normalize_settings(settings).blockedApps, ElementsAre("discord.exe", "slack"));

  // Of two names that differ only in case, the first listed survives.
  settings.blockedApps = {"Zoom", "game", "GAME", "\u3000Game\u00A0"};
  // The ideographic and no-break spaces are trimmed like ordinary ones, which makes the last entry
  // another "game". Sorting ignores case: by byte value "Zoom" would come before "game".
  EXPECT_THAT(normalize_settings(settings).blockedApps, ElementsAre("game", "Zoom"));
}

TEST(NormalizeSettings, SitesTrimmedLowerCasedSortedAndDeduplicated) {
  Settings settings = valid_settings();
  // Unlike app names, sites lose their capitals, because host names do not depend on case. The
  // first two entries become the same name and only one is kept.
  settings.blockedSites = {" News.Example ", "news.example", "a.example", "\tB.example"};
  EXPECT_THAT(normalize_settings(settings).blockedSites, ElementsAre("a.example", "b.example", "news.example"));
}

TEST(NormalizeSettings, EmptyExercisesBecomeOnePushupEntryOfTargetReps) {
  Settings settings = valid_settings();
  settings.exercises.clear();
  settings.targetReps = 15;
  EXPECT_THAT(normalize_settings(settings).exercises,
              ElementsAre(ExerciseTarget{Exercise::Pushups, 15}));
  // A list that is not empty stays as it is, in the user's order and with its own targets;
  // targetReps, still 15 here, does not replace them.
  settings.exercises = {{Exercise::Jacks, 3}, {Exercise::Squats, 4}};
  EXPECT_EQ(normalize_settings(settings).exercises, settings.exercises);
}

TEST(NormalizeSettings, EmptyEntriesAreKeptForValidationToRefuse) {
  Settings settings = valid_settings();
  settings.blockedApps = {"   "};
  settings.blockedSites = {};
  const Settings normalized = normalize_settings(settings);
  // Trimming leaves an empty string, and it stays in the list. Dropping it would hide the user's
  // mistake, and the check below would have nothing to refuse.
  EXPECT_THAT(normalized.blockedApps, ElementsAre(""));
  EXPECT_EQ(validate_settings(normalized).error(), kApps);
}

TEST(DefaultSettings, FirstRunRecord) {
  const Settings settings = normalize_settings(default_settings());
  EXPECT_EQ(settings.targetReps, 10u);
  EXPECT_THAT(settings.exercises, ElementsAre(ExerciseTarget{Exercise::Pushups, 10}));
  EXPECT_EQ(settings.unlockMode, UnlockMode::Any);
  EXPECT_EQ(settings.lockTime, "06:00");
  EXPECT_FALSE(settings.posture.enabled);
  // The same five names as in block_defaults(), but sorted: Codex now stands before Cursor.
  EXPECT_THAT(settings.blockedApps, ElementsAre("ChatGPT", "Claude", "Codex", "Cursor", "Discord"));
  EXPECT_EQ(settings.blockedSites.size(), 14u);
  EXPECT_TRUE(std::is_sorted(settings.blockedSites.begin(), settings.blockedSites.end()));
  EXPECT_TRUE(validate_settings(settings).ok());

  const BlockDefaults defaults = block_defaults();
  EXPECT_THAT(defaults.apps, ElementsAre("ChatGPT", "Claude", "Cursor", "Codex", "Discord"));
  ASSERT_EQ(defaults.sites.size(), 14u);
  // Pins one position, because the default list is handed out in its own order and not sorted.
  EXPECT_EQ(defaults.sites[8], "youtube.com");
  for (const std::string& site : defaults.sites) {
    EXPECT_TRUE(is_valid_hostname(site)) << site;
    EXPECT_NE(site.rfind("www.", 0), 0u) << site;
  }
}

TEST(PrepareLoadedSettings, DefaultsRuleOnlyWhenFlagFalseAndBothListsEmpty) {
  Settings settings = valid_settings();
  settings.defaultsApplied = false;
  settings.blockedApps.clear();
  settings.blockedSites.clear();
  // The first of three states: flag false, both lists empty. Only this one brings in the 5 apps
  // and 14 sites.
  auto loaded = prepare_loaded_settings(settings);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->defaultsApplied);
  EXPECT_EQ(loaded->blockedApps.size(), 5u);
  EXPECT_EQ(loaded->blockedSites.size(), 14u);

  // One entry in either list is enough to keep the defaults out of both. The flag still turns
  // true, so the rule is settled after the first load.
  settings.blockedApps = {"game"};
  loaded = prepare_loaded_settings(settings);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->defaultsApplied);
  EXPECT_THAT(loaded->blockedApps, ElementsAre("game"));
  EXPECT_TRUE(loaded->blockedSites.empty());

  // A user who emptied both lists after the flag was set keeps them empty.
  settings.defaultsApplied = true;
  settings.blockedApps.clear();
  loaded = prepare_loaded_settings(settings);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->blockedApps.empty());
}

TEST(PrepareSettings, LoadValidatesBeforeNormalisingButSaveNormalisesFirst) {
  Settings settings = valid_settings();
  settings.blockedSites = {" Spaced.Example"};
  // There are two spaces after the colon: one belongs to the message, the other to the entry,
  // which is reported as it stood in the file.
  EXPECT_EQ(prepare_loaded_settings(settings).error(),
            "Use a hostname like youtube.com, without a URL or wildcard:  Spaced.Example");
  // The same settings pass here, because trimming and lower-casing happen before the host name is
  // checked.
  auto saved = prepare_new_settings(settings);
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_THAT(saved->blockedSites, ElementsAre("spaced.example"));

  // The save message names the entry after normalisation.
  settings.blockedSites = {"  HTTPS://Example.com "};
  // Normalising trims and lower-cases but does not cut off the scheme, so the entry is still
  // refused.
  EXPECT_EQ(prepare_new_settings(settings).error(),
            "Use a hostname like youtube.com, without a URL or wildcard: https://example.com");
}

// --- JSON reading rules ---------------------------------------------------

Result<Settings> read_settings(const std::string& text) { return parse_settings_text(text); }

TEST(SettingsJson, MissingKeysTakeDefaults) {
  // Defaults apply key by key and also inside posture: giving only "enabled" does not reset or
  // refuse the rest of that object.
  auto settings = read_settings(R"({"targetReps": 12, "posture": {"enabled": true}})");
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->targetReps, 12u);
  EXPECT_TRUE(settings->posture.enabled);
  EXPECT_EQ(settings->posture.delaySeconds, 30u);
  // A missing list takes the default apps, whereas a list written as [] stays empty when it is
  // read.
  EXPECT_EQ(settings->blockedApps.size(), 5u);
  EXPECT_TRUE(settings->defaultsApplied);
  EXPECT_EQ(settings->posture.exercise, Exercise::Squats);
}

TEST(SettingsJson, RefusalsNameTheKeyOrValueAndThePosition) {
  // Numbers must be written as whole numbers, so 10.0 is refused although its value is whole, and
  // 4294967296 is one more than 32 bits can hold. Words must match in case: "Any" and "Pushups"
  // fail. List positions count from 0, so blockedApps[1] is the second entry. Values are echoed in
  // compact form, which turns [1, 2] into [1,2].
  const struct {
    const char* text;
    const char* contains;
  } cases[] = {
      {"{\"targetReps\": 10,\n \"colour\": 1}", "unknown key `colour` in the settings at line 2, column"},
      {"{\"targetReps\": 10, \"targetReps\": 11}", "duplicate key `targetReps` at line 1, column"},
      {"{\"targetReps\": -1}", "`targetReps` must be a whole number from 0 to 4294967295, found -1"},
      {"{\"targetReps\": 10.5}", "`targetReps` must be a whole number"},
      {"{\"targetReps\": 10.0}", "`targetReps` must be a whole number"},
      {"{\"targetReps\": 4294967296}", "found 4294967296"},
      {"{\"targetReps\": \"10\"}", "found \"10\""},
      {"{\"unlockMode\": \"Any\"}", "`unlockMode` must be \"any\" or \"all\", found \"Any\""},
      {"{\"exercises\": [{\"exercise\": \"Pushups\", \"target\": 3}]}", "`exercises[0].exercise` must be one of"},
      {"{\"exercises\": [{\"exercise\": \"squats\"}]}", "missing key `target` in an exercise target"},
      {"{\"exercises\": [{\"exercise\": \"squats\", \"target\": 2, \"x\": 1}]}", "unknown key `x`"},
      {"{\"posture\": {\"loud\": true}}", "unknown key `loud` in the posture settings"},
      {"{\"posture\": {\"baseline\": {\"noseHeight\": 1, \"tilt\": 0, \"width\": 0.3}}}",
       "missing key `earOffsets` in the posture baseline"},
      {"{\"posture\": {\"baseline\": {\"noseHeight\": 1, \"earOffsets\": [1], \"tilt\": 0, \"width\": 0.3}}}",
       "`posture.baseline.earOffsets` must be an array of two numbers or nulls"},
      {"{\"posture\": null}", "`posture` must be a posture settings object, found null"},
      {"{\"lockTime\": null}", "`lockTime` must be a string, found null"},
      {"{\"blockedApps\": [\"a\", 3]}", "`blockedApps[1]` must be a string, found 3"},
      {"[1, 2]", "expected a settings object, found [1,2]"},
  };
  for (const auto& c : cases) {
    auto settings = read_settings(c.text);
    ASSERT_FALSE(settings.ok()) << c.text;
    EXPECT_THAT(settings.error(), ::testing::HasSubstr(c.contains)) << c.text;
    // The position is required in every case, so that a hand-edited file can be corrected from the
    // message alone.
    EXPECT_THAT(settings.error(), ::testing::HasSubstr(" at line ")) << c.text;
  }
}

TEST(SettingsJson, AcceptedForms) {
  auto settings = read_settings(
      R"({"targetReps": 0, "unlockMode": "all", "posture": {"baseline": null, "sensitivity": -0}})");
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->targetReps, 0u);  // validation, not reading, refuses it
  EXPECT_EQ(settings->unlockMode, UnlockMode::All);
  // null stands for "not calibrated" and is accepted here, while null for the whole posture object
  // is refused.
  EXPECT_FALSE(settings->posture.baseline.has_value());
  // -0 is read as 0 although -1 is refused. Validation would then turn the value down, since a
  // sensitivity of 0 is not allowed.
  EXPECT_EQ(settings->posture.sensitivity, 0u);

  settings = read_settings(R"({"targetReps": 4294967295})");
  ASSERT_TRUE(settings.ok());
  // The largest 32-bit value is read without loss; the limit of 500 is applied later.
  EXPECT_EQ(settings->targetReps, 4294967295u);

  settings = read_settings(
      R"({"posture": {"baseline": {"noseHeight": 1, "earOffsets": [null, -0.5], "tilt": 0, "width": 0.5}}})");
  ASSERT_TRUE(settings.ok()) << settings.error();
  ASSERT_TRUE(settings->posture.baseline.has_value());
  // A null keeps its place in the pair, so the second number stays with the second ear and does
  // not move forward.
  EXPECT_FALSE(settings->posture.baseline->earOffsets[0].has_value());
  EXPECT_EQ(settings->posture.baseline->earOffsets[1], -0.5);
}

TEST(SettingsJson, WrittenFormRoundTrips) {
  Settings settings = valid_settings();
  settings.posture.baseline = valid_baseline();
  // Values that differ from the defaults, in an order that is not sorted. A key lost in writing
  // would be read back as its default and show up in the comparison.
  settings.exercises = {{Exercise::Jacks, 20}, {Exercise::Pushups, 5}};
  settings.unlockMode = UnlockMode::All;
  auto read_back = read_settings(write_json(settings_to_json(settings), 2));
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  // Compares the baseline doubles exactly, so the writer has to give enough digits for 0.35 and
  // 0.02 to come back as the same values.
  EXPECT_EQ(read_back.value(), settings);
}

}  // namespace
}  // namespace kinetta
