// A process killed at any moment while it rewrites its files never leaves a
// torn file under a target name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "core/storage.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

// Each record carries its iteration number twice, in two fields, so that a
// file mixing two writes would show.
// Tells the parent through `ready_fd` once the first round is on disk.
void rewrite_forever(const Path& folder, int ready_fd) {
  auto fs = platform::make_file_system();
  Settings settings = normalize_settings(default_settings());
  Gate gate;
  gate.cycle = gate.calendarDay = "2026-03-14";
  PostureStats stats;
  stats.day = "2026-03-14";
  for (std::uint32_t i = 1;; ++i) {
    settings.targetReps = 1 + i % 500;
    settings.blockedApps.assign(1 + i % 7, "app" + std::to_string(i));
    gate.revision = i;
    gate.cycleReps = i % 500;
    stats.nudges = i;
    stats.goodSeconds = i * 0.5;
    (void)write_settings_file(*fs, folder / "settings.json", settings);
    (void)write_json_atomic(*fs, folder / "gate-state.json", gate_to_json(gate));
    (void)write_json_atomic(*fs, folder / "posture-stats.json", posture_stats_to_json(stats));
    if (i == 1) {
      const char ready = 1;
      (void)!write(ready_fd, &ready, 1);
      close(ready_fd);
    }
  }
}

void expect_complete_files(const Path& folder) {
  auto fs = platform::make_file_system();
  const FileRead settings_file = fs->read_file(folder / "settings.json");
  ASSERT_EQ(settings_file.outcome, FileRead::Outcome::Read);
  {
    auto settings = parse_settings_text(settings_file.bytes);
    ASSERT_TRUE(settings.ok()) << settings.error();
    ASSERT_FALSE(settings->blockedApps.empty());
    for (const std::string& app : settings->blockedApps) EXPECT_EQ(app, settings->blockedApps.front());
  }
  const FileRead gate_file = fs->read_file(folder / "gate-state.json");
  ASSERT_EQ(gate_file.outcome, FileRead::Outcome::Read);
  {
    auto gate = parse_gate_text(gate_file.bytes);
    ASSERT_TRUE(gate.ok()) << gate.error();
    EXPECT_EQ(gate->cycleReps, gate->revision % 500);
  }
  const FileRead stats_file = fs->read_file(folder / "posture-stats.json");
  ASSERT_EQ(stats_file.outcome, FileRead::Outcome::Read);
  {
    auto stats = parse_posture_stats_text(stats_file.bytes);
    ASSERT_TRUE(stats.ok()) << stats.error();
    EXPECT_EQ(stats->goodSeconds, stats->nudges * 0.5);
  }
}

TEST(AtomicWriteCrash, KilledWriterNeverLeavesATornFile) {
  testing::TempDir dir;
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> delay_us(0, 30000);
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      rewrite_forever(dir.path(), ready[1]);
      _exit(0);
    }
    close(ready[1]);
    // The kill lands at a random moment of the rewriting, never before it began.
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    usleep(static_cast<useconds_t>(delay_us(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    expect_complete_files(dir.path());
    if (::testing::Test::HasFailure()) FAIL() << "torn file after round " << round;
  }
}

}  // namespace
}  // namespace kinetta
