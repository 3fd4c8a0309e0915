#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace kinetta {
namespace {

// Sets TZ for the test and puts back what was there.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
  }
  ~TimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    tzset();
  }
  void change(const char* zone) { ::setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved_;
};

unsigned minutes_of_day(const LocalDateTime& moment) { return moment.hour * 60 + moment.minute; }

// A running program follows a change of time zone: the lock time is a time
// on the wall clock.
TEST(SystemClock, FollowsAChangeOfTimeZoneWhileRunning) {
  auto clock = platform::make_system_clock();
  TimeZone zone("UTC0");
  for (int attempt = 0; attempt < 3; ++attempt) {
    zone.change("UTC0");
    const LocalDateTime utc = clock->local_now();
    zone.change("<+0530>-5:30");
    const LocalDateTime india = clock->local_now();
    // Readings a minute apart would differ by one more: try again.
    if (utc.second == 59) continue;
    EXPECT_EQ((minutes_of_day(india) + 24 * 60 - minutes_of_day(utc)) % (24 * 60), 5u * 60 + 30);
    return;
  }
  FAIL() << "the readings kept straddling a minute";
}

}  // namespace
}  // namespace kinetta
