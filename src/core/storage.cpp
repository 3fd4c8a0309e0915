/*
 * Turns settings, gate and posture records into JSON files and back. Reading runs text through the
 * strict parser and then a typed converter; writing serialises a record and swaps it in whole.
 * Each step runs only if the one before succeeded, and its error goes back to the caller.
 */
#include "storage.h"

namespace kinetta {

// Only the last extension is replaced, so a.json and a.txt in one folder would share a.json.tmp.
Path temporary_path_for(const Path& target) {
  Path temporary = target;
  temporary.replace_extension("json.tmp");
  return temporary;
}

Status write_json_atomic(FileSystem& fs, const Path& target, const Json& record) {
  const Path parent = target.parent_path();
  // A bare name such as "settings.json" has an empty parent and is refused before the disk is
  // touched.
  if (parent.empty()) return fail("Config file needs a parent directory");
  if (Status created = fs.create_directories(parent); !created) return created;
  const Path temporary = temporary_path_for(target);
  const std::string bytes = write_json(record, 2);
  // On failure the target is untouched and the temporary file stays as it
  // is; the next write of the same target truncates and reuses it.
  if (Status written = fs.write_file_flushed(temporary, bytes); !written) return written;
  return fs.replace_file(temporary, target);
}

Status write_settings_file(FileSystem& fs, const Path& path, const Settings& settings) {
  if (Status valid = validate_settings(settings); !valid) return valid;
  // The flag is set on a copy; the caller's settings keep their own value.
  Settings written = settings;
  written.defaultsApplied = true;
  return write_json_atomic(fs, path, settings_to_json(written));
}

Result<Settings> parse_settings_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::move(parsed).take_error();
  return settings_from_json(JsonNode::of(parsed.value()));
}

Result<Gate> parse_gate_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::move(parsed).take_error();
  return gate_from_json(JsonNode::of(parsed.value()));
}

Result<PostureStats> parse_posture_stats_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return std::move(parsed).take_error();
  return posture_stats_from_json(JsonNode::of(parsed.value()));
}

Result<Settings> load_settings(FileSystem& fs, const Path& path) {
  FileRead file = fs.read_file(path);
  // Only a missing file yields defaults; an unreadable or malformed one is an error, and nothing
  // is written here.
  if (file.outcome == FileRead::Outcome::Missing) return normalize_settings(default_settings());
  // After a failed read, bytes holds the reason instead of file content.
  if (file.outcome == FileRead::Outcome::Failed) return fail("Could not load settings: " + file.bytes);
  auto settings = parse_settings_text(file.bytes);
  if (!settings) {
    return fail("Settings JSON could not be read: " + settings.error() + ". Fix " + display_path(path) +
                " or rename it to recover defaults.");
  }
  return prepare_loaded_settings(std::move(settings).value());
}

FileRead read_state_file(FileSystem& fs, const Path& path) { return fs.read_file(path); }

}  // namespace kinetta
