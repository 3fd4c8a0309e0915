// Time as the core sees it: the machine's local wall clock for dates and
// times of day, and a monotonic clock for spacing. Both come through one
// interface so that tests can cross a lock time, a midnight or 400 ms
// without sleeping.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kinetta {

using MonoTime = std::chrono::steady_clock::time_point;

struct LocalDate {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

struct LocalDateTime {
  LocalDate date;
  unsigned hour = 0;    // 0..23
  unsigned minute = 0;  // 0..59
  unsigned second = 0;  // 0..60
};

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date and time in the machine's time zone.
  virtual LocalDateTime local_now() const = 0;
  virtual MonoTime monotonic_now() const = 0;
};

// "YYYY-MM-DD", the form of every stored date.
std::string date_text(LocalDate date);
// "HH:MM", 24-hour.
std::string time_of_day_text(const LocalDateTime& moment);
LocalDate previous_day(LocalDate date);

struct TimeOfDay {
  unsigned hour = 0;
  unsigned minute = 0;
  auto operator<=>(const TimeOfDay&) const = default;
};

// Reads "%H:%M": an hour of one or two digits (0-23), a colon and a minute of
// one or two digits (0-59); white space directly before either number is
// skipped and nothing may follow.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

// A stored time of day: exactly five bytes that read as "%H:%M".
bool is_valid_clock_time(std::string_view text);

// Whole milliseconds and whole seconds between two monotonic moments
// (0 when `later` is not after `earlier`).
long long elapsed_ms(MonoTime earlier, MonoTime later);
long long elapsed_seconds(MonoTime earlier, MonoTime later);

}  // namespace kinetta
