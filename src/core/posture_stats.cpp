/*
 * Works out the daily totals and the nudge rules from arguments alone: the caller supplies the
 * clock readings, the settings and the time of the last nudge, and keeps the record. Reading and
 * writing the record go through the shared JSON helpers.
 */
#include "posture_stats.h"

#include <algorithm>
#include <cmath>

namespace kinetta {

void rollover(PostureStats& stats, const LocalDateTime& moment) {
  std::string today = date_text(moment.date);
  // Any different date counts, so a clock set back to an earlier day clears the totals too.
  if (today == stats.day) return;
  stats = PostureStats{};
  stats.day = std::move(today);
}

bool in_quiet_hours(std::string_view now, std::string_view quiet_start, std::string_view quiet_end) {
  if (quiet_start == quiet_end) return false;
  // The start is included and the end is not. Byte order matches time order only with two-digit
  // hours, since "9:00" sorts after "10:00".
  if (quiet_start < quiet_end) return quiet_start <= now && now < quiet_end;
  // For 22:00 to 07:00, 23:30 meets the first test and 06:59 the second, while 07:00 meets
  // neither.
  return now >= quiet_start || now < quiet_end;
}

bool nudge_allowed(std::string_view now, std::string_view quiet_start, std::string_view quiet_end,
                   std::optional<MonoTime> last_nudge_at, MonoTime now_mono, std::uint32_t delay_seconds) {
  if (in_quiet_hours(now, quiet_start, quiet_end)) return false;
  if (!last_nudge_at) return true;
  // A delay of 30 gives 60 seconds, a delay of 300 gives 300.
  const long long spacing = std::max<long long>(kMinNudgeSpacingSeconds, delay_seconds);
  return elapsed_seconds(*last_nudge_at, now_mono) >= spacing;
}

bool valid_posture_amounts(double good, double bad) {
  if (!std::isfinite(good) || !std::isfinite(bad)) return false;
  if (good < 0 || bad < 0) return false;  // -0.0 compares equal to zero and passes
  // The limit is on the sum: 40 and 30 are refused, though each alone would pass.
  return good + bad <= kMaxReportSeconds;
}

Json posture_stats_to_json(const PostureStats& stats) {
  Json out = Json::object();
  // The order of these assignments is the order of the keys in the written text.
  out["day"] = stats.day;
  out["goodSeconds"] = stats.goodSeconds;
  out["badSeconds"] = stats.badSeconds;
  out["nudges"] = stats.nudges;
  out["sinceBreak"] = stats.sinceBreak;
  return out;
}

Result<PostureStats> posture_stats_from_json(JsonNode node) {
  if (Status status = expect_object(node, "", "a posture statistics"); !status) return std::move(status).take_error();
  // Absent keys keep the defaults set here.
  PostureStats stats;
  Status status = for_each_member(node, [&](const JsonMember& member) -> Status {
    const std::string& key = member.key;
    if (key == "day") return read_into(stats.day, member.node, key, read_string);
    if (key == "goodSeconds") return read_into(stats.goodSeconds, member.node, key, read_f64);
    if (key == "badSeconds") return read_into(stats.badSeconds, member.node, key, read_f64);
    if (key == "nudges") return read_into(stats.nudges, member.node, key, read_u32);
    if (key == "sinceBreak") return read_into(stats.sinceBreak, member.node, key, read_u32);
    return Status::success();
  });
  if (!status) return std::move(status).take_error();
  return stats;
}

}  // namespace kinetta
