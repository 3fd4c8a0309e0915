/*
 * Keeps the gate's state in step with the clock, decides when its exercises are done, and stores
 * it as JSON. The lock time and the moment give a cycle key; rollover compares it with the one in
 * the gate and resets the cycle when they differ. Completion is worked out afresh from the counts
 * and the current set, and does not itself open the gate. Loading starts from a default gate and
 * fills in the keys it finds.
 */
#include "gate.h"

#include <algorithm>
#include <limits>

#include "invariant.h"

namespace kinetta {

std::string cycle_key(const LocalDateTime& moment, std::string_view lock_time) {
  const auto lock = parse_time_of_day(lock_time);
  if (!lock) invariant_violation("lock time must be a valid %H:%M time");
  // Seconds play no part. With a lock time of 18:00, 17:59 on 10 May belongs to the cycle of 9
  // May, and 18:00 to that of 10 May.
  const TimeOfDay now{moment.hour, moment.minute};
  return date_text(now < *lock ? previous_day(moment.date) : moment.date);
}

// Everything else keeps its default: locked, no repetitions, revision 1. A rollover at the same
// moment with the same settings changes nothing.
Gate new_gate(const LocalDateTime& moment, const Settings& settings) {
  Gate gate;
  gate.cycle = cycle_key(moment, settings.lockTime);
  gate.calendarDay = date_text(moment.date);
  return gate;
}

// Leaves gate.cycle alone, so a caller entering a new cycle must set the key itself, as rollover
// does. The revision grows because cycleReps starts again at 0 and could not tell the two cycles
// apart.
void reset_cycle(Gate& gate) {
  gate.locked = true;
  gate.cycleReps = 0;
  gate.exerciseReps.clear();
  gate.quickSet.reset();
  gate.emergencyUsed = false;
  gate.revision += 1;
}

void rollover(Gate& gate, const LocalDateTime& moment, const Settings& settings) {
  std::string cycle = cycle_key(moment, settings.lockTime);
  if (cycle != gate.cycle) {
    gate.cycle = std::move(cycle);
    reset_cycle(gate);
  }
  // Checked apart from the cycle: with an 18:00 lock, midnight clears repsToday but leaves the
  // cycle's counts and the revision, while 18:00 resets the cycle and keeps repsToday.
  std::string today = date_text(moment.date);
  if (today != gate.calendarDay) {
    gate.calendarDay = std::move(today);
    gate.repsToday = 0;
  }
}

std::vector<ExerciseTarget> effective_exercises(const Settings& settings) {
  // The fallback keeps the set from being empty; for an empty set is_complete would be true in All
  // mode and false otherwise.
  if (!settings.exercises.empty()) return settings.exercises;
  return {ExerciseTarget{Exercise::Pushups, settings.targetReps}};
}

std::vector<ExerciseTarget> current_set(const Gate& gate, const Settings& settings) {
  if (gate.quickSet) return {*gate.quickSet};
  return effective_exercises(settings);
}

bool is_complete(const Gate& gate, const Settings& settings) {
  const auto done = [&](const ExerciseTarget& entry) {
    const auto found = gate.exerciseReps.find(entry.exercise);
    // An exercise with no entry counts as 0, so it is done only if its target is 0.
    const std::uint32_t count = found == gate.exerciseReps.end() ? 0 : found->second;
    return count >= entry.target;
  };
  const std::vector<ExerciseTarget> set = current_set(gate, settings);
  // With targets of 20 push-ups and 30 squats, All needs both, otherwise 20 push-ups are enough. A
  // quick set is a single entry, so the unlock mode makes no difference to it.
  if (gate.quickSet || settings.unlockMode == UnlockMode::All) return std::all_of(set.begin(), set.end(), done);
  return std::any_of(set.begin(), set.end(), done);
}

std::uint32_t saturating_increment(std::uint32_t value) {
  // Stays at 4294967295 instead of wrapping to 0.
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// The keys must match those gate_from_json reads. No quick set is written as null, which
// read_quick_set turns back into an empty optional.
Json gate_to_json(const Gate& gate) {
  Json reps = Json::object();
  for (const auto& [exercise, count] : gate.exerciseReps) reps[std::string(exercise_name(exercise))] = count;
  Json out = Json::object();
  out["cycle"] = gate.cycle;
  out["calendarDay"] = gate.calendarDay;
  out["locked"] = gate.locked;
  out["cycleReps"] = gate.cycleReps;
  out["exerciseReps"] = std::move(reps);
  out["quickSet"] = gate.quickSet ? exercise_target_to_json(*gate.quickSet) : Json(nullptr);
  out["repsToday"] = gate.repsToday;
  out["emergencyUsed"] = gate.emergencyUsed;
  out["revision"] = gate.revision;
  return out;
}

namespace {

constexpr std::string_view kRecord = "the gate state";


Result<std::map<Exercise, std::uint32_t>> read_exercise_reps(JsonNode node, std::string_view path) {
  if (Status status = expect_object(node, path, "an exercise count"); !status) return std::move(status).take_error();
  std::map<Exercise, std::uint32_t> reps;
  Status status = for_each_member(node, [&](const JsonMember& member) -> Status {
    const auto exercise = exercise_from_name(member.key);
    // Unlike unknown keys of the gate itself, an unknown exercise name fails the whole read.
    if (!exercise) {
      return fail("`" + member.key + "` in `" + std::string(path) +
                  "` is not one of \"pushups\", \"squats\", \"situps\", \"jacks\"" + member.key_at());
    }
    return read_into(reps[*exercise], member.node, join_path(path, member.key), read_u32);
  });
  if (!status) return std::move(status).take_error();
  return reps;
}

Result<std::optional<ExerciseTarget>> read_quick_set(JsonNode node, std::string_view path) {
  if (node.value->is_null()) return std::optional<ExerciseTarget>();
  auto target = exercise_target_from_json(node, path);
  if (!target) return std::move(target).take_error();
  return std::optional<ExerciseTarget>(target.value());
}

}  // namespace

Result<Gate> gate_from_json(JsonNode node) {
  if (Status status = expect_object(node, "", "a gate state"); !status) return std::move(status).take_error();
  Gate gate;
  // The enum and kRequired must keep the same order, since a position in one names the key in the
  // other. A new required key needs an entry in both and a branch below that marks it.
  enum Required { kCycle, kCalendarDay, kLocked, kCycleReps, kRepsToday, kEmergencyUsed, kRevision, kCount };
  static const char* const kRequired[kCount] = {"cycle",     "calendarDay",   "locked",  "cycleReps",
                                                "repsToday", "emergencyUsed", "revision"};
  bool seen[kCount] = {};
  Status status = for_each_member(node, [&](const JsonMember& member) -> Status {
    const std::string& key = member.key;
    const auto mark = [&](Required which) { seen[which] = true; };
    // The comma runs mark first and then returns the read's status. A key thus counts as seen even
    // when its value is bad, and the error is about the value.
    if (key == "cycle") return mark(kCycle), read_into(gate.cycle, member.node, key, read_string);
    if (key == "calendarDay") return mark(kCalendarDay), read_into(gate.calendarDay, member.node, key, read_string);
    if (key == "locked") return mark(kLocked), read_into(gate.locked, member.node, key, read_bool);
    if (key == "cycleReps") return mark(kCycleReps), read_into(gate.cycleReps, member.node, key, read_u32);
    if (key == "repsToday") return mark(kRepsToday), read_into(gate.repsToday, member.node, key, read_u32);
    if (key == "emergencyUsed") return mark(kEmergencyUsed), read_into(gate.emergencyUsed, member.node, key, read_bool);
    if (key == "revision") return mark(kRevision), read_into(gate.revision, member.node, key, read_u64);
    if (key == "exerciseReps") return read_into(gate.exerciseReps, member.node, key, read_exercise_reps);
    if (key == "quickSet") return read_into(gate.quickSet, member.node, key, read_quick_set);
    return Status::success();  // keys of other versions are ignored
  });
  if (!status) return std::move(status).take_error();
  // Runs after the whole object has been read, so a bad value is reported ahead of a missing key;
  // of several missing keys, the first in kRequired is named.
  for (int i = 0; i < kCount; ++i) {
    if (!seen[i]) return missing_key_error(node, kRequired[i], kRecord);
  }
  return gate;
}

}  // namespace kinetta
