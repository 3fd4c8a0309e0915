// The distraction blockers the app runs with.
#pragma once

#include "core/blockers.h"

namespace kinetta::desktop {

inline constexpr const char* kHostsPath = "/etc/hosts";

// The hosts-file site blocker on kHostsPath and the process blocker.
BlockerFactory make_app_blockers();

}  // namespace kinetta::desktop
