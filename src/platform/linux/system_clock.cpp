#include <ctime>

#include "platform/platform.h"

namespace kinetta::platform {
namespace {

// The C library's local time: GCC 12 has no chrono time zones.
class SystemClock final : public Clock {
 public:
  LocalDateTime local_now() const override {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r reads the time zone once per process; the program runs for
    // days, and a user who travels or changes the zone expects the lock time
    // to follow the clock on the wall. tzset reads it again only when it
    // changed.
    tzset();
    localtime_r(&now, &local);
    LocalDateTime moment;
    moment.date = {local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday)};
    moment.hour = static_cast<unsigned>(local.tm_hour);
    moment.minute = static_cast<unsigned>(local.tm_min);
    moment.second = static_cast<unsigned>(local.tm_sec);
    return moment;
  }

  MonoTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

}  // namespace kinetta::platform
