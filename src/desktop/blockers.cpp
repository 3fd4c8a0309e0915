#include "blockers.h"

namespace kinetta::desktop {
namespace {

// Stand-ins that block nothing and report what an empty list reports.
class InactiveSiteBlocker final : public SiteBlocker {
 public:
  BlockerOutcome apply(bool, const std::vector<std::string>&) override { return {true, "No sites selected"}; }
};

class InactiveAppBlocker final : public AppBlocker {
 public:
  std::string enforce(const std::vector<std::string>&) override { return "No apps selected"; }
};

}  // namespace

BlockerFactory make_app_blockers() {
  return [](const Path&) {
    return Blockers{std::make_unique<InactiveSiteBlocker>(), std::make_unique<InactiveAppBlocker>()};
  };
}

}  // namespace kinetta::desktop
