#include "hosts_blocker.h"

#include <algorithm>
#include <utility>

#include "settings.h"
#include "utf8.h"

namespace kinetta {
namespace {

constexpr std::string_view kDamagedMarkers = "Hosts markers are damaged. Inspect the TALLYLOCK section manually.";
constexpr std::string_view kMissingEnd = "Hosts marker is missing its end; no changes made.";
constexpr std::string_view kInvalidHostname = "Invalid hostname; hosts not modified.";
constexpr std::string_view kReadFailed = "Could not read hosts file: ";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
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

HostsBlocker::HostsBlocker(std::unique_ptr<HostsFileAccess> files, Path hosts_path, Path backup_path)
    : files_(std::move(files)), hosts_path_(std::move(hosts_path)), backup_path_(std::move(backup_path)) {}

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
  Result<std::string> original = read_hosts();
  if (!original) return failure(std::string(kReadFailed) + original.error());
  if (!is_valid_utf8(*original)) return failure(std::string(kReadFailed).append(kNotUtf8));

  static const std::vector<std::string> kNothing;
  const std::vector<std::string>& names = active ? sites : kNothing;
  Result<std::string> updated = rewrite_hosts(*original, names);
  if (!updated) return failure(updated.error());
  // A steady state ends here: nothing is opened for writing, the backup is
  // not looked at.
  if (*updated == *original) return success(active, sites);

  // The right to write shows itself only here; the system's reason is not
  // what the user needs to know.
  // Whatever happens from here, the file is read afresh next time.
  last_read_.reset();
  Result<std::unique_ptr<OpenHostsFile>> file = files_->open_existing(hosts_path_);
  if (!file) return failure(std::string(names.empty() ? kCannotRemove : kCannotAdd));

  // Another program may have edited the file since the first read; writing
  // now would undo that edit.
  Result<std::string> current = (*file)->read_all();
  if (!current) return failure(current.error());
  if (*current != *original) return failure(std::string(kChangedMeanwhile));

  if (Status backed_up = write_backup_once(*original); !backed_up) return failure(backed_up.error());

  if (Status written = (*file)->overwrite(*updated); !written) {
    return failure("Hosts update failed: " + written.error() + ". Emergency recovery: " + display_path(backup_path_));
  }
  return success(active, sites);
}

// The backup keeps the file as it was before the application first changed
// it. It is written once in the life of the configuration folder and never
// replaced, whatever it holds.
Status HostsBlocker::write_backup_once(std::string_view original) {
  if (files_->exists(backup_path_)) return Status::success();
  return files_->create_new_flushed(backup_path_, original);
}

}  // namespace kinetta
