// The hosts blocker on real files: temporary files for the file mechanics,
// read-only bind mounts for the missing right (root ignores file modes but
// not a read-only mount), and a temporary file bound over /etc/hosts in a
// private mount namespace for real name resolution. The machine's own
// /etc/hosts is never written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "blocker_sandbox.h"
#include "core/hosts_blocker.h"
#include "platform/system_blockers.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

constexpr const char* kBlocking = "Hosts blocking active (exact hosts + www)";
constexpr const char* kUnblocked = "Sites unblocked";

// The user's own file: comments, CR LF lines and a blank line, all of which
// must survive byte for byte.
const std::string kUserHosts =
    "127.0.0.1\tlocalhost\n"
    "# my devices\r\n"
    "10.0.0.2 nas.lan nas\r\n"
    "\n"
    "::1 localhost ip6-localhost\n";

const std::string kNewsSection =
    "# BEGIN TALLYLOCK v1\n"
    "0.0.0.0 news.example\n"
    "::1 news.example\n"
    "0.0.0.0 www.news.example\n"
    "::1 www.news.example\n"
    "# END TALLYLOCK v1\n";

struct FileIdentity {
  ino_t inode = 0;
  mode_t mode = 0;
  timespec modified{};
};

FileIdentity identity_of(const Path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_ino, info.st_mode, info.st_mtim};
}

// The real file access with a count of openings for writing and, when set,
// another program's edit made just as the blocker opens the file. Its clock
// may run ahead of the real one, for files that look older than they are.
class WatchedAccess final : public HostsFileAccess {
 public:
  explicit WatchedAccess(std::function<void()> before_open = nullptr)
      : real_(platform::make_hosts_file_access()), before_open_(std::move(before_open)) {}

  int opens = 0;
  std::int64_t clock_ahead_ns = 0;

  Result<std::string> read_file(const Path& path) override { return real_->read_file(path); }
  Result<FileStamp> stamp(const Path& path) override { return real_->stamp(path); }
  std::int64_t now_ns() override { return real_->now_ns() + clock_ahead_ns; }
  Result<std::unique_ptr<OpenHostsFile>> open_existing(const Path& path) override {
    ++opens;
    if (before_open_) before_open_();
    return real_->open_existing(path);
  }
  bool exists(const Path& path) override { return real_->exists(path); }
  Status create_new_flushed(const Path& path, std::string_view bytes) override {
    return real_->create_new_flushed(path, bytes);
  }

 private:
  std::unique_ptr<HostsFileAccess> real_;
  std::function<void()> before_open_;
};

class HostsFileOnDisk : public ::testing::Test {
 protected:
  HostsFileOnDisk() {
    write_text(hosts_, kUserHosts);
    ::chmod(hosts_.c_str(), 0604);
  }

  HostsBlocker blocker(std::function<void()> before_open = nullptr) {
    auto access = std::make_unique<WatchedAccess>(std::move(before_open));
    access_ = access.get();
    return HostsBlocker(std::move(access), hosts_, backup_);
  }

  TempDir dir_;
  const Path hosts_ = dir_ / "hosts";
  const Path backup_ = dir_ / "hosts.before-tallylock.txt";
  const std::vector<std::string> sites_ = {"news.example"};
  WatchedAccess* access_ = nullptr;
};

TEST_F(HostsFileOnDisk, RewritesInPlaceAndBacksUpOnce) {
  HostsBlocker hosts = blocker();
  const FileIdentity before = identity_of(hosts_);

  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_EQ(read_text(hosts_), kUserHosts + kNewsSection);
  EXPECT_EQ(read_text(backup_), kUserHosts);
  const FileIdentity after = identity_of(hosts_);
  EXPECT_EQ(after.inode, before.inode) << "the file must be rewritten in place, not replaced";
  EXPECT_EQ(after.mode, before.mode);

  // Shrinking: the file is cut to the new length.
  EXPECT_EQ(hosts.apply(false, sites_).text, kUnblocked);
  EXPECT_EQ(read_text(hosts_), kUserHosts);

  // Later writes leave the first backup alone.
  EXPECT_EQ(hosts.apply(true, {"zoo.example"}).text, kBlocking);
  EXPECT_EQ(read_text(backup_), kUserHosts);
  EXPECT_EQ(access_->opens, 3);
}

TEST_F(HostsFileOnDisk, ExistingBackupIsNeverOverwritten) {
  write_text(backup_, "an older copy the user keeps");
  HostsBlocker hosts = blocker();
  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_EQ(read_text(backup_), "an older copy the user keeps");
}

TEST_F(HostsFileOnDisk, NothingToChangeWritesNothing) {
  write_text(hosts_, kUserHosts + kNewsSection);
  const FileIdentity before = identity_of(hosts_);
  HostsBlocker hosts = blocker();
  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_EQ(access_->opens, 0);
  EXPECT_FALSE(std::filesystem::exists(backup_));
  const FileIdentity after = identity_of(hosts_);
  EXPECT_EQ(after.modified.tv_sec, before.modified.tv_sec);
  EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec);
}

// Whether a file in a folder was opened or read since the last look, as
// the kernel reports it: no hook in the code under test.
class OpenWatch {
 public:
  OpenWatch(const Path& folder, std::string name)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { ::close(fd_); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool valid() const { return fd_ >= 0; }
  // True if the file was opened or read since the last call.
  bool touched() {
    bool seen = false;
    alignas(inotify_event) char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && name_ == event->name) seen = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }

 private:
  int fd_;
  std::string name_;
};

// Sets a file's modification time `seconds` into the past (its status-change
// time stays now: only the kernel sets that).
void date_back(const Path& path, int seconds) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

constexpr std::int64_t kHourNs = 3'600'000'000'000;

TEST_F(HostsFileOnDisk, AnUnchangedFileIsNotOpenedAgainAndAnEditOfTheSameSizeIsSeen) {
  write_text(hosts_, kUserHosts + kNewsSection);
  date_back(hosts_, 3600);
  HostsBlocker hosts = blocker();
  access_->clock_ahead_ns = kHourNs;  // everything written just now looks long settled
  OpenWatch watch(dir_.path(), "hosts");
  ASSERT_TRUE(watch.valid());

  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_TRUE(watch.touched()) << "the first call reads the file";
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
    EXPECT_FALSE(watch.touched()) << "an unchanged file is only looked at";
  }

  // Another program takes the section out, keeping the size (its new
  // modification time is now, an hour after the one the blocker saw).
  const std::string same_size = kUserHosts + "#" + std::string(kNewsSection.size() - 2, '-') + "\n";
  write_text(hosts_, same_size);
  (void)watch.touched();
  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_TRUE(watch.touched());
  EXPECT_EQ(read_text(hosts_), same_size + kNewsSection) << "the section is back";
}

TEST_F(HostsFileOnDisk, AFileMovedOverTheHostsFileIsSeenWhateverItsSizeAndTimes) {
  write_text(hosts_, kUserHosts + kNewsSection);
  date_back(hosts_, 3600);
  HostsBlocker hosts = blocker();
  access_->clock_ahead_ns = kHourNs;
  ASSERT_EQ(hosts.apply(true, sites_).text, kBlocking);
  struct stat before {};
  ASSERT_EQ(::stat(hosts_.c_str(), &before), 0);

  // Same size, same modification time, another file.
  const Path replacement = dir_ / "hosts.new";
  write_text(replacement, kUserHosts + "#" + std::string(kNewsSection.size() - 2, '-') + "\n");
  timespec times[2] = {before.st_mtim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(replacement.c_str(), hosts_.c_str()), 0);

  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_EQ(read_text(hosts_), kUserHosts + "#" + std::string(kNewsSection.size() - 2, '-') + "\n" + kNewsSection);
}

// On the real clock a file written a moment ago has not settled: its stamp
// could stay the same through another edit, so every call reads it.
TEST_F(HostsFileOnDisk, AFileChangedMomentsAgoIsReadOnEveryCall) {
  write_text(hosts_, kUserHosts + kNewsSection);
  HostsBlocker hosts = blocker();
  OpenWatch watch(dir_.path(), "hosts");
  ASSERT_TRUE(watch.valid());
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
    EXPECT_TRUE(watch.touched()) << "call " << call;
  }
  // An edit of the same size within the same moment is seen.
  write_text(hosts_, kUserHosts + "#" + std::string(kNewsSection.size() - 2, '-') + "\n");
  EXPECT_EQ(hosts.apply(true, sites_).text, kBlocking);
  EXPECT_EQ(read_text(hosts_), kUserHosts + "#" + std::string(kNewsSection.size() - 2, '-') + "\n" + kNewsSection);
}

TEST_F(HostsFileOnDisk, EditBetweenTheReadsIsRefusedAndKept) {
  HostsBlocker hosts = blocker([this] {
    std::FILE* file = std::fopen(hosts_.c_str(), "ab");
    std::fputs("10.0.0.3 printer.lan\n", file);
    std::fclose(file);
  });
  const BlockerOutcome outcome = hosts.apply(true, sites_);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Hosts file changed; will retry shortly.");
  EXPECT_EQ(read_text(hosts_), kUserHosts + "10.0.0.3 printer.lan\n");
  EXPECT_FALSE(std::filesystem::exists(backup_));
}

TEST_F(HostsFileOnDisk, ReadAndBackupFailuresCarryTheSystemText) {
  {
    HostsBlocker missing(platform::make_hosts_file_access(), dir_ / "no-such-hosts", backup_);
    EXPECT_EQ(missing.apply(true, sites_).text, "Could not read hosts file: No such file or directory (os error 2)");
  }
  {
    write_text(hosts_, "# caf\xE9\n");
    HostsBlocker latin1 = blocker();
    EXPECT_EQ(latin1.apply(true, sites_).text, "Could not read hosts file: stream did not contain valid UTF-8");
    EXPECT_EQ(read_text(hosts_), "# caf\xE9\n");
    write_text(hosts_, kUserHosts);
  }
  {
    // The backup's folder is gone: the hosts file must stay as it was.
    HostsBlocker no_folder(platform::make_hosts_file_access(), hosts_, dir_ / "gone" / "backup.txt");
    const BlockerOutcome outcome = no_folder.apply(true, sites_);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "No such file or directory (os error 2)");
    EXPECT_EQ(read_text(hosts_), kUserHosts);
  }
}

// Runs `body` in a child with private mounts.
testing::ChildOutcome with_private_mounts(const std::function<std::string()>& body) {
  return testing::run_in_child([&]() -> std::string {
    if (std::string failed = testing::enter_private_mounts(); !failed.empty()) return failed;
    return body();
  });
}

bool lacks_privilege(const testing::ChildOutcome& outcome) {
  return outcome.output.rfind(testing::kNoNamespaces, 0) == 0;
}

TEST_F(HostsFileOnDisk, ReadOnlyMountGivesTheGrantAdminTexts) {
  const std::string with_section = kUserHosts + kNewsSection;
  const Path second = dir_ / "hosts-with-section";
  write_text(second, with_section);

  const testing::ChildOutcome outcome = with_private_mounts([&]() -> std::string {
    for (const Path& file : {hosts_, second}) {
      if (std::string failed = testing::bind_file(file, file, true); !failed.empty()) return failed;
    }
    std::ostringstream out;
    // Even root cannot open a file on a read-only mount for writing.
    const int fd = ::open(hosts_.c_str(), O_RDWR);
    out << "open for writing: " << (fd < 0 ? std::strerror(errno) : "succeeded") << "\n";
    HostsBlocker add(platform::make_hosts_file_access(), hosts_, backup_);
    HostsBlocker remove(platform::make_hosts_file_access(), second, backup_);
    out << add.apply(true, sites_).text << "\n";
    out << remove.apply(false, sites_).text << "\n";
    out << remove.apply(true, {}).text << "\n";
    // Nothing to change: no right needed.
    out << remove.apply(true, sites_).text << "\n";
    return out.str();
  });
  if (lacks_privilege(outcome)) GTEST_SKIP() << outcome.output;
  EXPECT_EQ(outcome.output,
            "open for writing: Read-only file system\n"
            "Sites not blocked: grant admin. Hosts file unchanged; app blocking still works.\n"
            "Sites still blocked: grant admin to remove the hosts block. App blocking still works.\n"
            "Sites still blocked: grant admin to remove the hosts block. App blocking still works.\n"
            "Hosts blocking active (exact hosts + www)\n");
  EXPECT_EQ(read_text(hosts_), kUserHosts);
  EXPECT_EQ(read_text(second), with_section);
  EXPECT_FALSE(std::filesystem::exists(backup_)) << "no backup without the right to write";
}

TEST_F(HostsFileOnDisk, FullDiskGivesTheRecoveryText) {
  const Path small = dir_ / "small";
  std::filesystem::create_directory(small);
  const testing::ChildOutcome outcome = with_private_mounts([&]() -> std::string {
    // One page of room: the file fits, the file with the section does not.
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k") != 0) return testing::errno_text("mount tmpfs");
    const std::string user(4000, '#');
    write_text(small / "hosts", user + "\n");
    HostsBlocker hosts(platform::make_hosts_file_access(), small / "hosts", backup_);
    const BlockerOutcome outcome = hosts.apply(true, sites_);
    return outcome.text + "\n" + (read_text(backup_) == user + "\n" ? "backup kept the original" : "bad backup");
  });
  if (lacks_privilege(outcome)) GTEST_SKIP() << outcome.output;
  EXPECT_EQ(outcome.output, "Hosts update failed: No space left on device (os error 28). Emergency recovery: " +
                                display_path(backup_) + "\nbackup kept the original");
}

// Every address `getent` gives for `name` in one database, sorted (the
// order depends on the system's address preferences), or the exit status
// when it finds none.
std::string resolve(const std::string& database, const std::string& name) {
  const std::string command = "getent " + database + " " + name + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::set<std::string> addresses;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream words(line);
    std::string address;
    if (words >> address) addresses.insert(address);
  }
  const int status = ::pclose(pipe);
  if (addresses.empty()) return "exit " + std::to_string(WEXITSTATUS(status));
  std::string joined;
  for (const std::string& address : addresses) joined += (joined.empty() ? "" : " ") + address;
  return joined;
}

TEST(HostsBlockingEndToEnd, GetentSeesTheBlockUntilUnlock) {
  TempDir dir;
  const Path hosts = dir / "hosts";
  const Path nsswitch = dir / "nsswitch.conf";
  const Path config = dir / "config";
  std::filesystem::create_directory(config);
  write_text(hosts, kUserHosts);
  // Names resolve from the hosts file alone, so that the answers after
  // unlocking do not depend on a network.
  write_text(nsswitch, "hosts: files\n");
  const std::string machine_hosts = read_text("/etc/hosts");
  const FileIdentity machine_before = identity_of("/etc/hosts");

  const testing::ChildOutcome outcome = with_private_mounts([&]() -> std::string {
    if (std::string failed = testing::bind_file(hosts, "/etc/hosts"); !failed.empty()) return failed;
    if (std::string failed = testing::bind_file(nsswitch, "/etc/nsswitch.conf"); !failed.empty()) return failed;
    // Never go on unless /etc/hosts now is the temporary file.
    if (identity_of("/etc/hosts").inode != identity_of(hosts).inode) return "bind mount did not take";

    Blockers blockers = platform::make_system_blockers(platform::system_hosts_path())(config);
    std::ostringstream out;
    out << "locked: " << blockers.sites->apply(true, {"news.example", "zoo.example"}).text << "\n";
    for (const char* name : {"news.example", "www.news.example", "zoo.example", "www.zoo.example", "nas.lan"}) {
      out << name << " v4: " << resolve("ahostsv4", name) << "; hosts: " << resolve("hosts", name) << "\n";
    }
    out << "unlocked: " << blockers.sites->apply(false, {"news.example", "zoo.example"}).text << "\n";
    for (const char* name : {"news.example", "www.news.example", "nas.lan"}) {
      out << name << " v4: " << resolve("ahostsv4", name) << "\n";
    }
    return out.str();
  });
  // Over IPv4 the section answers 0.0.0.0; the C library also maps its
  // "::1" line to 127.0.0.1 for IPv4, and `getent hosts` asks for IPv6
  // first, so it answers "::1".
  EXPECT_EQ(outcome.output,
            "locked: Hosts blocking active (exact hosts + www)\n"
            "news.example v4: 0.0.0.0 127.0.0.1; hosts: ::1\n"
            "www.news.example v4: 0.0.0.0 127.0.0.1; hosts: ::1\n"
            "zoo.example v4: 0.0.0.0 127.0.0.1; hosts: ::1\n"
            "www.zoo.example v4: 0.0.0.0 127.0.0.1; hosts: ::1\n"
            "nas.lan v4: 10.0.0.2; hosts: 10.0.0.2\n"
            "unlocked: Sites unblocked\n"
            "news.example v4: exit 2\n"
            "www.news.example v4: exit 2\n"
            "nas.lan v4: 10.0.0.2\n");
  EXPECT_EQ(read_text(hosts), kUserHosts) << "the user's lines must come back byte for byte";
  EXPECT_EQ(read_text(config / "hosts.before-tallylock.txt"), kUserHosts);
  EXPECT_EQ(read_text("/etc/hosts"), machine_hosts);
  const FileIdentity machine_after = identity_of("/etc/hosts");
  EXPECT_EQ(machine_after.modified.tv_sec, machine_before.modified.tv_sec);
  EXPECT_EQ(machine_after.modified.tv_nsec, machine_before.modified.tv_nsec);
}

}  // namespace
}  // namespace kinetta
