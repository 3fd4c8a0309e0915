// The day's posture totals and the rules that decide whether a requested
// nudge is granted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "json.h"
#include "json_read.h"
#include "result.h"

namespace kinetta {

struct PostureStats {
  std::string day;  // local date; empty until the first roll-over
  double goodSeconds = 0;
  double badSeconds = 0;
  std::uint32_t nudges = 0;
  std::uint32_t sinceBreak = 0;  // nudges since the last break; drives escalation
  friend bool operator==(const PostureStats&, const PostureStats&) = default;
};

inline constexpr std::string_view kNudgeTitle = "Kinetta \u00B7 A little posture reset";
inline constexpr std::string_view kNudgeBody = "Relax your shoulders, lift your head, and sit comfortably upright.";

// Granted nudges are at least this far apart (or delaySeconds, if longer).
inline constexpr long long kMinNudgeSpacingSeconds = 60;
// One report may carry at most this many seconds.
inline constexpr double kMaxReportSeconds = 65;

// A new local date clears all four counters.
void rollover(PostureStats& stats, const LocalDateTime& moment);

// Quiet hours compare "HH:MM" texts byte by byte; equal start and end mean
// there are none, and a start after the end spans midnight.
bool in_quiet_hours(std::string_view now, std::string_view quiet_start, std::string_view quiet_end);

// Whether a requested nudge may be granted now.
bool nudge_allowed(std::string_view now, std::string_view quiet_start, std::string_view quiet_end,
                   std::optional<MonoTime> last_nudge_at, MonoTime now_mono, std::uint32_t delay_seconds);

// Finite, not negative, and together at most 65 seconds.
bool valid_posture_amounts(double good, double bad);

Json posture_stats_to_json(const PostureStats& stats);
// Every key is optional; keys of no use here are ignored.
Result<PostureStats> posture_stats_from_json(JsonNode node);

}  // namespace kinetta
