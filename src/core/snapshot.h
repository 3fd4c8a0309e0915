// The service's state as the outside sees it: returned by commands, pushed to
// the page, read by the status endpoint. A deep copy taken under the lock.
#pragma once

#include <optional>
#include <string>

#include "gate.h"
#include "json.h"
#include "posture_stats.h"
#include "settings.h"

namespace kinetta {

struct Snapshot {
  PostureStats postureStats;
  Settings settings;
  Gate gate;
  std::string siteStatus;
  bool canGrantSiteAdmin = false;
  std::string appStatus;
  std::string endpointStatus;
  std::optional<std::string> storageError;
  std::string configDir;
  std::string emergencySentence;
};

Json snapshot_to_json(const Snapshot& snapshot);

// The loopback endpoint's document: eleven members in ascending byte order,
// written compactly.
Json status_document(const Snapshot& snapshot, std::string_view version);

}  // namespace kinetta
