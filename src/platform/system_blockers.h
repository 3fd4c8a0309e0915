// The blockers on the real system: the hosts file and the process list.
// Each platform folder implements the pieces; the factory joins them.
#pragma once

#include <memory>

#include "core/app_blocker.h"
#include "core/blockers.h"
#include "core/hosts_blocker.h"

namespace kinetta::platform {

// Where this system keeps its hosts file.
Path system_hosts_path();

std::unique_ptr<HostsFileAccess> make_hosts_file_access();

// The running processes; `own_id` is the process the blocker must never end
// together with its ancestors (normally this process).
std::unique_ptr<ProcessTable> make_process_table(ProcessId own_id);

// Ends a process the forced way.
std::unique_ptr<ProcessEnder> make_process_ender();

// The privileged helper that writes the hosts file for a user who may not,
// where one is installed; none otherwise.
std::unique_ptr<HostsHelper> make_hosts_helper();

// Blockers for `hosts_path`, with the hosts backup in the configuration
// folder the factory is called with and the system's hosts helper, if any.
BlockerFactory make_system_blockers(Path hosts_path);

}  // namespace kinetta::platform
