// The hosts file access through Win32 handles, and the whole site blocker
// on a stand-in hosts file in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/hosts_blocker.h"
#include "platform/system_blockers.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The file's identity: volume and index stay the same while the file is
// rewritten in place, and change when a new file is moved over it.
std::pair<DWORD, ULONGLONG> identity(const Path& path) {
  platform::win32::Handle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !::GetFileInformationByHandle(file.get(), &info)) return {0, 0};
  return {info.dwVolumeSerialNumber, (ULONGLONG(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

class WindowsHostsFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  Path hosts = dir / "hosts";
  std::unique_ptr<HostsFileAccess> access = platform::make_hosts_file_access();
};

TEST_F(WindowsHostsFileTest, OverwriteRewritesInPlaceAndCutsTheRest) {
  write_text(hosts, "127.0.0.1 localhost\r\n# a long comment that the new text does not reach\r\n");
  const auto before = identity(hosts);

  auto file = access->open_existing(hosts);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE((*file)->overwrite("short\n").ok());
  EXPECT_EQ((*file)->read_all().value(), "short\n");
  file->reset();

  EXPECT_EQ(read_text(hosts), "short\n");
  EXPECT_EQ(identity(hosts), before);
}

TEST_F(WindowsHostsFileTest, ReadAllSeesAnEditMadeByAnotherProgramMeanwhile) {
  write_text(hosts, "first\n");
  auto file = access->open_existing(hosts);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ((*file)->read_all().value(), "first\n");

  // Not locked against others: another writer gets in while it is open.
  write_text(hosts, "edited elsewhere\n");
  EXPECT_EQ((*file)->read_all().value(), "edited elsewhere\n");
}

// The stamp the site blocker compares between calls: the same file keeps its
// volume and index through an in-place rewrite, a file moved over the name
// has another index, and times are on the clock now_ns reads.
TEST_F(WindowsHostsFileTest, StampFollowsTheFileAndItsSize) {
  write_text(hosts, "127.0.0.1 localhost\r\n");
  const auto first = access->stamp(hosts);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size, 21u);
  EXPECT_EQ(access->stamp(hosts).value(), *first) << "an untouched file keeps its stamp";
  const std::int64_t minute = 60'000'000'000;
  EXPECT_LT(std::llabs(access->now_ns() - first->modifiedNs), minute);
  EXPECT_LT(std::llabs(access->now_ns() - first->changedNs), minute);

  auto file = access->open_existing(hosts);
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_TRUE((*file)->overwrite("# shorter\n").ok());
  file->reset();
  const FileStamp rewritten = access->stamp(hosts).value();
  EXPECT_EQ(rewritten.volume, first->volume);
  EXPECT_EQ(rewritten.file, first->file);
  EXPECT_EQ(rewritten.size, 10u);

  write_text(dir / "hosts.new", "# shorter\n");
  ASSERT_TRUE(::MoveFileExW((dir / "hosts.new").c_str(), hosts.c_str(), MOVEFILE_REPLACE_EXISTING));
  const FileStamp replaced = access->stamp(hosts).value();
  EXPECT_EQ(replaced.size, 10u);
  EXPECT_NE(replaced.file, first->file) << "another file under the same name";

  EXPECT_THAT(access->stamp(dir / "missing").error(), HasSubstr(" (os error 2)"));
}

TEST_F(WindowsHostsFileTest, OpenExistingNeverCreatesAFile) {
  auto file = access->open_existing(dir / "absent");
  ASSERT_FALSE(file.ok());
  EXPECT_THAT(file.error(), EndsWith(" (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST_F(WindowsHostsFileTest, ReadingAMissingFileFailsWithTheSystemsText) {
  auto text = access->read_file(dir / "absent");
  ASSERT_FALSE(text.ok());
  EXPECT_THAT(text.error(), EndsWith(" (os error 2)"));
}

TEST_F(WindowsHostsFileTest, CreateNewWritesOnceAndNeverReplaces) {
  const Path backup = dir / "hosts.before-tallylock.txt";
  EXPECT_FALSE(access->exists(backup));
  ASSERT_TRUE(access->create_new_flushed(backup, "original\r\n").ok());
  EXPECT_TRUE(access->exists(backup));
  EXPECT_EQ(read_text(backup), "original\r\n");

  const Status again = access->create_new_flushed(backup, "other");
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error(), HasSubstr(" (os error "));
  EXPECT_EQ(read_text(backup), "original\r\n");
}

// Opens `path` for reading the way another program may: letting others
// read it but not write it.
platform::win32::Handle hold_against_writers(const Path& path) {
  return platform::win32::Handle(
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

TEST_F(WindowsHostsFileTest, AFileHeldAgainstWritersCannotBeOpenedForWriting) {
  write_text(hosts, "x\n");
  platform::win32::Handle holder = hold_against_writers(hosts);
  ASSERT_TRUE(holder.valid());

  EXPECT_EQ(access->read_file(hosts).value(), "x\n");
  auto file = access->open_existing(hosts);
  ASSERT_FALSE(file.ok());
  EXPECT_THAT(file.error(), EndsWith(" (os error 32)"));
}

// The blocker as the program builds it, on a stand-in for the system's file.
class WindowsSiteBlockerTest : public WindowsHostsFileTest {
 protected:
  Path config = dir / "config";
  std::unique_ptr<SiteBlocker> blocker;

  void SetUp() override {
    std::filesystem::create_directory(config);
    Blockers blockers = platform::make_system_blockers(hosts)(config);
    blocker = std::move(blockers.sites);
  }
};

TEST_F(WindowsSiteBlockerTest, AddsAndRemovesTheSectionKeepingCrLfAndMakesOneBackup) {
  const std::string original = "127.0.0.1 localhost\r\n::1 localhost\r\n";
  write_text(hosts, original);
  const auto before = identity(hosts);

  const BlockerOutcome added = blocker->apply(true, {"news.example"});
  EXPECT_TRUE(added.ok);
  EXPECT_EQ(added.text, "Hosts blocking active (exact hosts + www)");
  EXPECT_EQ(read_text(hosts), original +
                                  "# BEGIN TALLYLOCK v1\n"
                                  "0.0.0.0 news.example\n::1 news.example\n"
                                  "0.0.0.0 www.news.example\n::1 www.news.example\n"
                                  "# END TALLYLOCK v1\n");
  EXPECT_EQ(read_text(config / "hosts.before-tallylock.txt"), original);

  const BlockerOutcome removed = blocker->apply(false, {"news.example"});
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.text, "Sites unblocked");
  EXPECT_EQ(read_text(hosts), original);
  EXPECT_EQ(identity(hosts), before);
  EXPECT_EQ(read_text(config / "hosts.before-tallylock.txt"), original);
}

// The blocker cannot tell a missing right from any other refusal to open
// the file for writing, and needs not: both read the same to the user.
TEST_F(WindowsSiteBlockerTest, WithoutWriteAccessNothingChangesAndNoBackupIsMade) {
  write_text(hosts, "127.0.0.1 localhost\n");
  platform::win32::Handle holder = hold_against_writers(hosts);
  ASSERT_TRUE(holder.valid());

  const BlockerOutcome outcome = blocker->apply(true, {"news.example"});
  holder.reset();

  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Sites not blocked: grant admin. Hosts file unchanged; app blocking still works.");
  EXPECT_EQ(read_text(hosts), "127.0.0.1 localhost\n");
  EXPECT_FALSE(std::filesystem::exists(config / "hosts.before-tallylock.txt"));
}

TEST_F(WindowsSiteBlockerTest, WithoutWriteAccessASectionCannotBeRemovedEither) {
  write_text(hosts, "127.0.0.1 localhost\n");
  ASSERT_TRUE(blocker->apply(true, {"news.example"}).ok);
  const std::string blocked = read_text(hosts);
  ASSERT_NE(blocked, "127.0.0.1 localhost\n");
  platform::win32::Handle holder = hold_against_writers(hosts);
  ASSERT_TRUE(holder.valid());

  const BlockerOutcome outcome = blocker->apply(false, {"news.example"});
  holder.reset();

  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, "Sites still blocked: grant admin to remove the hosts block. App blocking still works.");
  EXPECT_EQ(read_text(hosts), blocked);
}

TEST_F(WindowsSiteBlockerTest, AMissingHostsFileIsReportedWithTheSystemsText) {
  const BlockerOutcome outcome = blocker->apply(true, {"news.example"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_THAT(outcome.text, ::testing::StartsWith("Could not read hosts file: "));
  EXPECT_THAT(outcome.text, EndsWith(" (os error 2)"));
  EXPECT_FALSE(std::filesystem::exists(hosts));
}

}  // namespace
}  // namespace kinetta
