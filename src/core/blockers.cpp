#include "blockers.h"

namespace kinetta {

// Only reached through a blocker that says it can grant, which these cannot.
Result<GrantQuestion> SiteBlocker::prepare_grant(bool, const std::vector<std::string>&) {
  return fail("Nothing to grant.");
}

Status SiteBlocker::finish_grant(const std::optional<std::string>&) { return fail("Nothing to grant."); }

}  // namespace kinetta
