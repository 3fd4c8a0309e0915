/*
 * Builds a factory that makes a new hosts-file blocker and process blocker on each call.
 */
#include "platform/system_blockers.h"

#include <utility>

#include "platform/platform.h"

namespace kinetta::platform {

BlockerFactory make_system_blockers(Path hosts_path) {
  // The lambda owns its copy of the path and never moves it out, so repeated calls work.
  return [hosts_path = std::move(hosts_path)](const Path& config_dir) {
    Blockers blockers;
    blockers.sites = std::make_unique<HostsBlocker>(make_hosts_file_access(), hosts_path,
                                                    config_dir / kHostsBackupName, make_hosts_helper());
    blockers.apps = std::make_unique<ProcessBlocker>(
        make_process_table(static_cast<ProcessId>(current_process_id())), make_process_ender());
    return blockers;
  };
}

}  // namespace kinetta::platform
