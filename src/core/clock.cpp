/*
 * Formats dates and times of day, parses times of day, and does the small calendar and duration
 * sums around them. Everything works on the values passed in: no function here reads a clock or
 * keeps state. Parsing moves one position through the text, so hour, colon and minute are taken
 * strictly in that order.
 */
#include "clock.h"

#include <cstdio>

namespace kinetta {

std::string date_text(LocalDate date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", date.year, date.month, date.day);
  return text;
}

std::string time_of_day_text(const LocalDateTime& moment) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u", moment.hour, moment.minute);
  return text;
}

LocalDate previous_day(LocalDate date) {
  using namespace std::chrono;
  const year_month_day ymd{year{date.year}, month{date.month}, day{date.day}};
  // Going through a day count lets the library borrow across months and years: 2024-03-01 becomes
  // 2024-02-29.
  const year_month_day before{sys_days{ymd} - days{1}};
  return {static_cast<int>(before.year()), static_cast<unsigned>(before.month()),
          static_cast<unsigned>(before.day())};
}

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One number of one or two digits, after optional white space.
std::optional<unsigned> read_number(std::string_view text, size_t& at) {
  while (at < text.size() && is_space(text[at])) ++at;
  if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
  unsigned value = static_cast<unsigned>(text[at++] - '0');
  // Takes two digits at most and leaves a third for the caller to refuse: "123" gives 12 and `at`
  // rests on the 3.
  if (at < text.size() && is_digit(text[at])) value = value * 10 + static_cast<unsigned>(text[at++] - '0');
  return value;
}

}  // namespace

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
  size_t at = 0;
  const auto hour = read_number(text, at);
  if (!hour || *hour > 23) return std::nullopt;
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  ++at;
  const auto minute = read_number(text, at);
  if (!minute || *minute > 59) return std::nullopt;
  if (at != text.size()) return std::nullopt;
  return TimeOfDay{*hour, *minute};
}

bool is_valid_clock_time(std::string_view text) {
  // "7:05" parses, but its four bytes fail the length test.
  return text.size() == 5 && parse_time_of_day(text).has_value();
}

long long elapsed_ms(MonoTime earlier, MonoTime later) {
  if (later <= earlier) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(later - earlier).count();
}

long long elapsed_seconds(MonoTime earlier, MonoTime later) {
  if (later <= earlier) return 0;
  // The cast drops the fraction, so 1999 ms counts as 1 second.
  return std::chrono::duration_cast<std::chrono::seconds>(later - earlier).count();
}

}  // namespace kinetta
