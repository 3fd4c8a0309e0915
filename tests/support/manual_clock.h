// A clock that only moves when a test moves it. Safe to read and move from
// several threads.
#pragma once

#include <atomic>
#include <mutex>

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

  LocalDateTime local_now() const override {
    std::lock_guard lock(mutex_);
    return local_;
  }
  MonoTime monotonic_now() const override { return MonoTime(std::chrono::nanoseconds(mono_ns_.load())); }

  // Sets the wall clock (it may jump either way); the monotonic clock stays.
  void set_local(LocalDateTime moment) {
    std::lock_guard lock(mutex_);
    local_ = moment;
  }
  // Moves the monotonic clock only.
  void advance(std::chrono::nanoseconds step) { mono_ns_ += step.count(); }

 private:
  mutable std::mutex mutex_;
  LocalDateTime local_;
  std::atomic<long long> mono_ns_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

}  // namespace kinetta::testing
