// kinetta-hosts-helper: the one program of Kinetta that runs with the rights
// to write /etc/hosts, started by pkexec when the app cannot write the file
// itself. It does exactly one thing: replaces Kinetta's section of /etc/hosts
// with the names read from its standard input, or takes the section out. It
// takes nothing from its arguments or its environment, opens no file but
// /etc/hosts (never through a symbolic link) and starts no program.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "core/hosts_request.h"
#include "core/hosts_update.h"
#include "platform/linux/hosts_file.h"
#include "platform/linux/hosts_helper_request.h"
#include "platform/system_blockers.h"

namespace {

using kinetta::HostsHelperReply;
using kinetta::HostsUpdate;

int answer(const HostsHelperReply& reply) {
  const std::string line = kinetta::format_hosts_helper_reply(reply);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  if (reply.request_refused) return 2;
  const bool done_well = reply.outcome == HostsUpdate::Outcome::Unchanged ||
                         reply.outcome == HostsUpdate::Outcome::Written;
  return done_well ? 0 : 1;
}

}  // namespace

int main(int argc, char**) {
  // A reader that went away must not end the helper half-way through a write.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc != 1) return answer({true, {}, "The hosts helper takes no arguments."});

  auto files = kinetta::platform::make_hosts_file_access_without_links();
  return answer(kinetta::platform::serve_hosts_request(STDIN_FILENO, *files, kinetta::platform::system_hosts_path()));
}
