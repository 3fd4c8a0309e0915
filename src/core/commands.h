// The page's named commands: argument checking and dispatch to the service.
// The shell's bridge hands every call here with the command's name and its
// JSON arguments and sends back the reply.
#pragma once

#include <string_view>

#include "json.h"
#include "service.h"

namespace kinetta {

struct CommandReply {
  bool ok = false;
  Json value;                 // the result on success, the message string on failure
  bool showNudge = false;     // record_posture granted a nudge: notify after replying
};

// Missing required arguments and arguments of the wrong JSON type are refused
// before the command runs, with a message naming the command and the key.
// Keys that no argument takes are ignored.
CommandReply run_command(Service& service, std::string_view command, const Json& args);

// Commands that run on a worker thread rather than the event thread.
bool runs_on_worker_thread(std::string_view command);

}  // namespace kinetta
