// The distraction blockers the app runs with.
#pragma once

#include "core/blockers.h"

namespace kinetta::desktop {

// The hosts-file site blocker on the system's hosts file and the process blocker.
BlockerFactory make_app_blockers();

}  // namespace kinetta::desktop
