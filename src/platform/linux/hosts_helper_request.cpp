/*
 * Turns the bytes of one descriptor into at most one hosts update: they are gathered, parsed as a
 * whole, and either refused with the parser's error or answered with the update's outcome.
 */
#include "hosts_helper_request.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/hosts_update.h"

namespace kinetta::platform {
namespace {

std::string read_input(int input, std::size_t limit) {
  std::string text;
  char buffer[65536];
  // Text of exactly the limit still gets another read, which is how longer input shows itself.
  while (text.size() <= limit) {
    const ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

HostsHelperReply serve_hosts_request(int input, HostsFileAccess& files, const Path& hosts_path) {
  auto request = parse_hosts_request(read_input(input, kMaxHostsRequestBytes));
  if (!request) return {true, {}, request.error()};
  const HostsUpdate update = update_hosts_section(files, hosts_path, request->names, nullptr);
  return {false, update.outcome, update.detail};
}

}  // namespace kinetta::platform
