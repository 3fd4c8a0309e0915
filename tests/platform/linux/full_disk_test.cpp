// Atomic writes on a disk that is full: the kernel's own "no space" error,
// from a tiny tmpfs in a private mount namespace (as root), and from
// /dev/full standing in for the temporary file, which needs no privilege
// (every write to it fails with ENOSPC, while opening it succeeds).
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "blocker_sandbox.h"
#include "core/storage.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

TEST(FullDisk, AFullConfigurationFolderKeepsTheStateFileAndLeavesTheTemporaryFile) {
  TempDir dir;
  const Path config = dir / "velmar.tovari.kinetta";
  std::filesystem::create_directory(config);
  const testing::ChildOutcome outcome = testing::run_in_child([&]() -> std::string {
    if (std::string failed = testing::enter_private_mounts(); !failed.empty()) return failed;
    // One page of room, which the state file already takes.
    if (::mount("tmpfs", config.c_str(), "tmpfs", 0, "size=4k") != 0) return testing::errno_text("mount tmpfs");
    auto fs = platform::make_file_system();
    Json gate = Json::object();
    gate["locked"] = true;
    if (!write_json_atomic(*fs, config / "gate-state.json", gate)) return "the first write did not fit";
    gate["locked"] = false;
    const Status full = write_json_atomic(*fs, config / "gate-state.json", gate);
    std::string out = full.ok() ? "written" : full.error();
    out += "\n" + read_text(config / "gate-state.json");
    out += std::filesystem::exists(config / "gate-state.json.tmp") ? "\ntemporary file left" : "\nno temporary file";
    return out;
  });
  if (outcome.output.rfind(testing::kNoNamespaces, 0) == 0) GTEST_SKIP() << outcome.output;
  EXPECT_EQ(outcome.output, "No space left on device (os error 28)\n{\n  \"locked\": true\n}\ntemporary file left");
}

TEST(FullDisk, AFailedWriteKeepsTheTargetAndTheNextWriteReusesTheTemporaryFile) {
  TempDir dir;
  auto fs = platform::make_file_system();
  const Path target = dir / "gate-state.json";
  write_text(target, "{\n  \"locked\": true\n}");
  ASSERT_EQ(::symlink("/dev/full", (dir / "gate-state.json.tmp").c_str()), 0);

  Json record = Json::object();
  record["locked"] = false;
  const Status status = write_json_atomic(*fs, target, record);

  EXPECT_EQ(status.error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_text(target), "{\n  \"locked\": true\n}");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "gate-state.json.tmp"));

  // Room again, with a partial copy where the device stood: the next write
  // truncates it and goes through.
  std::filesystem::remove(dir / "gate-state.json.tmp");
  write_text(dir / "gate-state.json.tmp", "{\n  \"locked\": fa");
  ASSERT_TRUE(write_json_atomic(*fs, target, record).ok());
  EXPECT_EQ(read_text(target), "{\n  \"locked\": false\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "gate-state.json.tmp"));
}

}  // namespace
}  // namespace kinetta
