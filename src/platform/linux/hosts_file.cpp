// The hosts file through POSIX descriptors: rewritten in place through the
// descriptor it was checked with, never replaced by a new file, so its
// owner, mode and any bind mount over it stay as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/linux/descriptor.h"
#include "platform/linux/hosts_file.h"
#include "platform/platform.h"
#include "platform/system_blockers.h"

namespace kinetta::platform {
namespace {

// Everything from `offset` to the end; positioned reads leave the
// descriptor's own offset alone.
Result<std::string> read_from(int fd, off_t offset) {
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
}

Status write_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return Status::success();
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

class PosixOpenHostsFile final : public OpenHostsFile {
 public:
  explicit PosixOpenHostsFile(int fd) : fd_(fd) {}

  Result<std::string> read_all() override { return read_from(fd_.get(), 0); }

  Status overwrite(std::string_view bytes) override {
    if (Status written = write_at(fd_.get(), bytes, 0); !written) return written;
    if (::ftruncate(fd_.get(), static_cast<off_t>(bytes.size())) != 0) return os_failure();
    if (::fsync(fd_.get()) != 0) return os_failure();
    return Status::success();
  }

 private:
  Descriptor fd_;
};

class PosixHostsFileAccess final : public HostsFileAccess {
 public:
  // `open_flags` go with every opening of the hosts file.
  explicit PosixHostsFileAccess(int open_flags) : open_flags_(open_flags) {}

  Result<std::string> read_file(const Path& path) override {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags_));
    if (!fd.valid()) return os_failure();
    return read_from(fd.get(), 0);
  }

  Result<FileStamp> stamp(const Path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return os_failure();
    FileStamp stamp;
    stamp.volume = static_cast<std::uint64_t>(info.st_dev);
    stamp.file = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.modifiedNs = nanoseconds(info.st_mtim);
    stamp.changedNs = nanoseconds(info.st_ctim);
    return stamp;
  }

  // File times come from the kernel's real-time clock.
  std::int64_t now_ns() override {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
  }

  Result<std::unique_ptr<OpenHostsFile>> open_existing(const Path& path) override {
    // No O_CREAT and no O_TRUNC: the file must exist and keeps its content
    // until the new text is written.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | open_flags_);
    if (fd < 0) return os_failure();
    return std::unique_ptr<OpenHostsFile>(std::make_unique<PosixOpenHostsFile>(fd));
  }

  bool exists(const Path& path) override {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  }

  Status create_new_flushed(const Path& path, std::string_view bytes) override {
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return os_failure();
    if (Status written = write_at(fd.get(), bytes, 0); !written) return written;
    if (::fsync(fd.get()) != 0) return os_failure();
    if (fd.close() != 0) return os_failure();
    return Status::success();
  }

 private:
  int open_flags_;
};

}  // namespace

Path system_hosts_path() { return "/etc/hosts"; }

std::unique_ptr<HostsFileAccess> make_hosts_file_access() { return std::make_unique<PosixHostsFileAccess>(0); }

std::unique_ptr<HostsFileAccess> make_hosts_file_access_without_links() {
  return std::make_unique<PosixHostsFileAccess>(O_NOFOLLOW);
}

}  // namespace kinetta::platform
