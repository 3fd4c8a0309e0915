// The configuration folder's files: how they are read at start-up and the one
// way every file is written (a complete copy beside the old one, flushed,
// then moved over it with one rename).
#pragma once

#include <string_view>

#include "file_system.h"
#include "gate.h"
#include "json.h"
#include "posture_stats.h"
#include "result.h"
#include "settings.h"

namespace kinetta {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kGateFile = "gate-state.json";
inline constexpr std::string_view kPostureStatsFile = "posture-stats.json";

// The sibling a file is written through: settings.json -> settings.json.tmp.
Path temporary_path_for(const Path& target);

Status write_json_atomic(FileSystem& fs, const Path& target, const Json& record);

// Validates before touching the disk; the written copy has defaultsApplied true.
Status write_settings_file(FileSystem& fs, const Path& path, const Settings& settings);

// The settings the service starts with: defaults on first run, otherwise the
// file read, checked and cleaned up.
Result<Settings> load_settings(FileSystem& fs, const Path& path);

FileRead read_state_file(FileSystem& fs, const Path& path);

// The file readers; failures carry the parser's message (line and column).
Result<Settings> parse_settings_text(std::string_view text);
Result<Gate> parse_gate_text(std::string_view text);
Result<PostureStats> parse_posture_stats_text(std::string_view text);

}  // namespace kinetta
