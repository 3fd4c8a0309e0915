// The process list from /proc and the forced end of a process.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "platform/platform.h"
#include "platform/system_blockers.h"

namespace kinetta::platform {
namespace {

// The kernel marks the link of an executable that was replaced or removed
// while running; the program is still the one at that path.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::optional<ProcessId> parse_id(std::string_view text) {
  ProcessId id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

// Reads a /proc file into `out` until `complete` holds for what came, up to
// `limit` bytes or the end of the file; false when the process is gone or the
// file cannot be read. Stopping early spares the read that only finds the
// end: hundreds of them every pass.
template <typename Complete>
bool read_proc_file(const std::string& path, std::string& out, std::size_t limit, Complete complete) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buffer[4096];
  bool ok = true;
  while (out.size() < limit) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - out.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    if (complete(std::string_view(out))) break;
  }
  ::close(fd);
  return ok;
}

bool read_link(const std::string& path, std::string& out) {
  out.resize(256);
  while (true) {
    const ssize_t got = ::readlink(path.c_str(), out.data(), out.size());
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < out.size()) {
      out.resize(static_cast<std::size_t>(got));
      return true;
    }
    out.resize(out.size() * 2);  // may have been cut; try a larger buffer
  }
}

std::string_view file_name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void assign_utf8(std::string& out, std::string_view raw) {
  if (is_valid_utf8(raw)) {
    out.assign(raw);
  } else {
    out = to_valid_utf8(raw);
  }
}

// The kernel's PF_KTHREAD in the flags of /proc/PID/stat.
constexpr unsigned long kKernelThreadFlag = 0x00200000;

// The fields of /proc/PID/stat that the blocker needs.
struct StatLine {
  std::string_view comm;
  char state = '?';
  ProcessId parent = 0;
  bool kernel_thread = false;
};

// The next space-separated field of `rest`, which loses it and its space.
std::string_view next_field(std::string_view& rest) {
  const std::size_t space = rest.find(' ');
  const std::string_view field = rest.substr(0, space);
  rest.remove_prefix(space == std::string_view::npos ? rest.size() : space + 1);
  return field;
}

// The name a program was started under, as the system's process list
// shows it. The kernel keeps the first 15 bytes of the file name given to
// exec, which is not the executable's own name when the program was started
// through a link (a command linked to a versioned file, say): then that is
// the process's name, and the executable's own name stays in its path.
// Otherwise the executable's name is taken whole, uncut.
std::string_view started_name(std::string_view comm, std::string_view file) {
  constexpr std::size_t kCommBytes = 15;
  const bool cut_or_same = comm == file || (comm.size() == kCommBytes && file.starts_with(comm));
  return cut_or_same || comm.empty() ? file : comm;
}

// "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses, so
// the last ')' ends it.
std::optional<StatLine> parse_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatLine line;
  line.comm = text.substr(open + 1, close - open - 1);
  std::string_view rest = text.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  line.state = rest[1];
  rest.remove_prefix(3);
  const std::optional<ProcessId> parent = parse_id(next_field(rest));
  if (!parent) return std::nullopt;
  line.parent = *parent;
  // PPID is followed by PGRP SESSION TTY_NR TPGID FLAGS.
  for (int skipped = 0; skipped < 4; ++skipped) next_field(rest);
  const std::string_view flags = next_field(rest);
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(flags.data(), flags.data() + flags.size(), value);
  line.kernel_thread = error == std::errc() && (value & kKernelThreadFlag) != 0;
  return line;
}

// What a pass learnt about a process beyond its listed fields: enough for
// the next pass to tell that the id still holds the same program.
struct Known {
  // The inode of /proc/PID, as listed by the directory: a process that ends
  // takes its entry along, and a new one under the same id gets a new inode.
  ino_t inode = 0;
  bool kernel_thread = false;
  // The executable link as read, when it could be read; exec changes it.
  std::optional<std::string> link;
  bool reused = false;  // taken over from the pass before, this pass
};

class ProcTable final : public ProcessTable {
 public:
  explicit ProcTable(ProcessId own) : own_(own) {}

  // Every pass lists /proc, but a process already known under the same
  // inode is not read again: a kernel thread never becomes anything else,
  // and for a program one look at its executable link tells whether it has
  // run another one since. That spares three of every four system calls of
  // a pass, which runs every 2 seconds all day.
  void refresh(ProcessList& list) override {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
      list.clear();
      known_.clear();
      return;
    }
    listed_.clear();
    while (const dirent* entry = ::readdir(dir)) {
      if (const std::optional<ProcessId> id = parse_id(entry->d_name)) listed_.push_back({*id, entry->d_ino});
    }
    ::closedir(dir);
    std::sort(listed_.begin(), listed_.end());

    for (const auto& [id, inode] : listed_) {
      const auto [item, added] = list.try_emplace(id);
      Known& known = known_[id];
      if (added) known = Known{};
      known.reused = !added && still_the_same(id, inode, known);
      if (known.reused) continue;
      known.inode = inode;
      if (!read_process(id, item->second, known)) forget(list, id);
    }
    const auto unlisted = [&](ProcessId id) {
      return !std::binary_search(listed_.begin(), listed_.end(), std::pair<ProcessId, ino_t>(id, 0),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    std::erase_if(list, [&](const auto& item) { return unlisted(item.first); });
    std::erase_if(known_, [&](const auto& item) { return !list.contains(item.first); });

    // A process whose parent has ended was handed to another one, which only
    // a fresh read shows.
    for (auto& [id, known] : known_) {
      if (!known.reused) continue;
      const std::optional<ProcessId> parent = list.at(id).parent;
      if (parent && !list.contains(*parent) && !read_process(id, list.at(id), known)) dropped_.push_back(id);
    }
    for (const ProcessId id : dropped_) forget(list, id);
    dropped_.clear();
  }

  ProcessId own_process_id() const override { return own_; }

 private:
  void forget(ProcessList& list, ProcessId id) {
    list.erase(id);
    known_.erase(id);
  }

  // True when the process listed under `id` and `inode` is still the one
  // the list holds, as far as the blocker can tell.
  bool still_the_same(ProcessId id, ino_t inode, const Known& known) {
    // Inode 1 is what the directory shows when it could not set up an entry.
    if (inode <= 1 || inode != known.inode) return false;
    // The protected ancestors start from this process's parent: always fresh.
    if (id == own_) return false;
    if (known.kernel_thread) return true;
    // Named from its command line or kernel name: nothing cheap tells a
    // change, so it is read again.
    if (!known.link) return false;
    return read_link("/proc/" + std::to_string(id) + "/exe", link_) && link_ == *known.link;
  }

  // Fills `info` for one process, reusing its storage; false when the
  // process has ended or only its exit status remains (a zombie is not
  // running, and ending it again would be counted again).
  bool read_process(ProcessId id, ProcessInfo& info, Known& known) {
    const std::string base = "/proc/" + std::to_string(id);
    // The stat line is produced whole and ends with a newline.
    if (!read_proc_file(base + "/stat", stat_, 4096, [](std::string_view text) { return text.ends_with('\n'); })) {
      return false;
    }
    const std::optional<StatLine> stat = parse_stat(stat_);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return false;
    info.parent = stat->parent == 0 ? std::nullopt : std::optional<ProcessId>(stat->parent);
    known.kernel_thread = stat->kernel_thread;
    known.link.reset();
    // A kernel thread has neither an executable nor a command line, and
    // about half of a machine's processes are such threads: asking the
    // kernel for either only ever ends at the kernel name.
    if (stat->kernel_thread) {
      info.executable_path.reset();
      assign_utf8(info.name, stat->comm);
      return true;
    }

    if (read_link(base + "/exe", link_)) {
      known.link = link_;
      std::string_view target = link_;
      if (target.ends_with(kDeletedSuffix)) target.remove_suffix(kDeletedSuffix.size());
      if (!info.executable_path) info.executable_path.emplace();
      assign_utf8(*info.executable_path, target);
      assign_utf8(info.name, started_name(stat->comm, file_name_of(target)));
      return true;
    }
    info.executable_path.reset();
    // Only the first word counts: it ends at the first NUL.
    if (read_proc_file(base + "/cmdline", cmdline_, 4096,
                       [](std::string_view text) { return text.find('\0') != std::string_view::npos; })) {
      const std::string_view first(cmdline_.data(), std::min(cmdline_.find('\0'), cmdline_.size()));
      const std::string_view name = file_name_of(first);
      if (!name.empty()) {
        assign_utf8(info.name, name);
        return true;
      }
    }
    assign_utf8(info.name, stat->comm);
    return true;
  }

  ProcessId own_;
  std::map<ProcessId, Known> known_;
  // Kept between passes so that a refresh allocates little.
  std::vector<std::pair<ProcessId, ino_t>> listed_;
  std::vector<ProcessId> dropped_;
  std::string stat_;
  std::string link_;
  std::string cmdline_;
};

class SignalEnder final : public ProcessEnder {
 public:
  Status end_process(ProcessId id) override {
    // 0 and values past INT_MAX would turn into "the process group" or
    // "every process" in kill(); no real process has such an id.
    if (id == 0 || id > static_cast<ProcessId>(INT_MAX)) return fail(os_error_text(ESRCH));
    if (::kill(static_cast<pid_t>(id), SIGKILL) != 0) return fail(os_error_text(errno));
    return Status::success();
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table(ProcessId own_id) { return std::make_unique<ProcTable>(own_id); }

std::unique_ptr<ProcessEnder> make_process_ender() { return std::make_unique<SignalEnder>(); }

}  // namespace kinetta::platform
