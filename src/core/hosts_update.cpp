/*
 * Runs one update as a chain of steps, each failure ending it with its own outcome. The new text
 * is computed from the first read; only when it differs is the file opened, read again, compared
 * and overwritten, all through one handle. Exits after the UTF-8 check also return the first text,
 * which the blocker needs for its backup when the helper has to do the writing.
 */
#include "hosts_update.h"

#include <utility>

#include "utf8.h"

namespace kinetta {
namespace {

HostsUpdate ended(HostsUpdate::Outcome outcome, std::string detail, std::string original = {}) {
  return HostsUpdate{outcome, std::move(detail), std::move(original)};
}

}  // namespace

HostsUpdate update_hosts_section(HostsFileAccess& files, const Path& path, const std::vector<std::string>& names,
                                 const BeforeHostsWrite& before_write) {
  return update_hosts_section(files, path, files.read_file(path), names, before_write);
}

HostsUpdate update_hosts_section(HostsFileAccess& files, const Path& path, Result<std::string> original,
                                 const std::vector<std::string>& names, const BeforeHostsWrite& before_write) {
  using Outcome = HostsUpdate::Outcome;
  if (!original) return ended(Outcome::ReadFailed, original.error());
  if (!is_valid_utf8(*original)) return ended(Outcome::ReadFailed, std::string(kHostsNotUtf8));

  // An empty list yields the text without a section, so removing the block takes the same path as
  // setting it.
  Result<std::string> updated = rewrite_hosts(*original, names);
  if (!updated) return ended(Outcome::Refused, updated.error(), std::move(*original));
  // A steady state ends here: nothing is opened for writing.
  if (*updated == *original) return ended(Outcome::Unchanged, {}, std::move(*original));

  // The right to write shows itself only here.
  Result<std::unique_ptr<OpenHostsFile>> file = files.open_existing(path);
  if (!file) return ended(Outcome::NoWriteAccess, file.error(), std::move(*original));

  // Another program may have edited the file since the first read; writing
  // now would undo that edit.
  Result<std::string> current = (*file)->read_all();
  if (!current) return ended(Outcome::RereadFailed, current.error(), std::move(*original));
  if (*current != *original) return ended(Outcome::ChangedMeanwhile, {}, std::move(*original));

  // Runs after the comparison, so the text handed over is what the second read found too, and
  // before the overwrite, so a failure here leaves the file unwritten. An empty function skips the
  // step.
  if (before_write) {
    if (Status ready = before_write(*original); !ready) {
      return ended(Outcome::BeforeWriteFailed, ready.error(), std::move(*original));
    }
  }
  if (Status written = (*file)->overwrite(*updated); !written) {
    return ended(Outcome::WriteFailed, written.error(), std::move(*original));
  }
  return ended(Outcome::Written, {}, std::move(*original));
}

}  // namespace kinetta
