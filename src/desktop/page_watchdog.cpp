/*
 * Counts the events the current page owes and the recent page failures, working only from times
 * the caller passes in.
 */
#include "page_watchdog.h"

namespace kinetta::desktop {

std::uint64_t PageWatchdog::sent(Clock::time_point now) {
  // The wait starts with the first event owed, not with an answer long ago.
  if (owed_ == 0) last_sign_of_life_ = now;
  ++owed_;
  return page_;
}

void PageWatchdog::answered(std::uint64_t ticket, Clock::time_point now) {
  if (ticket != page_) return;
  if (owed_ > 0) --owed_;
  last_sign_of_life_ = now;
}

bool PageWatchdog::hung(Clock::time_point now) const {
  // The comparison is strict: with a patience of 45 s, exactly 45 s of silence is not yet hung.
  return owed_ > 0 && now - last_sign_of_life_ > patience_;
}

void PageWatchdog::restart() {
  ++page_;
  owed_ = 0;
}

bool PageCrashLimit::may_reload(Clock::time_point now) {
  // Failures at 0, 30 and 59 s leave three entries, so the third gets false; at 60 s the first has
  // expired and the answer is true.
  std::erase_if(failures_, [&](Clock::time_point at) { return now - at >= kSpan; });
  failures_.push_back(now);
  return static_cast<int>(failures_.size()) < kFailures;
}

void PageCrashLimit::reset() { failures_.clear(); }

}  // namespace kinetta::desktop
