/*
 * Wraps raw Win32 calls so that callers get the program's own Result, Status and Error values,
 * along with UTF-8 text, paths and local times. Failures share one route: last_error reads the
 * thread's error code, error_from hands it on, and os_error_text turns it into a message through
 * to_utf8. Nothing is kept between calls. What order matters is inside the functions: an error
 * code has to be read before another system call replaces it, and buffers are measured before they
 * are filled.
 */
#include "platform/windows/win32.h"

#include <algorithm>
#include <limits>

#include "platform/platform.h"

namespace kinetta::platform {

// On an English system code 5 becomes "Access is denied. (os error 5)". If the system has no text
// for the code, buffer stays null and length is 0, and the result is "Unknown error" with the
// number.
std::string os_error_text(int code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS is needed because no values
  // are passed for placeholders such as %1.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view message(buffer, length);
  // System messages end with a line break that has no place inside the
  // one-line texts the user sees.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.remove_suffix(1);
  }
  std::string text = message.empty() ? std::string("Unknown error") : win32::to_utf8(message);
  // message points into this buffer, so it may be freed only after text holds its own copy.
  if (buffer != nullptr) ::LocalFree(buffer);
  return text + " (os error " + std::to_string(code) + ")";
}

namespace win32 {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The conversion call counts in int; longer text gives an empty string, just as a failed
  // conversion does.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  // Passing the length instead of -1 means the view needs no terminator and none is counted in the
  // output.
  const int wide_length = static_cast<int>(text.size());
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate turns into U+FFFD.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide_length, out.data(), length, nullptr, nullptr);
  return out;
}

// Measures, then converts, like to_utf8. The two bytes C3 A9 become one UTF-16 unit, while a
// four-byte sequence becomes two.
std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int narrow_length = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow_length, nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), narrow_length, out.data(), length);
  return out;
}

Error error_from(DWORD code) { return fail(os_error_text(static_cast<int>(code))); }

// Call it directly after the failing call. In a return statement it runs before the local handles
// are destroyed, so their CloseHandle cannot replace the code.
Error last_error() { return error_from(::GetLastError()); }

Status Handle::close() {
  // Giving up the handle first keeps the destructor from closing it again, even when CloseHandle
  // fails. A second close() finds null and succeeds.
  HANDLE handle = release();
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return Status::success();
  if (!::CloseHandle(handle)) return last_error();
  return Status::success();
}

Result<std::string> read_to_end(HANDLE file) {
  std::string bytes;
  LARGE_INTEGER size{};
  // The size is only a hint that saves reallocations; the loop below decides where the data ends.
  if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  while (true) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) return last_error();
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

// Loops because one call may take fewer bytes than offered: 2.5 GiB needs at least three calls.
// After an error, the earlier chunks remain written.
Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in DWORDs; chunks stay well below that.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return Status::success();
}

PathKind path_kind_from(DWORD attributes, DWORD reparse_tag) {
  // This test comes before the directory test because a junction carries the directory attribute
  // too.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag)) {
    return PathKind::Link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
  return PathKind::Other;
}

LocalDateTime local_date_time(const SYSTEMTIME& time) {
  LocalDateTime moment;
  moment.date = {time.wYear, time.wMonth, time.wDay};
  moment.hour = time.wHour;
  moment.minute = time.wMinute;
  moment.second = time.wSecond;
  return moment;
}

Result<LocalDateTime> local_time_in_zone(const SYSTEMTIME& utc, const TIME_ZONE_INFORMATION& zone) {
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return last_error();
  return local_date_time(local);
}

Result<Path> system_folder(UINT(WINAPI* query)(LPWSTR, UINT)) {
  // Asked with no room, the call answers the size it needs, terminator
  // included.
  const UINT needed = query(nullptr, 0);
  if (needed == 0) return last_error();
  std::wstring folder(needed, L'\0');
  const UINT length = query(folder.data(), needed);
  if (length == 0) return last_error();
  // When the path fits, the answer excludes the terminator: C:\Windows\System32 needs 20 and then
  // answers 19. An answer of 20 or more means the path grew between the two calls.
  if (length >= needed) return error_from(ERROR_INSUFFICIENT_BUFFER);
  folder.resize(length);
  return Path(std::move(folder));
}

Result<Path> system_folder_file(std::wstring_view name) {
  Result<Path> folder = system_folder(::GetSystemDirectoryW);
  if (!folder) return folder;
  return *folder / name;
}

Status move_with_retry(const std::function<DWORD()>& move_once,
                       const std::function<void(std::chrono::milliseconds)>& wait) {
  // About a second in all: the caller may hold the service lock.
  static constexpr std::chrono::milliseconds kPauses[] = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                                                          std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                                                          std::chrono::milliseconds(200), std::chrono::milliseconds(300),
                                                          std::chrono::milliseconds(300)};
  // The seven pauses add up to 980 ms, so there are at most eight attempts.
  for (std::size_t attempt = 0;; ++attempt) {
    const DWORD error = move_once();
    if (error == ERROR_SUCCESS) return Status::success();
    // These errors can clear by themselves. Access denied can also be permanent, and is then
    // reported only after all the pauses.
    const bool passing = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
    // The end of the table is checked before kPauses is indexed; attempt 7 is the last one and its
    // error is returned.
    if (!passing || attempt == std::size(kPauses)) return error_from(error);
    wait(kPauses[attempt]);
  }
}

}  // namespace win32
}  // namespace kinetta::platform
