// What the app and the privileged hosts helper say to each other. The app
// writes a request to the helper's standard input: a header line and then one
// name per line (no names: take the section out). The helper answers on its
// standard output with one line: an outcome word, a tab and a detail. Both
// sides are strict, because the helper runs with the rights to write
// /etc/hosts and trusts nothing it is given.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts_update.h"
#include "result.h"

namespace kinetta {

inline constexpr std::string_view kHostsRequestHeader = "kinetta-hosts-request 1";
// More names than anyone blocks by hand; the cap keeps a request's size bounded.
inline constexpr std::size_t kMaxHostsRequestNames = 10000;
// The longest request that can be valid: the header and the most names at
// their longest (253 bytes), each with its line feed.
inline constexpr std::size_t kMaxHostsRequestBytes = kHostsRequestHeader.size() + 1 + kMaxHostsRequestNames * 254;

struct HostsRequest {
  std::vector<std::string> names;
};

// The request text for `names`; each must pass is_valid_hostname.
std::string format_hosts_request(const std::vector<std::string>& names);

// Reads a request. Refuses anything but the exact form: the header line,
// names that pass is_valid_hostname, each line ended by one line feed, at most
// kMaxHostsRequestNames names.
Result<HostsRequest> parse_hosts_request(std::string_view text);

// The helper's answer: how the update ended, or that the request was refused.
struct HostsHelperReply {
  bool request_refused = false;  // detail: why; the file was not looked at
  HostsUpdate::Outcome outcome = HostsUpdate::Outcome::Unchanged;
  std::string detail;
};

std::string format_hosts_helper_reply(const HostsHelperReply& reply);

// Nothing when the text is not one well-formed reply line.
std::optional<HostsHelperReply> parse_hosts_helper_reply(std::string_view text);

}  // namespace kinetta
