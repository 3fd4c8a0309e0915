// A clock that only moves when a test moves it.
#pragma once

#include "core/clock.h"

namespace kinetta::testing {

class ManualClock final : public Clock {
 public:
  ManualClock() : local_(at(2026, 3, 14, 12, 0)) {}
  explicit ManualClock(LocalDateTime start) : local_(start) {}

  static LocalDateTime at(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                          unsigned second = 0) {
    LocalDateTime moment;
    moment.date = {year, month, day};
    moment.hour = hour;
    moment.minute = minute;
    moment.second = second;
    return moment;
  }

  LocalDateTime local_now() const override { return local_; }
  MonoTime monotonic_now() const override { return mono_; }

  // Sets the wall clock (it may jump either way); the monotonic clock stays.
  void set_local(LocalDateTime moment) { local_ = moment; }
  // Moves the monotonic clock only.
  void advance(std::chrono::milliseconds step) { mono_ += step; }

 private:
  LocalDateTime local_;
  MonoTime mono_{std::chrono::hours(1000)};
};

}  // namespace kinetta::testing
