// What the service needs from the two distraction blockers. Blockers never
// fail their caller: every outcome is a line of text for the user, and the
// next refresh is the retry.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_system.h"
#include "result.h"

namespace kinetta {

struct BlockerOutcome {
  bool ok = true;
  std::string text;
};

// Asks the system for the right to write the hosts file, doing a first job
// with it; what came back, or nothing when the right was not given. Put
// without the service lock: the system may wait for the user's password.
using GrantQuestion = std::function<std::optional<std::string>()>;

// Keeps the blocked sites' section of the hosts file in line with the gate.
class SiteBlocker {
 public:
  virtual ~SiteBlocker() = default;
  // With `active` the section lists `sites`; without it the section is removed.
  virtual BlockerOutcome apply(bool active, const std::vector<std::string>& sites) = 0;

  // Whether the user can now grant the right to write the hosts file, which
  // the blocker needs and has not been given. Most blockers never can.
  virtual bool can_grant() const { return false; }
  // The question that asks for the right; its first job is the section for
  // `active` and `sites`. A failure to prepare it is the message.
  virtual Result<GrantQuestion> prepare_grant(bool active, const std::vector<std::string>& sites);
  // Takes the question's answer: success once the right was given, else
  // the message for the user.
  virtual Status finish_grant(const std::optional<std::string>& answer);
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
