// Hosts-file access that only the Linux side needs.
#pragma once

#include <memory>

#include "core/hosts_blocker.h"

namespace kinetta::platform {

// Like make_hosts_file_access(), but the hosts file itself must not be a
// symbolic link: opening one fails. For the privileged helper, which must
// never be led to write a file other than the hosts file.
std::unique_ptr<HostsFileAccess> make_hosts_file_access_without_links();

}  // namespace kinetta::platform
