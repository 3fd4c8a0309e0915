/*
 * Decides whether a takeover is due, fills a folder named after the process id, and has it renamed
 * into place, with all disk access going through `fs`. The first failed step ends the work and its
 * error is returned. Once the temporary folder exists, success and failure both pass through the
 * same clean-up.
 */
#include "migration.h"

#include <string>

namespace kinetta {

Status copy_tree(FileSystem& fs, const Path& source, const Path& destination) {
  auto entries = fs.list_directory(source);
  if (!entries) return std::move(entries).take_error();
  for (const DirectoryEntry& entry : entries.value()) {
    const Path from = source / path_from_utf8(entry.name);
    const Path to = destination / path_from_utf8(entry.name);
    switch (entry.kind) {
      case PathKind::Link:
        return fail("Legacy settings contain a link or special file");
      case PathKind::Directory:
        // The folder must exist before the recursive call, which only fills it. A failure leaves
        // whatever was copied so far to the caller.
        if (Status created = fs.create_directory(to); !created) return created;
        if (Status copied = copy_tree(fs, from, to); !copied) return copied;
        break;
      case PathKind::Missing:
      case PathKind::Other:
        if (Status copied = fs.copy_file(from, to); !copied) return copied;
        break;
    }
  }
  return Status::success();
}

namespace {

// Steps after the temporary folder exists; the caller removes it afterwards
// unless it was renamed into place.
Status fill_and_move(FileSystem& fs, const Path& legacy, const Path& temporary, const Path& config_dir) {
  if (Status copied = copy_tree(fs, legacy, temporary); !copied) return copied;
  // The copy takes time, so the caller's earlier check may no longer hold.
  auto appeared = fs.exists(config_dir);
  if (!appeared) return std::move(appeared).take_error();
  // Someone else created the folder meanwhile: keep theirs.
  if (appeared.value()) return Status::success();
  return fs.rename(temporary, config_dir);
}

}  // namespace

Status migrate_legacy_settings(FileSystem& fs, const Path& config_dir, unsigned long process_id) {
  const Path parent = config_dir.parent_path();
  if (parent.empty()) return fail("App config has no parent");

  auto config_exists = fs.exists(config_dir);
  if (!config_exists) return std::move(config_exists).take_error();
  // An existing folder wins even when the former one is also there, so later starts stop here.
  if (config_exists.value()) return Status::success();

  const Path legacy = parent / kLegacyFolderName;
  auto legacy_exists = fs.exists(legacy);
  if (!legacy_exists) return std::move(legacy_exists).take_error();
  if (!legacy_exists.value()) return Status::success();

  auto legacy_kind = fs.kind_of(legacy);
  if (!legacy_kind) return std::move(legacy_kind).take_error();
  if (legacy_kind.value() != PathKind::Directory) return fail("Legacy settings must be a directory");

  const Path temporary = parent / (std::string(kMigrationFolderPrefix) + std::to_string(process_id));
  // A failure here returns before the clean-up, so nothing is removed.
  if (Status created = fs.create_directory(temporary); !created) return created;

  Status outcome = fill_and_move(fs, legacy, temporary, config_dir);
  auto still_there = fs.exists(temporary);
  // After a successful rename the temporary folder is gone. If the check itself fails, removal is
  // tried anyway, and its result does not change `outcome`.
  if (!still_there || still_there.value()) fs.remove_all(temporary);
  return outcome;
}

}  // namespace kinetta
