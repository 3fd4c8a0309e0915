// POSIX file operations for the core.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/descriptor.h"
#include "platform/platform.h"

namespace kinetta::platform {
namespace {

// One write() may take only part of the bytes: with 4 of 10 taken, the next call starts at the
// fifth. An interrupted call is repeated, and empty bytes succeed without a call.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return Status::success();
}

// Makes a rename or a new entry in `folder` survive a power cut.
Status sync_directory(const Path& folder) {
  // The parent path of a bare name such as "a.txt" is empty, which open() would refuse, so "."
  // stands in for it.
  Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_failure();
  if (::fsync(fd.get()) != 0) return os_failure();
  return Status::success();
}

// Links show only in a mode taken by lstat(), as stat() reports the target instead; regular files,
// sockets and the rest are all Other.
PathKind kind_from_mode(mode_t mode) {
  if (S_ISLNK(mode)) return PathKind::Link;
  if (S_ISDIR(mode)) return PathKind::Directory;
  return PathKind::Other;
}

class PosixFileSystem final : public FileSystem {
 public:
  Status create_directories(const Path& path) override {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(os_error_text(error.value()));
    return Status::success();
  }

  Status create_directory(const Path& path) override {
    // Makes one level and fails on a name already taken, where create_directories accepts an
    // existing folder.
    if (::mkdir(path.c_str(), 0777) != 0) return os_failure();
    return Status::success();
  }

  Result<bool> exists(const Path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    // ENOTDIR means that a folder part of the path is not a folder, so nothing can exist below it.
    // A link whose target is gone also counts as absent, since stat() follows it.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return os_failure();
  }

  FileRead read_file(const Path& path) override {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) return FileRead::missing();
      return FileRead::failed(os_error_text(errno));
    }
    std::string bytes;
    char buffer[16384];
    while (true) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return FileRead::failed(os_error_text(errno));
      }
      if (got == 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return FileRead::read(std::move(bytes));
  }

  Status write_file_flushed(const Path& path, std::string_view bytes) override {
    // O_TRUNC empties the file before the first byte is written, so a failure further on leaves it
    // empty or partial; old content survives only if the caller writes elsewhere and then calls
    // replace_file.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return os_failure();
    if (Status written = write_all(fd.get(), bytes); !written) return written;
    if (::fsync(fd.get()) != 0) return os_failure();
    // Closed by hand because the destructor would drop an error from close().
    if (fd.close() != 0) return os_failure();
    return Status::success();
  }

  Status replace_file(const Path& from, const Path& to) override {
    // A rename needs the folder's write access only, so it would quietly
    // replace a file its owner made read-only. Honour the mark instead, as
    // replacing such a file does on Windows.
    if (::faccessat(AT_FDCWD, to.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) return os_failure();
    if (::rename(from.c_str(), to.c_str()) != 0) return os_failure();
    // A failure here is reported although the new file already stands at `to`.
    return sync_directory(to.parent_path());
  }

  Status rename(const Path& from, const Path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return os_failure();
    return Status::success();
  }

  Result<PathKind> kind_of(const Path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return PathKind::Missing;
      return os_failure();
    }
    return kind_from_mode(info.st_mode);
  }

  Result<std::vector<DirectoryEntry>> list_directory(const Path& path) override {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return os_failure();
    std::vector<DirectoryEntry> entries;
    while (true) {
      // readdir() returns null both at the end and on error, and only errno tells them apart; it
      // is cleared on every pass because kind_of may have left a value behind.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // d_type may be unknown on some file systems; lstat never follows a link.
      auto kind = kind_of(path / name);
      // An entry deleted since readdir() returned it is no failure: it is listed as Missing.
      if (!kind) {
        ::closedir(dir);
        return std::move(kind).take_error();
      }
      entries.push_back({name, kind.value()});
    }
    // Saved first, as closedir() may change errno.
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return os_failure(read_error);
    return entries;
  }

  Status copy_file(const Path& from, const Path& to) override {
    std::error_code error;
    // With no options set, an existing `to` is an error and keeps its content.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::none, error);
    if (error) return fail(os_error_text(error.value()));
    return Status::success();
  }

  void remove_all(const Path& path) override {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_file_system() { return std::make_unique<PosixFileSystem>(); }

Result<Path> config_directory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  Path base;
  // An unset, empty or relative value is passed over: with HOME at /home/user the result is then
  // /home/user/.config/velmar.tovari.kinetta.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return fail("Could not find the home folder: HOME is not set");
    base = Path(home) / ".config";
  }
  return base / "velmar.tovari.kinetta";
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace kinetta::platform
