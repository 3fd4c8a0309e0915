// The user's settings: the record, its JSON form, the block lists compiled
// into the program, and the rules every record must pass before it is kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "json_read.h"
#include "result.h"

namespace kinetta {

enum class Exercise : std::uint8_t { Pushups, Squats, Situps, Jacks };

// Every exercise, in the order used wherever exercises are listed or sorted.
inline constexpr std::array<Exercise, 4> kExercises = {Exercise::Pushups, Exercise::Squats, Exercise::Situps,
                                                       Exercise::Jacks};

std::string_view exercise_name(Exercise exercise);
std::optional<Exercise> exercise_from_name(std::string_view name);

enum class UnlockMode : std::uint8_t { Any, All };

std::string_view unlock_mode_name(UnlockMode mode);

struct ExerciseTarget {
  Exercise exercise = Exercise::Pushups;
  std::uint32_t target = 0;
  friend bool operator==(const ExerciseTarget&, const ExerciseTarget&) = default;
};

// The calibrated neutral posture; distances in units of the shoulder width.
struct PostureBaseline {
  double noseHeight = 0;
  std::array<std::optional<double>, 2> earOffsets;  // left ear, right ear; empty when not seen
  double tilt = 0;
  double width = 0;
  friend bool operator==(const PostureBaseline&, const PostureBaseline&) = default;
};

struct PostureSettings {
  bool enabled = false;
  std::optional<PostureBaseline> baseline;
  std::uint32_t sensitivity = 2;
  std::uint32_t delaySeconds = 30;
  bool sound = false;
  std::string quietStart = "22:00";
  std::string quietEnd = "07:00";
  bool escalation = false;
  std::uint32_t nudgeLimit = 3;
  Exercise exercise = Exercise::Squats;
  std::uint32_t target = 5;
  friend bool operator==(const PostureSettings&, const PostureSettings&) = default;
};

struct Settings {
  std::uint32_t targetReps = 10;
  std::vector<ExerciseTarget> exercises;
  UnlockMode unlockMode = UnlockMode::Any;
  PostureSettings posture;
  std::string lockTime = "06:00";
  bool soundMuted = false;
  bool defaultsApplied = true;
  std::vector<std::string> blockedApps;
  std::vector<std::string> blockedSites;
  friend bool operator==(const Settings&, const Settings&) = default;
};

struct BlockDefaults {
  std::vector<std::string> apps;   // AI apps, then distraction apps
  std::vector<std::string> sites;
};

// The compiled-in block lists, parsed from their JSON text on each call.
BlockDefaults block_defaults();
Settings default_settings();

// The first failing rule's message, in rule order.
Status validate_settings(const Settings& settings);
Settings normalize_settings(Settings settings);
bool is_valid_hostname(std::string_view name);

// A record just read from settings.json: the first-run block-list rule,
// validation of the record as read, then normalisation.
Result<Settings> prepare_loaded_settings(Settings settings);
// The `settings` argument of save_settings: normalised first, then validated.
Result<Settings> prepare_new_settings(Settings settings);

// Text helpers shared with the blockers and the settings rules.
std::string trim_unicode_whitespace(std::string_view text);
std::string ascii_lower(std::string_view text);

// JSON forms.
Json exercise_target_to_json(const ExerciseTarget& target);
Json settings_to_json(const Settings& settings);
Result<ExerciseTarget> exercise_target_from_json(JsonNode node, std::string_view path);
Result<Exercise> exercise_from_json(JsonNode node, std::string_view path);
// Missing keys take their defaults; unknown keys are refused.
Result<Settings> settings_from_json(JsonNode node);

}  // namespace kinetta
