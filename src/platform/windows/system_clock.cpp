// The local clock from the Win32 time zone. The C runtime's localtime_s is
// not used: it reads the TZ environment variable when one is set, and a TZ
// written for another system (as wine passes on from Linux) silently turns
// into UTC.
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace kinetta::platform {
namespace {

class SystemClock final : public Clock {
 public:
  LocalDateTime local_now() const override {
    SYSTEMTIME utc{};
    ::GetSystemTime(&utc);
    // The zone is asked afresh each time, so a change of time zone while
    // the program runs moves the gate's day with it.
    TIME_ZONE_INFORMATION zone{};
    if (::GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID) {
      Result<LocalDateTime> local = win32::local_time_in_zone(utc, zone);
      if (local) return *local;
    }
    // The system converts by its current zone on its own.
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    return win32::local_date_time(local);
  }

  MonoTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::unique_ptr<Clock> make_system_clock() { return std::make_unique<SystemClock>(); }

}  // namespace kinetta::platform
