/*
 * Turns settings between JSON and memory and decides which values the program accepts. Reading
 * works in stages: settings_from_json starts from the defaults and overwrites what the document
 * names, checking types and unknown keys only; validate_settings then checks ranges and formats,
 * and normalize_settings brings the lists to one sorted form without duplicates. Loaded and newly
 * submitted settings pass the last two stages in opposite order. The text helpers work on UTF-8
 * code points and are shared by trimming and app-name checks. Except for damage to the built-in
 * block lists, which is an invariant violation, problems come back as messages.
 */
#include "settings.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "clock.h"
#include "invariant.h"

namespace kinetta {
namespace {

// The block lists offered on first run. Kept as JSON text (with CR LF line
// ends, as the file was written) and parsed whenever the defaults are needed.
constexpr std::string_view kBlockDefaultsJson =
    "{\r\n"
    "  \"aiApps\": [\"ChatGPT\", \"Claude\", \"Cursor\", \"Codex\"],\r\n"
    "  \"distractionApps\": [\"Discord\"],\r\n"
    "  \"sites\": [\r\n"
    "    \"chatgpt.com\",\r\n"
    "    \"chat.openai.com\",\r\n"
    "    \"claude.ai\",\r\n"
    "    \"gemini.google.com\",\r\n"
    "    \"grok.com\",\r\n"
    "    \"perplexity.ai\",\r\n"
    "    \"x.com\",\r\n"
    "    \"twitter.com\",\r\n"
    "    \"youtube.com\",\r\n"
    "    \"reddit.com\",\r\n"
    "    \"instagram.com\",\r\n"
    "    \"facebook.com\",\r\n"
    "    \"tiktok.com\",\r\n"
    "    \"linkedin.com\"\r\n"
    "  ]\r\n"
    "}\r\n";

// The video site of the default list, used as the example in the host-name message.
constexpr std::string_view kExampleHost = "youtube.com";

constexpr std::uint32_t kMaxListEntries = 100;
// Counted in UTF-8 bytes, not characters: a name of 40 characters at three bytes each is 120 bytes
// and is refused.
constexpr std::size_t kMaxAppNameBytes = 100;

// Reads only the built-in text, never user input, so a wrong shape is a programming error and
// stops through invariant_violation instead of returning a message.
std::vector<std::string> string_list(const Json& document, const char* key) {
  std::vector<std::string> list;
  const auto found = document.find(key);
  if (found == document.end() || !found->is_array()) invariant_violation("checked-in block defaults must be valid JSON");
  for (const Json& entry : *found) {
    if (!entry.is_string()) invariant_violation("checked-in block defaults must be valid JSON");
    list.push_back(entry.get<std::string>());
  }
  return list;
}

// Decodes one UTF-8 code point at `at` (the text is valid UTF-8: it came
// through the JSON reader). Returns the code point and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  // Plain char may be signed; without the cast a lead byte such as 0xC3 could be negative and pass
  // for ASCII in the comparison below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the text yields the replacement character with length 1, so
  // nothing is read past the end and callers' loops still advance.
  if (at + length > text.size()) return {0xFFFD, 1};
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For the bytes C3 A9, 0xC3 gives 3, and 3 shifted by six plus 0x29 gives U+00E9.
  char32_t code = lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
  return {code, length};
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Needs end above zero. Steps back over continuation bytes, which have the form 10xxxxxx, and by
  // at most four bytes in all. In "a" followed by E3 80 80, an end of 4 moves from 3 to 1, where
  // the lead byte stands.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 && end - at < 4) --at;
  return at;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes instead of scanning bytes, because continuation bytes fall into the range 0x80 to 0x9F:
// the euro sign is E2 82 AC, and its middle byte would look like a control character. The two
// ranges cover C0, DEL and C1.
bool has_control_character(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = decode_at(text, at);
    if (code <= 0x1F || (code >= 0x7F && code <= 0x9F)) return true;
    at += length;
  }
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Keeps empty parts, so n separators give n + 1 parts and "a..b" gives "a", "" and "b". The label
// and octet checks rely on this to refuse doubled, leading and trailing dots. The parts are views
// into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t next = text.find(separator, start);
    parts.push_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return parts;
}

// Four decimal octets 0-255 without leading zeros: the standard IPv4 form.
bool is_ipv4_address(std::string_view text) {
  const auto parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 3) return false;
    if (!std::all_of(part.begin(), part.end(), is_ascii_digit)) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    // std::stoi cannot throw here: the checks above leave one to three digits.
    if (std::stoi(std::string(part)) > 255) return false;
  }
  return true;
}

// IPv6 text contains colons, which no host-name label may hold; it is
// recognised here only so that the rule reads as a whole.
bool is_ipv6_address(std::string_view text) {
  return text.find(':') != std::string_view::npos &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return c == ':' || c == '.' || is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A label has 1 to 63 letters, digits or hyphens with no hyphen at either end. This character set
// is also what refuses URLs and wildcards, since "/", ":" and "*" are not in it.
bool is_valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

// An empty list passes; normalize_settings replaces it with a single push-up target. The set's
// insert reports false for an exercise already seen, which refuses duplicates even when both
// targets are in range.
bool exercises_valid(const std::vector<ExerciseTarget>& exercises) {
  if (exercises.size() > kExercises.size()) return false;
  std::set<Exercise> seen;
  for (const ExerciseTarget& entry : exercises) {
    if (entry.target < 1 || entry.target > 500) return false;
    if (!seen.insert(entry.exercise).second) return false;
  }
  return true;
}

// The quiet times are checked for form only and not against each other, so a period over midnight
// such as 22:00 to 07:00 passes.
bool posture_numbers_valid(const PostureSettings& posture) {
  return posture.sensitivity >= 1 && posture.sensitivity <= 3 && posture.delaySeconds >= 5 &&
         posture.delaySeconds <= 600 && posture.nudgeLimit >= 2 && posture.nudgeLimit <= 20 && posture.target >= 1 &&
         posture.target <= 100 && is_valid_clock_time(posture.quietStart) && is_valid_clock_time(posture.quietEnd);
}

bool within(double value, double limit) { return std::isfinite(value) && std::abs(value) <= limit; }

bool baseline_valid(const PostureBaseline& baseline) {
  // The explicit finite check is needed because NaN compares false with both bounds and would
  // otherwise pass as in range.
  if (!std::isfinite(baseline.width) || baseline.width < 0.08 || baseline.width > 2) return false;
  if (!within(baseline.noseHeight, 10) || !within(baseline.tilt, 2)) return false;
  // An ear without a value is valid; only values that are present are checked.
  return std::all_of(baseline.earOffsets.begin(), baseline.earOffsets.end(),
                     [](const std::optional<double>& ear) { return !ear || within(*ear, 10); });
}

// Judges the entry as given and trims only to detect a blank one, so surrounding spaces count
// towards the byte limit unless the caller normalized first.
bool app_entry_valid(const std::string& entry) {
  if (trim_unicode_whitespace(entry).empty()) return false;
  if (entry.size() > kMaxAppNameBytes) return false;
  if (entry.find_first_of("/\\") != std::string::npos) return false;
  return !has_control_character(entry);
}

// Trims, sorts without regard to ASCII case and keeps one entry per name. std::unique only merges
// neighbours, so the sort must use the same key. The stable sort makes the earliest spelling win:
// "Slack", "cursor", " Cursor" becomes "cursor", "Slack".
std::vector<std::string> normalized_apps(std::vector<std::string> apps) {
  for (std::string& app : apps) app = trim_unicode_whitespace(app);
  std::stable_sort(apps.begin(), apps.end(),
                   [](const std::string& a, const std::string& b) { return ascii_lower(a) < ascii_lower(b); });
  apps.erase(std::unique(apps.begin(), apps.end(),
                         [](const std::string& a, const std::string& b) { return ascii_lower(a) == ascii_lower(b); }),
             apps.end());
  return apps;
}

// Unlike app names, sites lose their spelling: " YouTube.com" and "youtube.com" become the same
// string, so a plain sort and comparison are enough.
std::vector<std::string> normalized_sites(std::vector<std::string> sites) {
  for (std::string& site : sites) site = ascii_lower(trim_unicode_whitespace(site));
  std::sort(sites.begin(), sites.end());
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  return sites;
}

// --- JSON ---------------------------------------------------------------

Json string_array(const std::vector<std::string>& list) {
  Json array = Json::array();
  for (const std::string& entry : list) array.push_back(entry);
  return array;
}

Json baseline_to_json(const PostureBaseline& baseline) {
  Json ears = Json::array();
  // A missing ear is written as null and not left out, because position tells the two ears apart
  // and read_ear_offsets demands exactly two elements.
  for (const auto& ear : baseline.earOffsets) ears.push_back(ear ? Json(*ear) : Json(nullptr));
  Json out = Json::object();
  out["noseHeight"] = baseline.noseHeight;
  out["earOffsets"] = std::move(ears);
  out["tilt"] = baseline.tilt;
  out["width"] = baseline.width;
  return out;
}

Json posture_to_json(const PostureSettings& posture) {
  Json out = Json::object();
  out["enabled"] = posture.enabled;
  // An uncalibrated posture is written as null, which read_baseline turns back into an empty
  // optional.
  out["baseline"] = posture.baseline ? baseline_to_json(*posture.baseline) : Json(nullptr);
  out["sensitivity"] = posture.sensitivity;
  out["delaySeconds"] = posture.delaySeconds;
  out["sound"] = posture.sound;
  out["quietStart"] = posture.quietStart;
  out["quietEnd"] = posture.quietEnd;
  out["escalation"] = posture.escalation;
  out["nudgeLimit"] = posture.nudgeLimit;
  out["exercise"] = exercise_name(posture.exercise);
  out["target"] = posture.target;
  return out;
}


Result<std::vector<std::string>> read_string_list(JsonNode node, std::string_view path) {
  if (Status status = expect_array(node, path); !status) return std::move(status).take_error();
  std::vector<std::string> list;
  std::size_t index = 0;
  for (const Json& entry : *node.value) {
    // The position tree runs parallel to the JSON value, child by child, and may be absent. The
    // same index must therefore be used for both, and a null is passed down when there is none.
    const PositionTree* positions = node.positions ? &node.positions->children[index] : nullptr;
    auto text = read_string(JsonNode{&entry, positions}, index_path(path, index));
    if (!text) return std::move(text).take_error();
    list.push_back(std::move(text).value());
    ++index;
  }
  return list;
}

// Checks only the shape of each entry. Repeated exercises and targets out of range pass here and
// are caught later by exercises_valid.
Result<std::vector<ExerciseTarget>> read_exercise_list(JsonNode node, std::string_view path) {
  if (Status status = expect_array(node, path); !status) return std::move(status).take_error();
  std::vector<ExerciseTarget> list;
  std::size_t index = 0;
  for (const Json& entry : *node.value) {
    const PositionTree* positions = node.positions ? &node.positions->children[index] : nullptr;
    auto target = exercise_target_from_json(JsonNode{&entry, positions}, index_path(path, index));
    if (!target) return std::move(target).take_error();
    list.push_back(target.value());
    ++index;
  }
  return list;
}

Result<UnlockMode> read_unlock_mode(JsonNode node, std::string_view path) {
  if (node.value->is_string()) {
    const auto& text = node.value->get_ref<const std::string&>();
    if (text == "any") return UnlockMode::Any;
    if (text == "all") return UnlockMode::All;
  }
  return type_error(node, path, "\"any\" or \"all\"");
}

Result<std::optional<double>> read_optional_f64(JsonNode node, std::string_view path) {
  if (node.value->is_null()) return std::optional<double>();
  // Tested before read_f64 so that the message for a wrong type also mentions null as a choice.
  if (!node.value->is_number()) return type_error(node, path, "a number or null");
  auto value = read_f64(node, path);
  if (!value) return std::move(value).take_error();
  return std::optional<double>(value.value());
}

Result<std::array<std::optional<double>, 2>> read_ear_offsets(JsonNode node, std::string_view path) {
  if (!node.value->is_array() || node.value->size() != 2) {
    return type_error(node, path, "an array of two numbers or nulls");
  }
  std::array<std::optional<double>, 2> ears;
  for (std::size_t i = 0; i < 2; ++i) {
    const PositionTree* positions = node.positions ? &node.positions->children[i] : nullptr;
    auto ear = read_optional_f64(JsonNode{&(*node.value)[i], positions}, index_path(path, i));
    if (!ear) return std::move(ear).take_error();
    ears[i] = ear.value();
  }
  return ears;
}

// Null means not calibrated. Otherwise all four members are required, since a baseline filled up
// with defaults would not be a measurement. Ranges are left to baseline_valid.
Result<std::optional<PostureBaseline>> read_baseline(JsonNode node, std::string_view path) {
  if (node.value->is_null()) return std::optional<PostureBaseline>();
  if (Status status = expect_object(node, path, "a posture baseline"); !status) return std::move(status).take_error();
  PostureBaseline baseline;
  // The indexes match the order of kKeys below; a new member needs both, and the array size and
  // loop bound raised. When several members are missing, the first in that order is reported.
  bool seen[4] = {false, false, false, false};
  Status status = for_each_member(node, [&](const JsonMember& member) -> Status {
    const std::string child = join_path(path, member.key);
    if (member.key == "noseHeight") {
      seen[0] = true;
      return read_into(baseline.noseHeight, member.node, child, read_f64);
    }
    if (member.key == "earOffsets") {
      seen[1] = true;
      return read_into(baseline.earOffsets, member.node, child, read_ear_offsets);
    }
    if (member.key == "tilt") {
      seen[2] = true;
      return read_into(baseline.tilt, member.node, child, read_f64);
    }
    if (member.key == "width") {
      seen[3] = true;
      return read_into(baseline.width, member.node, child, read_f64);
    }
    return unknown_key_error(member, "the posture baseline");
  });
  if (!status) return std::move(status).take_error();
  static const char* const kKeys[] = {"noseHeight", "earOffsets", "tilt", "width"};
  for (int i = 0; i < 4; ++i) {
    if (!seen[i]) return missing_key_error(node, kKeys[i], "the posture baseline");
  }
  return std::optional<PostureBaseline>(baseline);
}

// The posture argument supplies the values for keys the document leaves out. It is a copy, so an
// error halfway leaves nothing changed for the caller.
Result<PostureSettings> read_posture(JsonNode node, std::string_view path, PostureSettings posture) {
  if (Status status = expect_object(node, path, "a posture settings"); !status) return std::move(status).take_error();
  Status status = for_each_member(node, [&](const JsonMember& member) -> Status {
    const std::string child = join_path(path, member.key);
    const std::string& key = member.key;
    if (key == "enabled") return read_into(posture.enabled, member.node, child, read_bool);
    if (key == "baseline") return read_into(posture.baseline, member.node, child, read_baseline);
    if (key == "sensitivity") return read_into(posture.sensitivity, member.node, child, read_u32);
    if (key == "delaySeconds") return read_into(posture.delaySeconds, member.node, child, read_u32);
    if (key == "sound") return read_into(posture.sound, member.node, child, read_bool);
    if (key == "quietStart") return read_into(posture.quietStart, member.node, child, read_string);
    if (key == "quietEnd") return read_into(posture.quietEnd, member.node, child, read_string);
    if (key == "escalation") return read_into(posture.escalation, member.node, child, read_bool);
    if (key == "nudgeLimit") return read_into(posture.nudgeLimit, member.node, child, read_u32);
    if (key == "exercise") return read_into(posture.exercise, member.node, child, exercise_from_json);
    if (key == "target") return read_into(posture.target, member.node, child, read_u32);
    return unknown_key_error(member, "the posture settings");
  });
  if (!status) return std::move(status).take_error();
  return posture;
}

}  // namespace

// These names are what the settings file holds and what exercise_from_name matches, so changing
// one makes files written with it fail to load. The return after the switch only serves a value
// outside the enum.
std::string_view exercise_name(Exercise exercise) {
  switch (exercise) {
    case Exercise::Pushups: return "pushups";
    case Exercise::Squats: return "squats";
    case Exercise::Situps: return "situps";
    case Exercise::Jacks: return "jacks";
  }
  return "pushups";
}

// Searches kExercises, so a new exercise needs an entry there as well as a case in exercise_name.
// The match is exact, including case.
std::optional<Exercise> exercise_from_name(std::string_view name) {
  for (Exercise exercise : kExercises) {
    if (exercise_name(exercise) == name) return exercise;
  }
  return std::nullopt;
}

std::string_view unlock_mode_name(UnlockMode mode) { return mode == UnlockMode::All ? "all" : "any"; }

// Moves inward one code point at a time, because a space such as U+00A0 takes two bytes and
// cutting between them would leave broken UTF-8. Text of nothing but spaces moves begin to the
// end, the second loop does not run and the result is empty.
std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [code, length] = decode_at(text, begin);
    if (!is_unicode_space(code)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (!is_unicode_space(decode_at(text, start).first)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// Changes only A to Z. The bytes of multi-byte characters are 0x80 or above and stay as they are,
// so UTF-8 remains intact and the result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Joins the two app lists into one, keeping their order: four entries and then one give five apps.
// The order lasts only until normalize_settings sorts the list.
BlockDefaults block_defaults() {
  auto parsed = parse_json_strict(kBlockDefaultsJson);
  if (!parsed || !parsed->value.is_object()) invariant_violation("checked-in block defaults must be valid JSON");
  BlockDefaults defaults;
  defaults.apps = string_list(parsed->value, "aiApps");
  for (std::string& app : string_list(parsed->value, "distractionApps")) defaults.apps.push_back(std::move(app));
  defaults.sites = string_list(parsed->value, "sites");
  return defaults;
}

// Also the starting point of settings_from_json, so a document that lacks a block-list key
// receives the built-in list for it.
Settings default_settings() {
  Settings settings;
  BlockDefaults defaults = block_defaults();
  settings.blockedApps = std::move(defaults.apps);
  settings.blockedSites = std::move(defaults.sites);
  return settings;
}

bool is_valid_hostname(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  if (name.find('.') == std::string_view::npos || name == "localhost") return false;
  if (is_ipv4_address(name) || is_ipv6_address(name)) return false;
  const auto labels = split(name, '.');
  return std::all_of(labels.begin(), labels.end(), is_valid_label);
}

// Returns the message for the first rule broken, in the order below, and changes nothing.
// targetReps must be in range even when an exercise list is present and the number is not used to
// build one.
Status validate_settings(const Settings& settings) {
  if (!exercises_valid(settings.exercises)) return fail("Choose unique exercises with targets from 1 to 500.");
  if (!posture_numbers_valid(settings.posture)) {
    return fail("Check posture sensitivity, delay, quiet hours and quick-set target.");
  }
  if (settings.posture.baseline && !baseline_valid(*settings.posture.baseline)) {
    return fail("Invalid posture calibration. Calibrate again.");
  }
  if (settings.targetReps < 1 || settings.targetReps > 500) return fail("Target must be between 1 and 500 reps.");
  if (!is_valid_clock_time(settings.lockTime)) return fail("Lock time must be HH:MM (24-hour local time).");
  if (settings.blockedApps.size() > kMaxListEntries || settings.blockedSites.size() > kMaxListEntries) {
    return fail("Keep each block list to 100 entries or fewer.");
  }
  if (!std::all_of(settings.blockedApps.begin(), settings.blockedApps.end(), app_entry_valid)) {
    return fail("Apps must be executable names, such as Cursor or Slack (no paths).");
  }
  for (const std::string& site : settings.blockedSites) {
    if (!is_valid_hostname(site)) {
      return fail("Use a hostname like " + std::string(kExampleHost) + ", without a URL or wildcard: " + site);
    }
  }
  return Status::success();
}

// With no exercises and targetReps 20, the set becomes push-ups with target 20. Running it a
// second time changes nothing. It checks no ranges, so the result is only as valid as its input
// until validate_settings has seen it.
Settings normalize_settings(Settings settings) {
  if (settings.exercises.empty()) settings.exercises.push_back({Exercise::Pushups, settings.targetReps});
  settings.blockedApps = normalized_apps(std::move(settings.blockedApps));
  settings.blockedSites = normalized_sites(std::move(settings.blockedSites));
  return settings;
}

Result<Settings> prepare_loaded_settings(Settings settings) {
  // The defaults are filled in only for settings never marked and with both lists empty. The flag
  // set afterwards keeps a user's choice: someone who later empties both lists does not find them
  // refilled at the next start.
  if (!settings.defaultsApplied && settings.blockedApps.empty() && settings.blockedSites.empty()) {
    BlockDefaults defaults = block_defaults();
    settings.blockedApps = std::move(defaults.apps);
    settings.blockedSites = std::move(defaults.sites);
  }
  settings.defaultsApplied = true;
  // Checks the lists as loaded, before trimming and merging, so a site with a space around it
  // fails here although prepare_new_settings would accept it.
  if (Status status = validate_settings(settings); !status) return std::move(status).take_error();
  return normalize_settings(std::move(settings));
}

// Normalizes first so that typed input is judged in its final form: " YouTube.com " passes as
// "youtube.com", and 101 sites with one repeated count as 100. It fills in no default block lists,
// so emptied lists stay empty.
Result<Settings> prepare_new_settings(Settings settings) {
  settings = normalize_settings(std::move(settings));
  if (Status status = validate_settings(settings); !status) return std::move(status).take_error();
  return settings;
}

Json exercise_target_to_json(const ExerciseTarget& target) {
  Json out = Json::object();
  out["exercise"] = exercise_name(target.exercise);
  out["target"] = target.target;
  return out;
}

// The keys must match those in settings_from_json and the readers it calls. Reading refuses
// unknown keys, so a key added only here would make the next load of the file fail.
Json settings_to_json(const Settings& settings) {
  Json exercises = Json::array();
  for (const ExerciseTarget& entry : settings.exercises) exercises.push_back(exercise_target_to_json(entry));
  Json out = Json::object();
  out["targetReps"] = settings.targetReps;
  out["exercises"] = std::move(exercises);
  out["unlockMode"] = unlock_mode_name(settings.unlockMode);
  out["posture"] = posture_to_json(settings.posture);
  out["lockTime"] = settings.lockTime;
  out["soundMuted"] = settings.soundMuted;
  out["defaultsApplied"] = settings.defaultsApplied;
  out["blockedApps"] = string_array(settings.blockedApps);
  out["blockedSites"] = string_array(settings.blockedSites);
  return out;
}

// A value of another type and an unknown name get the same message. The names in it are spelled
// out by hand and need extending along with the enum.
Result<Exercise> exercise_from_json(JsonNode node, std::string_view path) {
  if (node.value->is_string()) {
    if (auto exercise = exercise_from_name(node.value->get_ref<const std::string&>())) return *exercise;
  }
  return type_error(node, path, "one of \"pushups\", \"squats\", \"situps\", \"jacks\"");
}

// Both members are required here, unlike in the settings, where a missing key keeps its default.
// The flags are needed because the target's initial values would otherwise hide a missing member.
// Any unsigned 32-bit target is accepted at this stage.
Result<ExerciseTarget> exercise_target_from_json(JsonNode node, std::string_view path) {
  if (Status status = expect_object(node, path, "an exercise target"); !status) return std::move(status).take_error();
  ExerciseTarget target;
  bool has_exercise = false;
  bool has_target = false;
  Status status = for_each_member(node, [&](const JsonMember& member) -> Status {
    const std::string child = join_path(path, member.key);
    if (member.key == "exercise") {
      has_exercise = true;
      return read_into(target.exercise, member.node, child, exercise_from_json);
    }
    if (member.key == "target") {
      has_target = true;
      return read_into(target.target, member.node, child, read_u32);
    }
    return unknown_key_error(member, "an exercise target");
  });
  if (!status) return std::move(status).take_error();
  if (!has_exercise) return missing_key_error(node, "exercise", "an exercise target");
  if (!has_target) return missing_key_error(node, "target", "an exercise target");
  return target;
}

// The result is well-typed but not yet valid: targetReps 9000 is read without complaint. Use it
// only after prepare_loaded_settings or prepare_new_settings, which apply the ranges. The first
// member that fails ends the reading, and the partly filled settings are dropped.
Result<Settings> settings_from_json(JsonNode node) {
  if (Status status = expect_object(node, "", "a settings"); !status) return std::move(status).take_error();
  Settings settings = default_settings();
  Status status = for_each_member(node, [&](const JsonMember& member) -> Status {
    const std::string& key = member.key;
    if (key == "targetReps") return read_into(settings.targetReps, member.node, key, read_u32);
    if (key == "exercises") return read_into(settings.exercises, member.node, key, read_exercise_list);
    if (key == "unlockMode") return read_into(settings.unlockMode, member.node, key, read_unlock_mode);
    if (key == "posture") {
      // Called directly instead of through read_into because read_posture takes a third argument,
      // the base values. A posture object naming only "enabled" keeps the PostureSettings defaults
      // for the rest.
      auto posture = read_posture(member.node, key, PostureSettings{});
      if (!posture) return std::move(posture).take_error();
      settings.posture = std::move(posture).value();
      return Status::success();
    }
    if (key == "lockTime") return read_into(settings.lockTime, member.node, key, read_string);
    if (key == "soundMuted") return read_into(settings.soundMuted, member.node, key, read_bool);
    if (key == "defaultsApplied") return read_into(settings.defaultsApplied, member.node, key, read_bool);
    if (key == "blockedApps") return read_into(settings.blockedApps, member.node, key, read_string_list);
    if (key == "blockedSites") return read_into(settings.blockedSites, member.node, key, read_string_list);
    return unknown_key_error(member, "the settings");
  });
  if (!status) return std::move(status).take_error();
  return settings;
}

}  // namespace kinetta
