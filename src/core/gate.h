// The day's gate: closed at the daily lock time, open once the current set of
// exercises is done (or after the emergency sentence).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "json.h"
#include "json_read.h"
#include "result.h"
#include "settings.h"

namespace kinetta {

inline constexpr std::string_view kEmergencySentence =
    "I hereby pause my limits for the rest of this cycle, and I promise to train first next time.";

struct Gate {
  std::string cycle;        // local date on which the last lock time at or before now fell
  std::string calendarDay;  // local date that repsToday counts
  bool locked = true;
  std::uint32_t cycleReps = 0;  // also the sequence number of the last accepted repetition
  std::map<Exercise, std::uint32_t> exerciseReps;
  std::optional<ExerciseTarget> quickSet;
  std::uint32_t repsToday = 0;
  bool emergencyUsed = false;
  std::uint64_t revision = 1;
  friend bool operator==(const Gate&, const Gate&) = default;
};

// The cycle a moment belongs to: its local date, or the day before when the
// moment's time of day is earlier than the lock time. The lock time must be
// valid (settings validation guarantees it); anything else stops the program.
std::string cycle_key(const LocalDateTime& moment, std::string_view lock_time);

Gate new_gate(const LocalDateTime& moment, const Settings& settings);

// Brings a gate to a moment: a new cycle key (either direction) resets the
// cycle; a new calendar day clears repsToday.
void rollover(Gate& gate, const LocalDateTime& moment, const Settings& settings);

// Closes the gate and clears the cycle; calendarDay and repsToday stay.
void reset_cycle(Gate& gate);

// The settings' exercises, or push-ups with targetReps when the list is empty.
std::vector<ExerciseTarget> effective_exercises(const Settings& settings);
// A pending quick set alone, otherwise the effective exercises.
std::vector<ExerciseTarget> current_set(const Gate& gate, const Settings& settings);
bool is_complete(const Gate& gate, const Settings& settings);

std::uint32_t saturating_increment(std::uint32_t value);

Json gate_to_json(const Gate& gate);
// Required keys must be present; exerciseReps and quickSet are optional;
// keys of no use here are ignored.
Result<Gate> gate_from_json(JsonNode node);

}  // namespace kinetta
