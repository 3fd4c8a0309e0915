// Small pieces shared by the Windows platform files: text conversion between
// UTF-8 and the system's UTF-16, a handle owner, the system's error texts,
// and the decisions that tests feed with made-up system data.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/file_system.h"
#include "core/result.h"

namespace kinetta::platform::win32 {

// UTF-16 from the system as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);
// UTF-8 as UTF-16 for the system; an ill-formed part becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// The system's text for the calling thread's last error.
Error last_error();
// The system's text for a Win32 error code.
Error error_from(DWORD code);

// Owns a kernel handle; closes it when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }

  // CreateFileW and friends say "no handle" with INVALID_HANDLE_VALUE,
  // OpenProcess and CreateEventW with null.
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }
  // Closes now and reports the outcome: closing a written file can fail.
  Status close();

 private:
  HANDLE handle_ = nullptr;
};

// Reads from the handle's position to the end of the file.
Result<std::string> read_to_end(HANDLE file);
// Writes all of `bytes` at the handle's position.
Status write_all(HANDLE file, std::string_view bytes);

// How an entry looks without following it: a reparse point whose tag is a
// name surrogate (a symbolic link, a junction, a mount point) stands for
// another name and is a link; other reparse points (cloud placeholders,
// deduplicated files) are the files or folders they hold.
PathKind path_kind_from(DWORD attributes, DWORD reparse_tag);

LocalDateTime local_date_time(const SYSTEMTIME& time);

// The local date and time of a UTC moment in a time zone, by the system's
// own rules for that zone (daylight saving included).
Result<LocalDateTime> local_time_in_zone(const SYSTEMTIME& utc, const TIME_ZONE_INFORMATION& zone);

// A folder the system names through a GetSystemDirectoryW-style call.
Result<Path> system_folder(UINT(WINAPI* query)(LPWSTR, UINT));

// The full path of the Windows system folder (System32) joined with `name`.
Result<Path> system_folder_file(std::wstring_view name);

// Moves a file over another. A virus scanner, the search indexer or a backup
// tool that has just opened one of the two files makes the move fail with a
// sharing or access error for a moment; such a failure is tried again for
// about a second before it counts. `move_once` makes one attempt and returns
// its error code (ERROR_SUCCESS: done); `wait` pauses between attempts.
Status move_with_retry(const std::function<DWORD()>& move_once,
                       const std::function<void(std::chrono::milliseconds)>& wait);

}  // namespace kinetta::platform::win32
