// Notices a page whose main thread no longer runs. The shell hands the page
// an event every two seconds (the refresh loop's "gate-state"); a page that
// has answered none of the events sent over a long stretch is stuck in a
// script or in the engine, and only a new web process brings it back. Not
// every web view reports that itself: WebKitGTK checks responsiveness only
// after user input, so a page hung in the tray would stay hung.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace kinetta::desktop {

class PageWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // Long enough for anything the page does on its main thread by design
  // (building the pose landmarker on a busy two-core machine with software
  // GL, figures in BENCHMARKS.md), short enough that a frozen window comes
  // back on its own.
  static constexpr std::chrono::seconds kPatience{45};

  explicit PageWatchdog(std::chrono::seconds patience = kPatience) : patience_(patience) {}

  // An event was handed to the page at `now`. The returned ticket comes
  // back to answered() when the page has run the event (or failed to).
  std::uint64_t sent(Clock::time_point now);
  void answered(std::uint64_t ticket, Clock::time_point now);

  // Whether events are owed and the page has answered none of them for
  // longer than the patience. Any answer counts as a sign of life, so an
  // answer the web view never delivers cannot make a live page look hung.
  bool hung(Clock::time_point now) const;

  // A new page or a new web process: what the old one owed is forgotten, and
  // its late answers are ignored.
  void restart();

 private:
  std::chrono::seconds patience_;
  std::uint64_t page_ = 1;  // the tickets of the current page
  int owed_ = 0;
  Clock::time_point last_sign_of_life_{};
};

// How often the page may fail (its web process crashed, or was ended
// because it hung) before it is no longer loaded again on its own: a page
// that fails at every load would otherwise reload for ever, taking the
// machine's time and showing nothing.
class PageCrashLimit {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kFailures = 3;
  static constexpr std::chrono::seconds kSpan{60};

  // A failure at `now`. True: load the page again. False: this is the
  // kFailures-th failure within kSpan; leave it until the user asks.
  bool may_reload(Clock::time_point now);
  // The user asked for the page: it gets a fresh allowance.
  void reset();

 private:
  std::vector<Clock::time_point> failures_;
};

}  // namespace kinetta::desktop
