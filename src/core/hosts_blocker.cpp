#include "hosts_blocker.h"

#include <algorithm>
#include <utility>

#include "hosts_request.h"
#include "hosts_update.h"
#include "settings.h"
#include "utf8.h"

namespace kinetta {
namespace {

constexpr std::string_view kDamagedMarkers = "Hosts markers are damaged. Inspect the TALLYLOCK section manually.";
constexpr std::string_view kMissingEnd = "Hosts marker is missing its end; no changes made.";
constexpr std::string_view kReadFailed = "Could not read hosts file: ";
constexpr std::string_view kChangedMeanwhile = "Hosts file changed; will retry shortly.";
constexpr std::string_view kCannotAdd = "Sites not blocked: grant admin. Hosts file unchanged; app blocking still works.";
constexpr std::string_view kCannotRemove =
    "Sites still blocked: grant admin to remove the hosts block. App blocking still works.";
constexpr std::string_view kNoSites = "No sites selected";
constexpr std::string_view kBlocking = "Hosts blocking active (exact hosts + www)";
constexpr std::string_view kUnblocked = "Sites unblocked";

// File times are only as fine as the file system keeps them (FAT: 2 s) and
// the kernel's coarse clock sets them (a few milliseconds on Linux), so two
// edits close together can leave the same stamp. A stamp vouches for a text
// only when its last change lies at least this far before the stamp was
// taken: any later edit then carries a later time.
constexpr std::int64_t kSettledNs = 2'000'000'000;

enum class Marker { None, Begin, End };

// Markers are recognised only when exact once the line's ending is gone; the
// ending may carry more than one carriage return.
Marker marker_of(std::string_view line) {
  const std::size_t end = line.find_last_not_of("\r\n");
  line = end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
  if (line == kHostsBeginMarker) return Marker::Begin;
  if (line == kHostsEndMarker) return Marker::End;
  return Marker::None;
}

// The names the section lists: every entry and, unless it already starts
// with "www.", its www form; sorted by bytes, each once.
std::vector<std::string> blocked_names(const std::vector<std::string>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size() * 2);
  for (const std::string& entry : entries) {
    names.push_back(entry);
    if (!entry.starts_with("www.")) names.push_back("www." + entry);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void append_section(std::string& out, const std::vector<std::string>& names) {
  out.append(kHostsBeginMarker).push_back('\n');
  for (const std::string& name : names) {
    out.append("0.0.0.0 ").append(name).push_back('\n');
    out.append("::1 ").append(name).push_back('\n');
  }
  out.append(kHostsEndMarker).push_back('\n');
}

BlockerOutcome success(bool blocking, const std::vector<std::string>& sites) {
  if (sites.empty()) return {true, std::string(kNoSites)};
  return {true, std::string(blocking ? kBlocking : kUnblocked)};
}

BlockerOutcome failure(std::string text) { return {false, std::move(text)}; }

}  // namespace

Result<std::string> rewrite_hosts(std::string_view text, const std::vector<std::string>& names) {
  std::string out;
  out.reserve(text.size() + 64 * names.size() + 64);
  bool inside = false;
  bool begin_seen = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t newline = text.find('\n', at);
    const std::size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    const std::string_view line = text.substr(at, next - at);
    at = next;
    switch (marker_of(line)) {
      case Marker::End:
        if (!inside) return fail(std::string(kDamagedMarkers));
        inside = false;
        break;
      case Marker::Begin:
        if (inside || begin_seen) return fail(std::string(kDamagedMarkers));
        inside = begin_seen = true;
        break;
      case Marker::None:
        if (!inside) out.append(line);
        break;
    }
  }
  if (inside) return fail(std::string(kMissingEnd));
  if (names.empty()) return out;

  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  if (!std::all_of(names.begin(), names.end(), [](const std::string& name) { return is_valid_hostname(name); })) {
    return fail(std::string(kInvalidHostname));
  }
  append_section(out, blocked_names(names));
  return out;
}

namespace {

// What the user reads of an update that ended with `outcome`; the success
// texts follow the list and the flag, not what was written.
BlockerOutcome describe(HostsUpdate::Outcome outcome, const std::string& detail, bool active,
                        const std::vector<std::string>& sites, const Path& backup_path) {
  using Outcome = HostsUpdate::Outcome;
  const bool removing = !active || sites.empty();
  switch (outcome) {
    case Outcome::Unchanged:
    case Outcome::Written:
      return success(active, sites);
    case Outcome::ReadFailed:
      return failure(std::string(kReadFailed) + detail);
    case Outcome::NoWriteAccess:
      // The system's reason is not what the user needs to know.
      return failure(std::string(removing ? kCannotRemove : kCannotAdd));
    case Outcome::ChangedMeanwhile:
      return failure(std::string(kChangedMeanwhile));
    case Outcome::WriteFailed:
      return failure("Hosts update failed: " + detail + ". Emergency recovery: " + display_path(backup_path));
    case Outcome::Refused:
    case Outcome::RereadFailed:
    case Outcome::BeforeWriteFailed:
      break;
  }
  return failure(detail);
}

// Whether the update got as far as opening the file for writing; the file is
// then read afresh next time, whatever happened.
bool reached_the_write(HostsUpdate::Outcome outcome) {
  using Outcome = HostsUpdate::Outcome;
  return outcome != Outcome::Unchanged && outcome != Outcome::Refused && outcome != Outcome::ReadFailed;
}

const std::vector<std::string>& names_for(bool active, const std::vector<std::string>& sites) {
  static const std::vector<std::string> kNothing;
  return active ? sites : kNothing;
}

}  // namespace

HostsBlocker::HostsBlocker(std::unique_ptr<HostsFileAccess> files, Path hosts_path, Path backup_path,
                           std::unique_ptr<HostsHelper> helper)
    : files_(std::move(files)),
      hosts_path_(std::move(hosts_path)),
      backup_path_(std::move(backup_path)),
      helper_(std::move(helper)) {}

// The hosts file's text, read again only when its stamp has changed since
// the last read or could not vouch for it. The stamp is taken before the
// read: an edit in between leaves a newer stamp, so the next call reads again.
Result<std::string> HostsBlocker::read_hosts() {
  const std::int64_t now = files_->now_ns();
  Result<FileStamp> stamp = files_->stamp(hosts_path_);
  if (stamp && last_read_ && last_read_->settled && last_read_->stamp == *stamp) return last_read_->text;

  last_read_.reset();
  Result<std::string> text = files_->read_file(hosts_path_);
  if (!text || !stamp) return text;
  const std::int64_t last_change = std::max(stamp->modifiedNs, stamp->changedNs);
  last_read_ = LastRead{*stamp, *text, now - last_change >= kSettledNs};
  return text;
}

BlockerOutcome HostsBlocker::apply(bool active, const std::vector<std::string>& sites) {
  const HostsUpdate update = update_hosts_section(*files_, hosts_path_, read_hosts(), names_for(active, sites),
                                                  [this](std::string_view original) { return write_backup_once(original); });
  if (reached_the_write(update.outcome)) last_read_.reset();
  if (update.outcome == HostsUpdate::Outcome::Written) needs_grant_ = false;
  if (update.outcome == HostsUpdate::Outcome::NoWriteAccess && helper_ != nullptr) {
    if (granted_) return write_through_helper(update.original, active, sites);
    needs_grant_ = true;
  }
  return describe(update.outcome, update.detail, active, sites, backup_path_);
}

// The helper redoes the update as root from its own reading of the file; the
// backup is the app's to keep, so it is written here first.
BlockerOutcome HostsBlocker::write_through_helper(std::string_view original, bool active,
                                                  const std::vector<std::string>& sites) {
  const std::vector<std::string>& names = names_for(active, sites);
  // The helper would refuse them too; no request carries a name it could misread.
  if (!std::all_of(names.begin(), names.end(), [](const std::string& name) { return is_valid_hostname(name); })) {
    return failure(std::string(kInvalidHostname));
  }
  if (Status backed_up = write_backup_once(original); !backed_up) return failure(backed_up.error());

  const std::optional<std::string> answer = helper_->run(format_hosts_request(names));
  const std::optional<HostsHelperReply> reply = answer ? parse_hosts_helper_reply(*answer) : std::nullopt;
  if (!reply) {
    // The right is gone (an administrator took it back, say): ask again.
    granted_ = false;
    return describe(HostsUpdate::Outcome::NoWriteAccess, {}, active, sites, backup_path_);
  }
  if (reply->request_refused) return failure(reply->detail);
  return describe(reply->outcome, reply->detail, active, sites, backup_path_);
}

Result<GrantQuestion> HostsBlocker::prepare_grant(bool active, const std::vector<std::string>& sites) {
  const std::vector<std::string>& names = names_for(active, sites);
  // The helper's first job may change the file: the backup must hold it as it is now.
  last_read_.reset();
  Result<std::string> text = files_->read_file(hosts_path_);
  if (text && is_valid_utf8(*text)) {
    Result<std::string> updated = rewrite_hosts(*text, names);
    if (updated && *updated != *text) {
      if (Status backed_up = write_backup_once(*text); !backed_up) return fail(backed_up.error());
    }
  }
  std::vector<std::string> valid;
  for (const std::string& name : names) {
    if (is_valid_hostname(name)) valid.push_back(name);
  }
  HostsHelper* helper = helper_.get();
  return GrantQuestion([helper, request = format_hosts_request(valid)] { return helper->run(request); });
}

Status HostsBlocker::finish_grant(const std::optional<std::string>& answer) {
  // Any answer of the helper's own means that it ran: the right was given.
  if (!answer || !parse_hosts_helper_reply(*answer)) return fail(std::string(kSiteGrantRefused));
  granted_ = true;
  return Status::success();
}

// The backup keeps the file as it was before the application first changed
// it. It is written once in the life of the configuration folder and never
// replaced, whatever it holds.
Status HostsBlocker::write_backup_once(std::string_view original) {
  if (files_->exists(backup_path_)) return Status::success();
  return files_->create_new_flushed(backup_path_, original);
}

}  // namespace kinetta
