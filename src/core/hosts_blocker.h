// The site blocker: one marked section at the end of the hosts file maps
// every blocked name to unroutable addresses. Everything outside the section
// is the user's and is copied byte for byte. The section's marker lines and
// the backup's file name keep the former product's name, so files written by
// it are still recognised.
#pragma once

#include <memory>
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
  // Opens an existing file for reading and writing without creating or
  // truncating it and without locking other programs out.
  virtual Result<std::unique_ptr<OpenHostsFile>> open_existing(const Path& path) = 0;
  // Whether the file information of `path` can be read.
  virtual bool exists(const Path& path) = 0;
  // Creates a new file (failing if anything exists there by then), writes
  // `bytes` and flushes them to the disk.
  virtual Status create_new_flushed(const Path& path, std::string_view bytes) = 0;
};

class HostsBlocker final : public SiteBlocker {
 public:
  HostsBlocker(std::unique_ptr<HostsFileAccess> files, Path hosts_path, Path backup_path);

  // Brings the hosts file in line: the section lists `sites` (and their www
  // forms) when `active`, and is absent otherwise. Writes only when the text
  // changes; the first write leaves a backup of the file as it was.
  BlockerOutcome apply(bool active, const std::vector<std::string>& sites) override;

  const Path& hosts_path() const { return hosts_path_; }
  const Path& backup_path() const { return backup_path_; }

 private:
  Status write_backup_once(std::string_view original);

  std::unique_ptr<HostsFileAccess> files_;
  Path hosts_path_;
  Path backup_path_;
};

}  // namespace kinetta
