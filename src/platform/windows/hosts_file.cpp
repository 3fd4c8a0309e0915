// The hosts file through Win32 handles: rewritten in place through the
// handle it was checked with, never replaced by a new file, so it keeps its
// identity, its access rights and anything else the system hangs on it.
#include "platform/platform.h"
#include "platform/system_blockers.h"
#include "platform/windows/win32.h"

namespace kinetta::platform {
namespace {

using win32::Handle;
using win32::last_error;

// Other programs may read, edit, rename or delete the file meanwhile: it is
// never locked against them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Status seek_to_start(HANDLE file) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return last_error();
  return Status::success();
}

Result<std::string> read_from_start(HANDLE file) {
  if (Status moved = seek_to_start(file); !moved) return std::move(moved).take_error();
  return win32::read_to_end(file);
}

// 100-nanosecond steps since 1601, as nanoseconds since 1970.
constexpr std::int64_t kFileTimeOf1970 = 116'444'736'000'000'000;
std::int64_t unix_nanoseconds(std::int64_t file_time) { return (file_time - kFileTimeOf1970) * 100; }
std::int64_t unix_nanoseconds(const FILETIME& time) {
  return unix_nanoseconds(static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                    time.dwLowDateTime));
}

class WindowsOpenHostsFile final : public OpenHostsFile {
 public:
  explicit WindowsOpenHostsFile(Handle file) : file_(std::move(file)) {}

  Result<std::string> read_all() override { return read_from_start(file_.get()); }

  Status overwrite(std::string_view bytes) override {
    if (Status moved = seek_to_start(file_.get()); !moved) return moved;
    if (Status written = win32::write_all(file_.get(), bytes); !written) return written;
    // The file ends where the new text ends.
    if (!::SetEndOfFile(file_.get())) return last_error();
    if (!::FlushFileBuffers(file_.get())) return last_error();
    return Status::success();
  }

 private:
  Handle file_;
};

class WindowsHostsFileAccess final : public HostsFileAccess {
 public:
  Result<std::string> read_file(const Path& path) override {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!file.valid()) return last_error();
    return read_from_start(file.get());
  }

  Result<FileStamp> stamp(const Path& path) override {
    // Asking for attributes only opens no data: nobody is kept from the file.
    Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return last_error();
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic))) return last_error();
    FileStamp stamp;
    stamp.volume = info.dwVolumeSerialNumber;
    stamp.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modifiedNs = unix_nanoseconds(info.ftLastWriteTime);
    stamp.changedNs = unix_nanoseconds(basic.ChangeTime.QuadPart);
    return stamp;
  }

  // File times come from the system's UTC clock.
  std::int64_t now_ns() override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return unix_nanoseconds(now);
  }

  Result<std::unique_ptr<OpenHostsFile>> open_existing(const Path& path) override {
    // OPEN_EXISTING neither creates nor truncates: the file keeps its
    // content until the new text is written.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    return std::unique_ptr<OpenHostsFile>(std::make_unique<WindowsOpenHostsFile>(std::move(file)));
  }

  bool exists(const Path& path) override { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  Status create_new_flushed(const Path& path, std::string_view bytes) override {
    // CREATE_NEW fails when anything has appeared at the path by now.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return last_error();
    if (Status written = win32::write_all(file.get(), bytes); !written) return written;
    if (!::FlushFileBuffers(file.get())) return last_error();
    return file.close();
  }
};

}  // namespace

// The hosts file lives in the system's Windows folder. The folder comes from
// the system itself rather than from the SystemRoot variable, which any
// parent process can set to anything; "C:\Windows" stands in only if the
// system cannot say.
Path system_hosts_path() {
  Result<Path> windows = win32::system_folder(::GetSystemWindowsDirectoryW);
  const Path folder = windows ? *windows : Path(L"C:\\Windows");
  // The relative part keeps its forward slashes; Windows accepts both.
  return folder / L"System32/drivers/etc/hosts";
}

std::unique_ptr<HostsFileAccess> make_hosts_file_access() { return std::make_unique<WindowsHostsFileAccess>(); }

// On Windows the right to write the hosts file comes only from how the app
// was started.
std::unique_ptr<HostsHelper> make_hosts_helper() { return nullptr; }

}  // namespace kinetta::platform
