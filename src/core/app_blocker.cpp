#include "app_blocker.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "settings.h"

namespace kinetta {
namespace {

constexpr std::string_view kNoApps = "No apps selected";
constexpr std::string_view kWatching = "Watching selected apps every 2 seconds";

// The application's own program name and that of its former version: never
// ended, even when a copy runs that is not this process.
constexpr std::string_view kOwnNames[] = {"kinetta", "tallylock"};

bool is_separator(char c) {
  // Windows accepts both slashes; elsewhere a backslash is an ordinary
  // character of a file name.
  return c == '/' || (std::filesystem::path::preferred_separator == '\\' && c == '\\');
}

// Calls `visit` with each component of `path`, folders first, the file name
// last; stops early when `visit` says so.
template <typename Visit>
bool any_component(std::string_view path, Visit visit) {
  std::size_t start = 0;
  for (std::size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && !is_separator(path[at])) continue;
    if (at > start && visit(path.substr(start, at - start))) return true;
    start = at + 1;
  }
  return false;
}

std::string_view file_name_of(std::string_view path) {
  std::size_t at = path.size();
  while (at > 0 && !is_separator(path[at - 1])) --at;
  return path.substr(at);
}

// Whether `own` is among the ancestors of `id`. The walk is bounded by the
// list's size, so a loop in the parent chain ends it.
bool descends_from(const ProcessList& processes, ProcessId id, ProcessId own) {
  ProcessId current = id;
  for (std::size_t steps = 0; steps < processes.size(); ++steps) {
    const auto found = processes.find(current);
    if (found == processes.end() || !found->second.parent) return false;
    current = *found->second.parent;
    if (current == own) return true;
    if (current == id) return false;
  }
  return false;
}

// This process, every ancestor still in the list, and every process whose
// parent chain leads to this one: the web view's own processes (the page's
// renderer, WebKitWebProcess or msedgewebview2) are children of the app, and
// ending them would crash-loop the page every pass. A loop in a parent chain
// ends its walk.
std::vector<ProcessId> protected_ids(const ProcessList& processes, ProcessId own) {
  std::vector<ProcessId> ids{own};
  ProcessId current = own;
  while (true) {
    const auto found = processes.find(current);
    if (found == processes.end() || !found->second.parent) break;
    const ProcessId parent = *found->second.parent;
    if (std::find(ids.begin(), ids.end(), parent) != ids.end()) break;
    ids.push_back(parent);
    current = parent;
  }
  for (const auto& item : processes) {
    if (descends_from(processes, item.first, own)) ids.push_back(item.first);
  }
  return ids;
}

bool is_own_program(std::string_view name) {
  const std::string normalized = normalize_app_name(name);
  return std::find(std::begin(kOwnNames), std::end(kOwnNames), normalized) != std::end(kOwnNames);
}

std::string pass_text(unsigned stopped, unsigned failed) {
  if (failed > 0) return "Could not stop " + std::to_string(failed) + " process(es); check permissions";
  if (stopped == 0) return std::string(kWatching);
  return "Stopped " + std::to_string(stopped) + " blocked process(es)";
}

}  // namespace

std::string normalize_app_name(std::string_view name) {
  std::string result = ascii_lower(name);
  if (result.size() > 3 && (result.ends_with(".exe") || result.ends_with(".app"))) result.resize(result.size() - 4);
  return result;
}

bool app_matches(std::string_view name, const std::optional<std::string>& executable_path, std::string_view entry) {
  const std::string target = normalize_app_name(entry);
  if (normalize_app_name(name) == target) return true;
  if (!executable_path) return false;
  const bool in_bundle = any_component(*executable_path, [&](std::string_view component) {
    const std::string lower = ascii_lower(component);
    return lower.ends_with(".app") && normalize_app_name(lower) == target;
  });
  if (in_bundle) return true;
  return normalize_app_name(file_name_of(*executable_path)) == target;
}

ProcessBlocker::ProcessBlocker(std::unique_ptr<ProcessTable> table, std::unique_ptr<ProcessEnder> ender)
    : table_(std::move(table)), ender_(std::move(ender)) {}

std::string ProcessBlocker::enforce(const std::vector<std::string>& entries) {
  // Without entries there is nothing to look for, so the system is not asked.
  if (entries.empty()) return std::string(kNoApps);
  table_->refresh(processes_);
  const std::vector<ProcessId> spared = protected_ids(processes_, table_->own_process_id());

  unsigned stopped = 0;
  unsigned failed = 0;
  for (const auto& item : processes_) {
    const ProcessId id = item.first;
    const ProcessInfo& process = item.second;
    if (std::find(spared.begin(), spared.end(), id) != spared.end()) continue;
    if (is_own_program(process.name)) continue;
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
      return app_matches(process.name, process.executable_path, entry);
    });
    // One attempt per process and pass; a failure is tried again next pass.
    if (!listed) continue;
    if (ender_->end_process(id)) {
      ++stopped;
    } else {
      ++failed;
    }
  }
  return pass_text(stopped, failed);
}

}  // namespace kinetta
