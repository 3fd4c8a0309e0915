/*
 * Implements the service's commands as transactions on one state under one mutex. Start-up loads
 * and repairs the files before an object exists. The commands that change the gate first roll it
 * to the current day, then edit it in memory, write it through persist and let apply_blockers
 * carry the lock state to the system. Replies carry a snapshot copied while the lock is still
 * held. The periodic refresh repeats rollover, saving and enforcement, so it also picks up a
 * failed write or a gate that a refused command rolled over but did not save.
 */
#include "service.h"

#include "storage.h"

namespace kinetta {
namespace {

constexpr std::string_view kGrantAdminMessage =
    "Grant admin is available on macOS. On Windows/Linux, launch with hosts-file write permission.";

// Files from the single-exercise version counted only push-ups.
void repair_single_exercise_gate(Gate& gate) {
  // Both conditions matter: per-exercise counts that already exist are left untouched, and a fresh
  // gate gains no entry. A file with cycleReps 12 and no exercise counts comes out with 12
  // push-ups.
  if (gate.exerciseReps.empty() && gate.cycleReps > 0) gate.exerciseReps[Exercise::Pushups] = gate.cycleReps;
}

// Decides whether save_settings starts a new revision. It compares the effective lists rather than
// the raw ones, so an edit to sites, sounds or posture leaves a running set alone.
bool same_set_definition(const Settings& before, const Settings& after) {
  return effective_exercises(before) == effective_exercises(after) && before.unlockMode == after.unlockMode;
}

}  // namespace

// The clock and file system are kept as references and must outlive the service.
Service::Service(const Path& config_dir, Clock& clock, FileSystem& fs)
    : config_dir_(config_dir), clock_(clock), fs_(fs), camera_state_at_(clock.monotonic_now()) {}

// Each file is checked before anything is built from it, and the object is made last, so each
// error path returns with no service to undo. What was already written to disk, such as the
// settings, stays there.
Result<std::unique_ptr<Service>> Service::create(const Path& config_dir, Clock& clock, FileSystem& fs,
                                                 const BlockerFactory& make_blockers) {
  if (Status created = fs.create_directories(config_dir); !created) {
    return fail("Could not create config directory: " + created.error());
  }

  const Path settings_path = config_dir / kSettingsFile;
  auto settings = load_settings(fs, settings_path);
  if (!settings) return std::move(settings).take_error();
  // Writing back at once puts the loaded form on disk and makes a folder that cannot be written
  // end start-up here.
  if (Status written = write_settings_file(fs, settings_path, settings.value()); !written) {
    return std::move(written).take_error();
  }

  const Path gate_path = config_dir / kGateFile;
  Gate gate;
  FileRead gate_file = read_state_file(fs, gate_path);
  // With the outcome Failed, the bytes field holds the error message and not file content.
  if (gate_file.outcome == FileRead::Outcome::Failed) return fail(gate_file.bytes);
  if (gate_file.outcome == FileRead::Outcome::Missing) {
    gate = new_gate(clock.local_now(), settings.value());
  } else {
    auto parsed = parse_gate_text(gate_file.bytes);
    if (!parsed) {
      return fail("Gate state is damaged: " + parsed.error() + ". Rename " + display_path(gate_path) +
                  " to reset it.");
    }
    gate = std::move(parsed).value();
  }
  // The repair precedes the rollover so that the rollover already sees counts in the per-exercise
  // form.
  repair_single_exercise_gate(gate);
  rollover(gate, clock.local_now(), settings.value());
  if (Status written = write_json_atomic(fs, gate_path, gate_to_json(gate)); !written) {
    return std::move(written).take_error();
  }

  // A missing statistics file is normal and leaves this default value, which the rollover below
  // brings to today. An unreadable or damaged one ends start-up.
  PostureStats stats;
  FileRead stats_file = read_state_file(fs, config_dir / kPostureStatsFile);
  if (stats_file.outcome == FileRead::Outcome::Failed) return fail(stats_file.bytes);
  if (stats_file.outcome == FileRead::Outcome::Read) {
    auto parsed = parse_posture_stats_text(stats_file.bytes);
    if (!parsed) return fail("Posture stats could not be read: " + parsed.error());
    stats = std::move(parsed).value();
  }
  rollover(stats, clock.local_now());

  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Service> service(new Service(config_dir, clock, fs));
  service->settings_ = std::move(settings).value();
  // Copied before the move on the next step empties the local gate. It equals what was just
  // written, so the first refresh sees no difference to save.
  service->saved_gate_ = gate;
  service->gate_ = std::move(gate);
  service->posture_stats_ = std::move(stats);
  service->blockers_ = make_blockers(config_dir);
  return service;
}

// The caller must hold mutex_. The mutex is not recursive, so methods that hold it call this and
// never get_snapshot.
Snapshot Service::take_snapshot() const {
  Snapshot snapshot;
  snapshot.postureStats = posture_stats_;
  snapshot.settings = settings_;
  snapshot.gate = gate_;
  snapshot.siteStatus = site_status_;
  snapshot.canGrantSiteAdmin = blockers_.sites != nullptr && blockers_.sites->can_grant();
  snapshot.appStatus = app_status_;
  snapshot.endpointStatus = endpoint_status_;
  snapshot.storageError = storage_error_;
  snapshot.configDir = display_path(config_dir_);
  snapshot.emergencySentence = std::string(kEmergencySentence);
  return snapshot;
}

// Writes the gate first, then the statistics; the caller holds mutex_. saved_gate_ follows the
// gate write alone, so if only the statistics fail, the gate counts as saved and storage_error_ is
// what makes refresh try both again.
Status Service::persist() {
  Status written = write_json_atomic(fs_, config_dir_ / kGateFile, gate_to_json(gate_));
  if (written) {
    saved_gate_ = gate_;
    written = write_json_atomic(fs_, config_dir_ / kPostureStatsFile, posture_stats_to_json(posture_stats_));
  }
  if (!written) {
    storage_error_ = written.error();
    return written;
  }
  storage_error_.reset();
  return Status::success();
}

// Unlike persist, this leaves storage_error_ alone: the failure goes to the caller only.
Status Service::write_posture_stats() {
  return write_json_atomic(fs_, config_dir_ / kPostureStatsFile, posture_stats_to_json(posture_stats_));
}

// Expects mutex_ to be held and the gate to be settled. A blocker's failure does not stop the
// command; its text becomes the status the page shows.
void Service::apply_blockers() {
  if (blockers_.sites) site_status_ = blockers_.sites->apply(gate_.locked, settings_.blockedSites).text;
  if (!gate_.locked) {
    app_status_ = std::string(kAppsUnblocked);
  } else if (blockers_.apps) {
    app_status_ = blockers_.apps->enforce(settings_.blockedApps);
  }
}

Snapshot Service::get_snapshot() {
  std::lock_guard lock(mutex_);
  return take_snapshot();
}

Result<Snapshot> Service::save_settings(const Settings& requested) {
  std::lock_guard lock(mutex_);
  auto prepared = prepare_new_settings(requested);
  if (!prepared) return std::move(prepared).take_error();
  // The file is written before memory changes, so a failed write leaves the old settings in force.
  if (Status written = write_settings_file(fs_, config_dir_ / kSettingsFile, prepared.value()); !written) {
    return std::move(written).take_error();
  }

  Settings next = std::move(prepared).value();
  const bool redefined = !same_set_definition(settings_, next);
  if (!(next.posture.enabled && next.posture.escalation)) posture_stats_.sinceBreak = 0;
  settings_ = std::move(next);
  if (redefined) {
    // The camera still holds the old revision, so its next report is refused in record_rep and not
    // counted towards the new set. Clearing the time lets the new set's first repetition pass the
    // spacing check.
    gate_.revision += 1;
    last_rep_at_.reset();
  }
  rollover(gate_, clock_.local_now(), settings_);
  // A change never closes an open gate; a smaller target can open a closed one.
  if (is_complete(gate_, settings_)) gate_.locked = false;

  if (Status saved = persist(); !saved) return std::move(saved).take_error();
  apply_blockers();
  return take_snapshot();
}

Result<Snapshot> Service::lock_now() {
  std::lock_guard lock(mutex_);
  rollover(gate_, clock_.local_now(), settings_);
  reset_cycle(gate_);
  last_rep_at_.reset();
  if (Status saved = persist(); !saved) return std::move(saved).take_error();
  apply_blockers();
  return take_snapshot();
}

// Counts one camera report at most once. With cycleReps at 4, a report of 4 is a resend and gets
// the current snapshot, 5 is the next repetition, and 3 or 6 is refused.
Result<Snapshot> Service::record_rep(std::uint64_t revision, std::uint32_t expected,
                                     std::optional<Exercise> exercise) {
  std::lock_guard lock(mutex_);
  rollover(gate_, clock_.local_now(), settings_);
  if (revision != gate_.revision) return fail("The daily gate reset. Start a fresh set.");
  // A report of the repetition counted last is a repeat: answer without checks.
  if (expected == gate_.cycleReps) return take_snapshot();
  if (expected != static_cast<std::uint32_t>(gate_.cycleReps + 1u)) {
    return fail("Rep sequence changed. Restart the camera to continue.");
  }
  const MonoTime now = clock_.monotonic_now();
  // A repetition 300 ms after the last is refused and one at 400 ms passes. A refused report does
  // not move last_rep_at_, so the wait is measured from the last accepted one.
  if (last_rep_at_ && elapsed_ms(*last_rep_at_, now) < kMinRepSpacingMs) {
    return fail("Rep was too fast. Use a steady pace.");
  }

  // With the gate open, a report passes the checks but raises no count.
  if (gate_.locked) {
    const Exercise done = exercise.value_or(Exercise::Pushups);
    const std::vector<ExerciseTarget> set = current_set(gate_, settings_);
    const auto entry = std::find_if(set.begin(), set.end(),
                                    [&](const ExerciseTarget& target) { return target.exercise == done; });
    if (entry == set.end()) return fail("This exercise is not in the current set.");
    std::uint32_t& count = gate_.exerciseReps[done];
    if (count >= entry->target) return fail("This exercise is already complete. Choose the next one.");
    count += 1;
    gate_.cycleReps = saturating_increment(gate_.cycleReps);
    gate_.repsToday = saturating_increment(gate_.repsToday);
    if (is_complete(gate_, settings_)) gate_.locked = false;
  }

  // A finished set is a break from the posture nudges.
  if (!gate_.locked) posture_stats_.sinceBreak = 0;
  last_rep_at_ = now;
  if (Status saved = persist(); !saved) return std::move(saved).take_error();
  // While the gate stays locked nothing changes for the blockers, so the work is left to refresh.
  if (!gate_.locked) apply_blockers();
  return take_snapshot();
}

// Stores the report with its time; refresh later judges from that time whether it still holds.
Status Service::camera_state(std::string_view mode) {
  if (mode != "workout" && mode != "posture" && mode != "off") return fail("Unknown camera mode");
  std::lock_guard lock(mutex_);
  camera_state_ = std::string(mode);
  camera_state_at_ = clock_.monotonic_now();
  return Status::success();
}

Result<Snapshot> Service::emergency_unlock(std::string_view sentence) {
  if (sentence != kEmergencySentence) return fail("Type the entire sentence exactly as shown.");
  std::lock_guard lock(mutex_);
  // Rolling over first applies the unlock to the cycle that is current now, not to one that a due
  // rollover would replace.
  rollover(gate_, clock_.local_now(), settings_);
  gate_.locked = false;
  gate_.emergencyUsed = true;
  if (Status saved = persist(); !saved) return std::move(saved).take_error();
  apply_blockers();
  return take_snapshot();
}

PostureReply Service::record_posture(std::string_view day, double good, double bad, bool nudge) {
  std::lock_guard lock(mutex_);
  const LocalDateTime now = clock_.local_now();
  const MonoTime now_mono = clock_.monotonic_now();
  rollover(posture_stats_, now);

  const PostureSettings& posture = settings_.posture;
  // Reports for another day, or while monitoring is off or uncalibrated, are
  // dropped without looking at their amounts.
  if (day != posture_stats_.day || !posture.enabled || !posture.baseline) return {take_snapshot(), false};

  // Only decided here; the counters and last_nudge_at_ change after the amounts prove valid, so a
  // bad report uses up no nudge.
  const bool granted = nudge && nudge_allowed(time_of_day_text(now), posture.quietStart, posture.quietEnd,
                                              last_nudge_at_, now_mono, posture.delaySeconds);
  if (!valid_posture_amounts(good, bad)) return {fail("Invalid posture duration."), false};

  posture_stats_.goodSeconds += good;
  posture_stats_.badSeconds += bad;
  if (granted) {
    posture_stats_.nudges = saturating_increment(posture_stats_.nudges);
    posture_stats_.sinceBreak = saturating_increment(posture_stats_.sinceBreak);
    last_nudge_at_ = now_mono;
    // With nudgeLimit 3, the third granted nudge since the last break locks the gate. A gate
    // already locked, or one opened by emergency in this cycle, is left as it is.
    const bool escalate = posture.escalation && posture_stats_.sinceBreak >= posture.nudgeLimit && !gate_.locked &&
                          !gate_.emergencyUsed;
    if (escalate) {
      reset_cycle(gate_);
      // Assigned after the reset so that the new cycle starts with the quick set.
      gate_.quickSet = ExerciseTarget{posture.exercise, posture.target};
      last_rep_at_.reset();
      if (Status saved = persist(); !saved) return {std::move(saved).take_error(), false};
      apply_blockers();
    }
  }

  if (Status written = write_posture_stats(); !written) return {std::move(written).take_error(), false};
  return {take_snapshot(), granted};
}

Result<Snapshot> Service::grant_site_admin() {
  std::unique_lock lock(mutex_);
  // The pointer stays valid while the lock is released below, because blockers_ is set in create
  // and not replaced afterwards.
  SiteBlocker* sites = blockers_.sites.get();
  if (sites == nullptr || !sites->can_grant()) return fail(std::string(kGrantAdminMessage));
  Result<GrantQuestion> question = sites->prepare_grant(gate_.locked, settings_.blockedSites);
  if (!question) return std::move(question).take_error();

  // The system may now ask the user for a password and wait as long as they
  // take: the service is not held up meanwhile.
  lock.unlock();
  const std::optional<std::string> answer = (*question)();
  lock.lock();

  if (Status granted = sites->finish_grant(answer); !granted) return std::move(granted).take_error();
  // The gate or the list may have changed while the question was open.
  apply_blockers();
  return take_snapshot();
}

RefreshReply Service::refresh() {
  std::lock_guard lock(mutex_);
  const LocalDateTime now = clock_.local_now();
  rollover(gate_, now, settings_);
  rollover(posture_stats_, now);
  // Only a gate that differs from the file or an earlier failed write is
  // written, so an idle program does not rewrite its files every two seconds.
  if (gate_ != saved_gate_ || storage_error_) (void)persist();
  apply_blockers();

  // Only the returned copy turns to "unknown"; the stored mode stays, and the next report makes it
  // current again.
  std::string label = camera_state_;
  if (camera_state_ != "off" &&
      elapsed_seconds(camera_state_at_, clock_.monotonic_now()) >= kCameraReportStaleSeconds) {
    label = "unknown";
  }
  return {take_snapshot(), std::move(label)};
}

Status Service::prepare_exit() {
  std::lock_guard lock(mutex_);
  if (!blockers_.sites) return Status::success();
  // Passes false directly and leaves gate_ alone, so the saved gate stays locked for the next
  // start. A refresh after this call would apply the gate's own state again.
  BlockerOutcome outcome = blockers_.sites->apply(false, settings_.blockedSites);
  if (!outcome.ok) return fail("Could not restore hosts: " + outcome.text);
  return Status::success();
}

void Service::set_endpoint_status(std::string text) {
  std::lock_guard lock(mutex_);
  endpoint_status_ = std::move(text);
}

}  // namespace kinetta
