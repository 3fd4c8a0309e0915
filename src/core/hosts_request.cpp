/*
 * Turns a list of names into request text and back, and the result of an update into a one-line
 * reply and back. The parsing functions accept just the form that the formatting ones produce and
 * give up at the first deviation. Both directions of a reply read the same word table, so writer
 * and reader agree on the words. Nothing is kept between calls.
 */
#include "hosts_request.h"

#include <array>
#include <utility>

#include "settings.h"

namespace kinetta {
namespace {

constexpr std::string_view kMalformed = "The hosts request is not in the expected form.";
constexpr std::string_view kTooLarge = "The hosts request names more than 10000 sites.";

constexpr std::string_view kRefusedWord = "bad-request";

struct OutcomeWord {
  HostsUpdate::Outcome outcome;
  std::string_view word;
};

// Searched by outcome when writing and by word when parsing, so both must be unique. The array
// size must match the entries: a spare slot would hold Unchanged with an empty word, and a reply
// with nothing before its tab would then parse as Unchanged.
constexpr std::array<OutcomeWord, 9> kOutcomeWords{{
    {HostsUpdate::Outcome::Unchanged, "unchanged"},
    {HostsUpdate::Outcome::Written, "written"},
    {HostsUpdate::Outcome::ReadFailed, "read-failed"},
    {HostsUpdate::Outcome::Refused, "refused"},
    {HostsUpdate::Outcome::NoWriteAccess, "no-write-access"},
    {HostsUpdate::Outcome::RereadFailed, "reread-failed"},
    {HostsUpdate::Outcome::ChangedMeanwhile, "changed"},
    {HostsUpdate::Outcome::BeforeWriteFailed, "before-write-failed"},
    {HostsUpdate::Outcome::WriteFailed, "write-failed"},
}};

std::string_view word_of(HostsUpdate::Outcome outcome) {
  for (const OutcomeWord& entry : kOutcomeWords) {
    if (entry.outcome == outcome) return entry.word;
  }
  // This word is not in the table, so the parser rejects such a reply instead of taking it for
  // some outcome.
  return "unknown";
}

// A detail is one line: line breaks and tabs in a system text become spaces.
std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return out;
}

}  // namespace

std::string format_hosts_request(const std::vector<std::string>& names) {
  std::string out(kHostsRequestHeader);
  out.push_back('\n');
  for (const std::string& name : names) out.append(name).push_back('\n');
  return out;
}

Result<HostsRequest> parse_hosts_request(std::string_view text) {
  // The limit is 23 header bytes, a line feed and 10000 * 254, or 2540024 bytes; a longer text is
  // refused before it is scanned.
  if (text.size() > kMaxHostsRequestBytes) return fail(std::string(kTooLarge));
  const std::size_t header_end = text.find('\n');
  if (header_end == std::string_view::npos || text.substr(0, header_end) != kHostsRequestHeader) {
    return fail(std::string(kMalformed));
  }
  HostsRequest request;
  std::string_view rest = text.substr(header_end + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Every line ends with its line feed: a cut-off request is not acted on.
    if (end == std::string_view::npos) return fail(std::string(kMalformed));
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    // Tested before adding, so the 10000th name passes and the 10001st is refused. Short names can
    // reach this count well below the byte limit.
    if (request.names.size() == kMaxHostsRequestNames) return fail(std::string(kTooLarge));
    if (!is_valid_hostname(name)) return fail(std::string(kInvalidHostname));
    request.names.emplace_back(name);
  }
  return request;
}

std::string format_hosts_helper_reply(const HostsHelperReply& reply) {
  std::string out(reply.request_refused ? kRefusedWord : word_of(reply.outcome));
  out.push_back('\t');
  out.append(one_line(reply.detail)).push_back('\n');
  return out;
}

std::optional<HostsHelperReply> parse_hosts_helper_reply(std::string_view text) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  const std::size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, tab);
  HostsHelperReply reply;
  reply.detail = std::string(text.substr(tab + 1));
  if (word == kRefusedWord) {
    // The outcome keeps its default, Unchanged, so a caller must look at request_refused first.
    reply.request_refused = true;
    return reply;
  }
  for (const OutcomeWord& entry : kOutcomeWords) {
    if (entry.word != word) continue;
    reply.outcome = entry.outcome;
    return reply;
  }
  return std::nullopt;
}

}  // namespace kinetta
