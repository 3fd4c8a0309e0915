// The distraction blockers the app runs with.
#pragma once

#include "core/blockers.h"

namespace kinetta::desktop {

inline constexpr const char* kHostsPath = "/etc/hosts";

BlockerFactory make_app_blockers();

}  // namespace kinetta::desktop
