// The native core: one object that owns the settings, the day's gate, the
// posture statistics, the blockers and the status texts. One mutex guards all
// of it; every public operation holds it from its first step to the taking of
// its snapshot, file writes and blocker work included.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "blockers.h"
#include "clock.h"
#include "file_system.h"
#include "gate.h"
#include "posture_stats.h"
#include "result.h"
#include "settings.h"
#include "snapshot.h"

namespace kinetta {

inline constexpr std::string_view kAppVersion = "0.4.0";

inline constexpr std::string_view kSiteStatusAtStart = "Checking hosts permissions\u2026";
inline constexpr std::string_view kAppStatusAtStart = "No apps selected";
inline constexpr std::string_view kEndpointStatusAtStart = "Starting loopback endpoint\u2026";
inline constexpr std::string_view kAppsUnblocked = "Apps unblocked";

// A repetition report closer than this to the last accepted one is refused.
inline constexpr long long kMinRepSpacingMs = 400;
// A camera mode not reported again for this long shows as "unknown".
inline constexpr long long kCameraReportStaleSeconds = 41;

struct PostureReply {
  Result<Snapshot> result;
  bool nudgeGranted = false;  // show the notification once the lock is released
};

struct RefreshReply {
  Snapshot snapshot;
  std::string cameraLabel;  // "off", "workout", "posture" or "unknown"
};

class Service {
 public:
  // Start-up: creates the folder, loads and writes back the settings, loads
  // and rolls the gate and the statistics forward. Any failure ends start-up
  // with its message; no partial service exists.
  static Result<std::unique_ptr<Service>> create(const Path& config_dir, Clock& clock, FileSystem& fs,
                                                 const BlockerFactory& make_blockers);

  // The commands of the page.
  Snapshot get_snapshot();
  Result<Snapshot> save_settings(const Settings& settings);
  Result<Snapshot> lock_now();
  Result<Snapshot> record_rep(std::uint64_t revision, std::uint32_t expected, std::optional<Exercise> exercise);
  Status camera_state(std::string_view mode);
  Result<Snapshot> emergency_unlock(std::string_view sentence);
  PostureReply record_posture(std::string_view day, double good, double bad, bool nudge);
  // Asks the system for the right to write the hosts file where the site
  // blocker can be granted it (an installed helper on Linux); fails with the
  // launch-with-permission message otherwise. The service lock is not held
  // while the system asks the user.
  Result<Snapshot> grant_site_admin();

  // One step of the refresh loop.
  RefreshReply refresh();
  // On an exit request: takes the hosts section out whatever the gate's state.
  // A failure reads "Could not restore hosts: " and the blocker's text.
  Status prepare_exit();
  // Written once by the status endpoint's start.
  void set_endpoint_status(std::string text);

  const Path& config_dir() const { return config_dir_; }

 private:
  Service(const Path& config_dir, Clock& clock, FileSystem& fs);

  Snapshot take_snapshot() const;
  Status persist();
  void apply_blockers();
  Status write_posture_stats();

  Path config_dir_;
  Clock& clock_;
  FileSystem& fs_;
  mutable std::mutex mutex_;

  Settings settings_;
  PostureStats posture_stats_;
  Gate gate_;
  // What gate-state.json holds. A command may roll the gate over and then
  // refuse without writing; the next refresh still writes the new cycle.
  Gate saved_gate_;
  Blockers blockers_;
  std::string site_status_{kSiteStatusAtStart};
  std::string app_status_{kAppStatusAtStart};
  std::string endpoint_status_{kEndpointStatusAtStart};
  std::string camera_state_ = "off";
  MonoTime camera_state_at_;
  std::optional<std::string> storage_error_;
  std::optional<MonoTime> last_rep_at_;
  std::optional<MonoTime> last_nudge_at_;
};

}  // namespace kinetta
