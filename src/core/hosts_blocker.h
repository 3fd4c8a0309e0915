// The site blocker: one marked section at the end of the hosts file maps
// every blocked name to unroutable addresses. Everything outside the section
// is the user's and is copied byte for byte. The section's marker lines and
// the backup's file name keep the former product's name, so files written by
// it are still recognised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "blockers.h"
#include "file_system.h"
#include "result.h"

namespace kinetta {

inline constexpr std::string_view kHostsBeginMarker = "# BEGIN TALLYLOCK v1";
inline constexpr std::string_view kHostsEndMarker = "# END TALLYLOCK v1";
// File name of the one-time copy of the hosts file in the configuration folder.
inline constexpr std::string_view kHostsBackupName = "hosts.before-tallylock.txt";

// The hosts file's new text for `text` with the section listing `names`
// (empty: no section), or the failure text. Pure: touches no file.
Result<std::string> rewrite_hosts(std::string_view text, const std::vector<std::string>& names);

// What tells one version of a file from another without reading it: which
// file it is, its size, and when its content and its information last
// changed. Times are nanoseconds since 1970 on the file system's clock.
struct FileStamp {
  std::uint64_t volume = 0;  // device or volume serial number
  std::uint64_t file = 0;    // inode or file index on that volume
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;  // status change: a write, a rename, a reset modification time
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The hosts file opened for reading and writing.
class OpenHostsFile {
 public:
  virtual ~OpenHostsFile() = default;
  // The whole content, read from the start through this handle.
  virtual Result<std::string> read_all() = 0;
  // Writes `bytes` from the start, cuts the file to their length and flushes
  // it to the disk. The file keeps its identity and access rights.
  virtual Status overwrite(std::string_view bytes) = 0;
};

// The few file operations the hosts blocker needs. Failures carry the
// system's text: its message followed by " (os error N)".
class HostsFileAccess {
 public:
  virtual ~HostsFileAccess() = default;
  // The whole file's bytes.
  virtual Result<std::string> read_file(const Path& path) = 0;
  // The stamp of the file `path` names (links followed), without opening
  // it for reading.
  virtual Result<FileStamp> stamp(const Path& path) = 0;
  // The current time on the clock that file times come from, in the units
  // of FileStamp.
  virtual std::int64_t now_ns() = 0;
  // Opens an existing file for reading and writing without creating or
  // truncating it and without locking other programs out.
  virtual Result<std::unique_ptr<OpenHostsFile>> open_existing(const Path& path) = 0;
  // Whether the file information of `path` can be read.
  virtual bool exists(const Path& path) = 0;
  // Creates a new file (failing if anything exists there by then), writes
  // `bytes` and flushes them to the disk.
  virtual Status create_new_flushed(const Path& path, std::string_view bytes) = 0;
};

// The privileged helper that writes the hosts file for a user who may not
// (Linux: pkexec and kinetta-hosts-helper).
class HostsHelper {
 public:
  virtual ~HostsHelper() = default;
  // Runs the helper with `request` (format_hosts_request) on its standard
  // input: what it answered, or nothing when it could not run or was not
  // allowed to (the user dismissed the system's prompt, say).
  virtual std::optional<std::string> run(std::string_view request) = 0;
};

// The answer to a grant that the system did not give.
inline constexpr std::string_view kSiteGrantRefused =
    "Site blocking was not allowed. App blocking still works; try again to block sites.";

class HostsBlocker final : public SiteBlocker {
 public:
  // With a `helper`, a file the app cannot write itself is written through
  // it once the user has granted it the right (grant_site_admin).
  HostsBlocker(std::unique_ptr<HostsFileAccess> files, Path hosts_path, Path backup_path,
               std::unique_ptr<HostsHelper> helper = nullptr);

  // Brings the hosts file in line: the section lists `sites` (and their www
  // forms) when `active`, and is absent otherwise. Writes only when the text
  // changes; the first write leaves a backup of the file as it was. A file
  // whose stamp is the same as at the last read, taken long enough after
  // its last change, is not read again.
  BlockerOutcome apply(bool active, const std::vector<std::string>& sites) override;

  // True once a write failed for want of the right while a helper exists,
  // until a helper call has succeeded.
  bool can_grant() const override { return helper_ != nullptr && needs_grant_ && !granted_; }
  Result<GrantQuestion> prepare_grant(bool active, const std::vector<std::string>& sites) override;
  Status finish_grant(const std::optional<std::string>& answer) override;

  const Path& hosts_path() const { return hosts_path_; }
  const Path& backup_path() const { return backup_path_; }

 private:
  Status write_backup_once(std::string_view original);
  Result<std::string> read_hosts();
  BlockerOutcome write_through_helper(std::string_view original, bool active, const std::vector<std::string>& sites);

  // The text of the last read and the stamp the file had just before it.
  struct LastRead {
    FileStamp stamp;
    std::string text;
    // Whether the stamp can vouch for the text: see read_hosts().
    bool settled = false;
  };

  std::unique_ptr<HostsFileAccess> files_;
  std::optional<LastRead> last_read_;
  Path hosts_path_;
  Path backup_path_;
  std::unique_ptr<HostsHelper> helper_;
  bool needs_grant_ = false;
  bool granted_ = false;
};

}  // namespace kinetta
