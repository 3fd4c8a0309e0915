/*
 * Turns a Snapshot into JSON in two shapes: one carries the snapshot's members whole, the other a
 * flat selection of gate, settings and status values. Both only read the snapshot passed in, so
 * the values in one document belong to the same moment.
 */
#include "snapshot.h"

#include <algorithm>

namespace kinetta {

Json snapshot_to_json(const Snapshot& snapshot) {
  Json out = Json::object();
  out["postureStats"] = posture_stats_to_json(snapshot.postureStats);
  out["settings"] = settings_to_json(snapshot.settings);
  out["gate"] = gate_to_json(snapshot.gate);
  out["siteStatus"] = snapshot.siteStatus;
  out["canGrantSiteAdmin"] = snapshot.canGrantSiteAdmin;
  out["appStatus"] = snapshot.appStatus;
  out["endpointStatus"] = snapshot.endpointStatus;
  // The key is written even without an error, as null, so a reader need not tell a missing key
  // from no error.
  out["storageError"] = snapshot.storageError ? Json(*snapshot.storageError) : Json(nullptr);
  out["configDir"] = snapshot.configDir;
  out["emergencySentence"] = snapshot.emergencySentence;
  return out;
}

Json status_document(const Snapshot& snapshot, std::string_view version) {
  const Gate& gate = snapshot.gate;
  const Settings& settings = snapshot.settings;

  // Exercise names in byte order, not the exercises' own order.
  std::vector<std::pair<std::string, std::uint32_t>> counts;
  for (const auto& [exercise, count] : gate.exerciseReps) counts.emplace_back(exercise_name(exercise), count);
  // Pairs compare by name first, so the counts have no say in the order unless two names are
  // equal.
  std::sort(counts.begin(), counts.end());
  Json exercise_reps = Json::object();
  for (auto& [name, count] : counts) exercise_reps[name] = count;

  Json exercises = Json::array();
  // The list comes from current_set, which takes the gate into account, not straight from
  // settings.exercises.
  for (const ExerciseTarget& entry : current_set(gate, settings)) exercises.push_back(exercise_target_to_json(entry));

  Json sites = Json::array();
  for (const std::string& site : settings.blockedSites) sites.push_back(site);

  Json out = Json::object();
  // Keys are assigned in ascending byte order, where a prefix sorts first: cycle before cycleReps.
  out["blockedSites"] = std::move(sites);
  out["cycle"] = gate.cycle;
  out["cycleReps"] = gate.cycleReps;
  out["exerciseReps"] = std::move(exercise_reps);
  out["exercises"] = std::move(exercises);
  out["locked"] = gate.locked;
  out["repsToday"] = gate.repsToday;
  out["siteStatus"] = snapshot.siteStatus;
  out["targetReps"] = settings.targetReps;
  out["unlockMode"] = unlock_mode_name(settings.unlockMode);
  out["version"] = version;
  return out;
}

}  // namespace kinetta
