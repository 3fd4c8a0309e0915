// What the service needs from the two distraction blockers. Blockers never
// fail their caller: every outcome is a line of text for the user, and the
// next refresh is the retry.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "file_system.h"

namespace kinetta {

struct BlockerOutcome {
  bool ok = true;
  std::string text;
};

// Keeps the blocked sites' section of the hosts file in line with the gate.
class SiteBlocker {
 public:
  virtual ~SiteBlocker() = default;
  // With `active` the section lists `sites`; without it the section is removed.
  virtual BlockerOutcome apply(bool active, const std::vector<std::string>& sites) = 0;
};

// Ends running processes that match the blocked applications.
class AppBlocker {
 public:
  virtual ~AppBlocker() = default;
  // One pass over the running processes; returns the status text.
  virtual std::string enforce(const std::vector<std::string>& entries) = 0;
};

struct Blockers {
  std::unique_ptr<SiteBlocker> sites;
  std::unique_ptr<AppBlocker> apps;
};

// Creates the blockers' state for a configuration folder (the hosts backup
// lives there).
using BlockerFactory = std::function<Blockers(const Path& config_dir)>;

}  // namespace kinetta
