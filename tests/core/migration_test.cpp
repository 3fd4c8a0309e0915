/*
 * Runs migrate_legacy_settings against real folders in a temporary root, through the platform file
 * system rather than a mock, and then looks at what is on disk. The fixture tests lay out the old
 * folder, call the migration and check the new folder, the old one and any temporary folder beside
 * them. The refusal cases fail at different stages and compare the error text. The last test
 * chains the migration with a service start, which has to come second because the service reads
 * the copied files.
 */
#include "core/migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/platform.h"
#include "support/service_fixture.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using testing::read_text;
using testing::write_text;

class Migration : public ::testing::Test {
 protected:
  testing::TempDir root;
  Path config = root / "velmar.tovari.kinetta";
  Path legacy = root / "velmar.tovari.tallylock";
  std::unique_ptr<FileSystem> fs = platform::make_file_system();
  // Fixed, so that the name of the temporary folder is known in advance; the leftover test creates
  // ".kinetta-migration-4242" to collide with it.
  static constexpr unsigned long kPid = 4242;

  Status migrate() { return migrate_legacy_settings(*fs, config, kPid); }

  void make_legacy() {
    std::filesystem::create_directories(legacy / "sub");
    write_text(legacy / "settings.json", R"({"targetReps": 12})");
    write_text(legacy / "gate-state.json", "{}");
    write_text(legacy / "posture-stats.json", R"({"nudges": 2})");
    write_text(legacy / "sub" / "note.txt", "kept");
    std::filesystem::permissions(legacy / "posture-stats.json", std::filesystem::perms::owner_read);
  }

  // Looks in the parent of config, where the temporary folder is made. rfind with position 0 is a
  // starts-with test, so a folder for another process number would be found too.
  bool temporary_left() {
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
      if (entry.path().filename().string().rfind(".kinetta-migration-", 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(Migration, TakesOverTheFormerFolderAndLeavesItUntouched) {
  make_legacy();
  ASSERT_TRUE(migrate().ok());
  EXPECT_EQ(read_text(config / "settings.json"), R"({"targetReps": 12})");
  EXPECT_EQ(read_text(config / "posture-stats.json"), R"({"nudges": 2})");
  EXPECT_EQ(read_text(config / "sub" / "note.txt"), "kept");
  EXPECT_EQ(read_text(legacy / "settings.json"), R"({"targetReps": 12})");
  EXPECT_FALSE(temporary_left());
}

TEST_F(Migration, NothingHappensWhenTheNewFolderExistsOrTheOldOneDoesNot) {
  // There is no old folder yet, so this call must succeed without creating anything. It has to run
  // before make_legacy().
  EXPECT_TRUE(migrate().ok());
  EXPECT_FALSE(std::filesystem::exists(config));

  make_legacy();
  std::filesystem::create_directory(config);  // empty, and still kept as it is
  EXPECT_TRUE(migrate().ok());
  EXPECT_TRUE(std::filesystem::is_empty(config));
}

TEST_F(Migration, FormerFolderMustBeARealFolder) {
#ifndef _WIN32
  // Links need a privilege on Windows and cannot be made under wine at all;
  // the Windows link decision is tested on its own.
  std::filesystem::create_directory(root / "elsewhere");
  std::filesystem::create_directory_symlink(root / "elsewhere", legacy);
  // The link points to a real folder and is still refused, so the check looks at the link itself
  // and does not follow it.
  EXPECT_EQ(migrate().error(), "Legacy settings must be a directory");

  // Removes the link and not its target, which frees the name for the plain file below.
  std::filesystem::remove(legacy);
#endif
  write_text(legacy, "a file");
  EXPECT_EQ(migrate().error(), "Legacy settings must be a directory");
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(temporary_left());
}

#ifndef _WIN32  // links: see above
TEST_F(Migration, LinkInsideIsRefusedAndNoTemporaryFolderRemains) {
  make_legacy();
  // outside.txt is never created, so the refusal comes from the kind of entry and not from its
  // target. Being in "sub", it is found only by descending.
  std::filesystem::create_symlink(root / "outside.txt", legacy / "sub" / "link");
  EXPECT_EQ(migrate().error(), "Legacy settings contain a link or special file");
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(temporary_left());
}
#endif

TEST_F(Migration, LeftoverTemporaryFolderFailsWithTheSystemText) {
  make_legacy();
  std::filesystem::create_directory(root / ".kinetta-migration-4242");
  const Status status = migrate();
  ASSERT_FALSE(status.ok());
#ifdef _WIN32
  const std::string exists_code = "183";  // ERROR_ALREADY_EXISTS
#else
  const std::string exists_code = "17";  // EEXIST
#endif
  // Only the number is compared, because the wording before it depends on the system.
  EXPECT_THAT(status.error(), ::testing::MatchesRegex(".+ \\(os error " + exists_code + "\\)"));
  EXPECT_FALSE(std::filesystem::exists(config));
}

TEST_F(Migration, ConfigWithoutParent) { EXPECT_EQ(migrate_legacy_settings(*fs, Path("kinetta"), kPid).error(),
                                                   "App config has no parent"); }

#ifndef _WIN32
TEST_F(Migration, UnreadableFileFailsTheCopy) {
  make_legacy();
  // A FIFO cannot be copied as a regular file, not even by root.
  ASSERT_EQ(::mkfifo((legacy / "pipe").c_str(), 0600), 0);
  const Status status = migrate();
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error(), ::testing::MatchesRegex(".+ \\(os error [0-9]+\\)"));
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(temporary_left());
}
#endif

// The whole first start: migration, then the service loads the copied files.
class MigratedStart : public testing::ServiceFixture {};

TEST_F(MigratedStart, ServiceLoadsTheTakenOverFiles) {
  const Path legacy = root / "velmar.tovari.tallylock";
  std::filesystem::create_directories(legacy);
  testing::write_text(legacy / "settings.json", R"({"targetReps": 12, "exercises": []})");
  ASSERT_TRUE(migrate_legacy_settings(*fs, config, 1).ok());
  Service& s = start();
  EXPECT_EQ(s.get_snapshot().settings.targetReps, 12u);
  // The empty exercise list becomes one pushup entry that takes its target from targetReps, here
  // 12.
  EXPECT_EQ(s.get_snapshot().settings.exercises, (std::vector<ExerciseTarget>{{Exercise::Pushups, 12}}));
}

}  // namespace
}  // namespace kinetta
