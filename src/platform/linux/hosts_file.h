// Hosts-file access that only the Linux side needs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/hosts_blocker.h"

namespace kinetta::platform {

// Like make_hosts_file_access(), but the hosts file itself must not be a
// symbolic link: opening one fails. For the privileged helper, which must
// never be led to write a file other than the hosts file.
std::unique_ptr<HostsFileAccess> make_hosts_file_access_without_links();

// A hosts helper that runs `command` (program path first, no search of PATH)
// with the request on its standard input and takes its standard output as
// the answer. The installed one is pkexec with kinetta-hosts-helper.
std::unique_ptr<HostsHelper> make_command_hosts_helper(std::vector<std::string> command);

}  // namespace kinetta::platform
