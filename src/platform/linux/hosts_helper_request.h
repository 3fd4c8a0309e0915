// The privileged hosts helper's work apart from the process around it: read
// one request from the app, and only when it is sound in every byte let the
// hosts update see its names. Kept out of the helper's main so that tests
// and fuzzing drive exactly the code that runs as root.
#pragma once

#include "core/file_system.h"
#include "core/hosts_blocker.h"
#include "core/hosts_request.h"

namespace kinetta::platform {

// Reads the request from `input` (the helper's standard input) up to its
// end, or to one byte past the longest request that can be valid, so that an
// oversized request is refused without reading it all. A refused request
// never reaches `files`: the hosts file is not even read.
HostsHelperReply serve_hosts_request(int input, HostsFileAccess& files, const Path& hosts_path);

}  // namespace kinetta::platform
