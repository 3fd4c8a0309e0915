// The application blocker: while the gate is locked, every running process
// whose program is on the block list is ended, pass after pass. It does not
// stop programs from starting; a blocked program started again lives until
// the next pass.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blockers.h"
#include "result.h"

namespace kinetta {

// Wide enough for the process ids of every supported system.
using ProcessId = std::uint32_t;

struct ProcessInfo {
  std::optional<ProcessId> parent;  // absent when the system reports none
  // The executable's file name, for example game.exe. Valid UTF-8: the
  // system's text with ill-formed parts replaced by U+FFFD.
  std::string name;
  // The full path of the program file when the system reveals it; UTF-8 as
  // the name, with the platform's separators.
  std::optional<std::string> executable_path;
};

// The running processes keyed by id.
using ProcessList = std::map<ProcessId, ProcessInfo>;

// The system's process list.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Brings `list` up to date in place: every running process with its
  // parent, name and path; processes that have ended are dropped. When the
  // system cannot be asked, the list becomes empty.
  virtual void refresh(ProcessList& list) = 0;
  virtual ProcessId own_process_id() const = 0;
};

// Ends one process at once, without asking it; its children are left alone.
class ProcessEnder {
 public:
  virtual ~ProcessEnder() = default;
  virtual Status end_process(ProcessId id) = 0;
};

// The comparable form of a program name: ASCII letters lower-cased, then one
// trailing ".exe" or ".app" removed. Nothing is trimmed.
std::string normalize_app_name(std::string_view name);

// Whether a process is the program a block-list entry names: by its name,
// by a component of its path that ends in ".app" (an application bundle),
// or by its path's file name. Whole names only.
bool app_matches(std::string_view name, const std::optional<std::string>& executable_path, std::string_view entry);

class ProcessBlocker final : public AppBlocker {
 public:
  ProcessBlocker(std::unique_ptr<ProcessTable> table, std::unique_ptr<ProcessEnder> ender);

  // One pass: refreshes the process list and ends each matching process
  // once, never this application, its ancestors or its descendants.
  // Returns the status text.
  std::string enforce(const std::vector<std::string>& entries) override;

 private:
  std::unique_ptr<ProcessTable> table_;
  std::unique_ptr<ProcessEnder> ender_;
  ProcessList processes_;  // lives between passes, refreshed in place
};

}  // namespace kinetta
