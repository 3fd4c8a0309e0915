/*
 * Joins the platform's blocker factory to the hosts path the platform reports.
 */
#include "blockers.h"

#include "platform/system_blockers.h"

namespace kinetta::desktop {

BlockerFactory make_app_blockers() { return platform::make_system_blockers(platform::system_hosts_path()); }

}  // namespace kinetta::desktop
