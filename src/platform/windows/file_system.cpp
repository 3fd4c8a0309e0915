// Win32 file operations for the core. Paths go to the wide ("W") calls as
// they are, so any name the user's profile holds works; errors carry the
// Win32 code that the call left behind.
#include <shlobj.h>

#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace kinetta::platform {
namespace {

using win32::error_from;
using win32::Handle;
using win32::last_error;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errors that mean "nothing there", for a name or for a folder on its way.
bool is_not_found(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool is_folder(const Path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Owns a FindFirstFileW search.
class Search {
 public:
  explicit Search(HANDLE handle) : handle_(handle) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    if (valid()) ::FindClose(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The reparse tag of an entry, from its folder's listing: FindFirstFileW
// reports the entry itself, never what a link points to.
Result<DWORD> reparse_tag_of(const Path& path) {
  WIN32_FIND_DATAW data{};
  Search search(::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  if (!search.valid()) return last_error();
  return data.dwReserved0;
}

// Removes one entry without following it: a link to a folder is removed as
// a link, a folder with everything in it. Read-only files (a copied legacy
// file may be one) lose that attribute first. Failures are ignored.
void remove_entry(const Path& path, DWORD attributes, DWORD reparse_tag) {
  const PathKind kind = win32::path_kind_from(attributes, reparse_tag);
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (kind == PathKind::Directory) {
    WIN32_FIND_DATAW data{};
    Search search(::FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, 0));
    if (search.valid()) {
      do {
        const std::wstring_view name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        remove_entry(path / name, data.dwFileAttributes, data.dwReserved0);
      } while (::FindNextFileW(search.get(), &data));
    }
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (folder) {
    ::RemoveDirectoryW(path.c_str());
  } else {
    ::DeleteFileW(path.c_str());
  }
}

class WindowsFileSystem final : public FileSystem {
 public:
  Status create_directories(const Path& path) override {
    if (path.empty() || is_folder(path)) return Status::success();
    if (::CreateDirectoryW(path.c_str(), nullptr)) return Status::success();
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return already_there(path);
    if (error != ERROR_PATH_NOT_FOUND) return error_from(error);

    const Path parent = path.parent_path();
    if (parent.empty() || parent == path) return error_from(error);
    if (Status made = create_directories(parent); !made) return made;
    if (::CreateDirectoryW(path.c_str(), nullptr)) return Status::success();
    const DWORD again = ::GetLastError();
    if (again == ERROR_ALREADY_EXISTS) return already_there(path);
    return error_from(again);
  }

  Status create_directory(const Path& path) override {
    if (!::CreateDirectoryW(path.c_str(), nullptr)) return last_error();
    return Status::success();
  }

  Result<bool> exists(const Path& path) override {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (is_not_found(error)) return false;
      return error_from(error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    // A link exists when what it points to does.
    Handle target(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (target.valid()) return true;
    const DWORD error = ::GetLastError();
    if (is_not_found(error)) return false;
    return error_from(error);
  }

  FileRead read_file(const Path& path) override {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD error = ::GetLastError();
      if (is_not_found(error)) return FileRead::missing();
      return FileRead::failed(os_error_text(static_cast<int>(error)));
    }
    Result<std::string> bytes = win32::read_to_end(file.get());
    if (!bytes) return FileRead::failed(bytes.error());
    return FileRead::read(std::move(bytes).value());
  }

  Status write_file_flushed(const Path& path, std::string_view bytes) override {
    // CREATE_ALWAYS truncates a file left behind by an earlier failed write.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    if (Status written = win32::write_all(file.get(), bytes); !written) return written;
    if (!::FlushFileBuffers(file.get())) return last_error();
    return file.close();
  }

  Status replace_file(const Path& from, const Path& to) override {
    // WRITE_THROUGH: the call returns only once the move is on the disk.
    return win32::move_with_retry(
        [&] {
          if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return DWORD{ERROR_SUCCESS};
          }
          return ::GetLastError();
        },
        [](std::chrono::milliseconds pause) { ::Sleep(static_cast<DWORD>(pause.count())); });
  }

  Status rename(const Path& from, const Path& to) override {
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0)) return last_error();
    return Status::success();
  }

  Result<PathKind> kind_of(const Path& path) override {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = ::GetLastError();
      if (is_not_found(error)) return PathKind::Missing;
      return error_from(error);
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return win32::path_kind_from(attributes, 0);
    Result<DWORD> tag = reparse_tag_of(path);
    if (!tag) return std::move(tag).take_error();
    return win32::path_kind_from(attributes, *tag);
  }

  Result<std::vector<DirectoryEntry>> list_directory(const Path& path) override {
    WIN32_FIND_DATAW data{};
    Search search(::FindFirstFileExW((path / L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, 0));
    std::vector<DirectoryEntry> entries;
    if (!search.valid()) {
      // Not even "." and "..": the root of an empty drive.
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return entries;
      return error_from(error);
    }
    do {
      const std::wstring_view name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      entries.push_back({win32::to_utf8(name), win32::path_kind_from(data.dwFileAttributes, data.dwReserved0)});
    } while (::FindNextFileW(search.get(), &data));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) return error_from(error);
    return entries;
  }

  Status copy_file(const Path& from, const Path& to) override {
    // CopyFileW also copies the attributes (read-only, hidden) as the
    // system's own copy does; an existing target is an error.
    if (!::CopyFileW(from.c_str(), to.c_str(), TRUE)) return last_error();
    return Status::success();
  }

  void remove_all(const Path& path) override {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    DWORD tag = 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      Result<DWORD> found = reparse_tag_of(path);
      // Unsure whether it is a link: leave it rather than follow it.
      if (!found) return;
      tag = *found;
    }
    remove_entry(path, attributes, tag);
  }

 private:
  // CreateDirectoryW found something: fine if it is a folder.
  static Status already_there(const Path& path) {
    if (is_folder(path)) return Status::success();
    return error_from(ERROR_ALREADY_EXISTS);
  }
};

// Frees what SHGetKnownFolderPath hands out, also after a failure.
struct CoTaskText {
  wchar_t* text = nullptr;
  ~CoTaskText() { ::CoTaskMemFree(text); }
};

}  // namespace

std::unique_ptr<FileSystem> make_file_system() { return std::make_unique<WindowsFileSystem>(); }

Result<Path> config_directory() {
  CoTaskText folder;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder.text);
  if (FAILED(result) || folder.text == nullptr) {
    // Known-folder failures are Win32 errors wrapped in an HRESULT.
    const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result)
                                                                   : static_cast<DWORD>(result);
    return fail("Could not find the roaming application data folder: " + os_error_text(static_cast<int>(code)));
  }
  return Path(folder.text) / L"velmar.tovari.kinetta";
}

unsigned long current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace kinetta::platform
