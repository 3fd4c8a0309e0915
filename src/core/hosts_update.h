// One update of the blocked-sites section of the hosts file, step by step,
// as the app's site blocker and the privileged hosts helper both run it. The
// outcome says which step ended the update, so that each caller words it for
// its user: the blocker as its status texts, the helper as its reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file_system.h"
#include "hosts_blocker.h"
#include "result.h"

namespace kinetta {

struct HostsUpdate {
  enum class Outcome {
    Unchanged,         // the file already held what it should; nothing was opened for writing
    Written,           // the new text is in the file, flushed
    ReadFailed,        // detail: the system's text, or that the file is not UTF-8
    Refused,           // detail: rewrite_hosts's failure text (damaged markers, invalid name)
    NoWriteAccess,     // the file could not be opened for writing; detail: the system's text
    RereadFailed,      // detail: the system's text
    ChangedMeanwhile,  // another program edited the file between the two reads
    BeforeWriteFailed, // detail: the failure of the caller's step before the write (the backup)
    WriteFailed,       // detail: the system's text; the file may be partly written
  };

  Outcome outcome = Outcome::Unchanged;
  std::string detail;
  // The text of the first read, whenever that read succeeded.
  std::string original;
};

// The refusal of a name the hostname rule does not accept, from the app's
// blocker and from the privileged helper alike.
inline constexpr std::string_view kInvalidHostname = "Invalid hostname; hosts not modified.";

// Text of the read failure for a hosts file that is not UTF-8.
inline constexpr std::string_view kHostsNotUtf8 = "stream did not contain valid UTF-8";

using BeforeHostsWrite = std::function<Status(std::string_view original)>;

// Works out the text of `path` with a section for `names` (empty: no
// section) from `first_read`, the file's text as the caller read it, and,
// when that differs, opens the file for writing, reads it again through the
// open handle, runs `before_write` with the first text and writes the new
// text in place. Stops at the first step that fails.
HostsUpdate update_hosts_section(HostsFileAccess& files, const Path& path, Result<std::string> first_read,
                                 const std::vector<std::string>& names, const BeforeHostsWrite& before_write);

// The same, reading the file first.
HostsUpdate update_hosts_section(HostsFileAccess& files, const Path& path, const std::vector<std::string>& names,
                                 const BeforeHostsWrite& before_write);

}  // namespace kinetta
