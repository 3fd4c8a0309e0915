// Blockers that record how they were called and answer with set texts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/blockers.h"

namespace kinetta::testing {

struct BlockerLog {
  std::mutex mutex;
  struct SiteCall {
    bool active;
    std::vector<std::string> sites;
  };
  std::vector<SiteCall> siteCalls;
  std::vector<std::vector<std::string>> appCalls;
  BlockerOutcome siteAnswer{true, "Hosts blocking active (exact hosts + www)"};
  std::string appAnswer = "Watching selected apps every 2 seconds";

  std::size_t site_calls() {
    std::lock_guard lock(mutex);
    return siteCalls.size();
  }
  std::size_t app_calls() {
    std::lock_guard lock(mutex);
    return appCalls.size();
  }
};

// A factory whose blockers report into `log` (which must outlive them).
BlockerFactory recording_blockers(std::shared_ptr<BlockerLog> log);

}  // namespace kinetta::testing
