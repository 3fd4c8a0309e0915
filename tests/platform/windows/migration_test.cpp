// The legacy migration over the Win32 file system: names beyond ASCII, as
// any user's files may have, are copied under the same names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/migration.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using testing::read_text;
using testing::write_text;

TEST(WindowsMigration, CopiesNamesBeyondAsciiUnderTheSameNames) {
  testing::TempDir root;
  const Path legacy = root / "velmar.tovari.tallylock";
  const Path config = root / "velmar.tovari.kinetta";
  const Path folder_name(u8"Notizen f\u00fcr J\u00f6rg");
  const Path file_name(u8"\u6771\u4eac-caf\u00e9.json");
  std::filesystem::create_directories(legacy / folder_name);
  write_text(legacy / "settings.json", "{}");
  write_text(legacy / folder_name / file_name, "kept");
  auto fs = platform::make_file_system();

  const Status migrated = migrate_legacy_settings(*fs, config, 77);

  ASSERT_TRUE(migrated.ok()) << migrated.error();
  EXPECT_EQ(read_text(config / "settings.json"), "{}");
  EXPECT_EQ(read_text(config / folder_name / file_name), "kept");
  EXPECT_FALSE(std::filesystem::exists(root / ".kinetta-migration-77"));
}

// A file another program holds without sharing it cannot be copied: the
// system's text ends the take-over, and the temporary folder goes again.
TEST(WindowsMigration, AFileThatCannotBeReadFailsWithTheSystemsTextAndLeavesNothing) {
  testing::TempDir root;
  const Path legacy = root / "velmar.tovari.tallylock";
  const Path config = root / "velmar.tovari.kinetta";
  std::filesystem::create_directories(legacy);
  write_text(legacy / "settings.json", "{}");
  write_text(legacy / "gate-state.json", "{}");
  platform::win32::Handle holder(::CreateFileW((legacy / "gate-state.json").c_str(), GENERIC_READ, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder.valid());
  auto fs = platform::make_file_system();

  const Status migrated = migrate_legacy_settings(*fs, config, 78);
  holder.reset();

  ASSERT_FALSE(migrated.ok());
  EXPECT_THAT(migrated.error(), ::testing::EndsWith(" (os error 32)"));
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(std::filesystem::exists(root / ".kinetta-migration-78"));
  EXPECT_EQ(read_text(legacy / "gate-state.json"), "{}");
}

}  // namespace
}  // namespace kinetta
