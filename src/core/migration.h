// Taking over the configuration folder of the product's former identifier on
// the first start, so that settings, gate and statistics carry over.
#pragma once

#include <string_view>

#include "file_system.h"
#include "result.h"

namespace kinetta {

inline constexpr std::string_view kLegacyFolderName = "velmar.tovari.tallylock";
inline constexpr std::string_view kMigrationFolderPrefix = ".kinetta-migration-";

// If `config_dir` does not exist and the former folder beside it does, copies
// the former folder into a temporary sibling and renames that into place, so
// the new folder never appears half-filled. The former folder is untouched.
Status migrate_legacy_settings(FileSystem& fs, const Path& config_dir, unsigned long process_id);

// Copies the content of `source` into the existing folder `destination`.
// A link or junction anywhere inside is refused.
Status copy_tree(FileSystem& fs, const Path& source, const Path& destination);

}  // namespace kinetta
