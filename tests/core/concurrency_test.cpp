// The service under the page, the refresh loop, the endpoint and the tray all
// acting at once. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "core/commands.h"
#include "core/storage.h"
#include "support/service_fixture.h"

namespace kinetta {
namespace {

using namespace std::chrono_literals;

// Every snapshot must show one consistent state: the cycle's total is the sum
// of the per-exercise counts, and a closed gate is never already complete.
void expect_consistent(const Snapshot& snapshot) {
  const Gate& gate = snapshot.gate;
  const std::uint32_t sum = std::accumulate(gate.exerciseReps.begin(), gate.exerciseReps.end(), 0u,
                                            [](std::uint32_t total, const auto& entry) { return total + entry.second; });
  EXPECT_EQ(gate.cycleReps, sum);
  if (gate.locked) EXPECT_FALSE(is_complete(gate, snapshot.settings));
}

class Concurrency : public testing::ServiceFixture {};

TEST_F(Concurrency, CommandsRefreshAndSnapshotsInterleaveSafely) {
  start();
  ASSERT_TRUE(save([](Settings& s) {
                s.exercises = {{Exercise::Pushups, 40}, {Exercise::Squats, 40}};
                s.unlockMode = UnlockMode::All;
                s.posture.enabled = true;
                s.posture.escalation = true;
                s.posture.baseline = PostureBaseline{0.8, {0.3, 0.3}, 0, 0.4};
              }).ok());
  const std::string day = service->get_snapshot().postureStats.day;

  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  auto reps = [&] {
    for (int i = 0; i < 60; ++i) {
      clock.advance(401ms);
      const Snapshot now = service->get_snapshot();
      const Exercise exercise = i % 2 == 0 ? Exercise::Pushups : Exercise::Squats;
      auto result = service->record_rep(now.gate.revision, now.gate.cycleReps + 1, exercise);
      if (result.ok()) {
        ++accepted;
        expect_consistent(result.value());
      }
    }
  };
  auto refresher = [&] {
    while (!stop) expect_consistent(service->refresh().snapshot);
  };
  auto readers = [&] {
    while (!stop) {
      const CommandReply reply = run_command(*service, "get_snapshot", Json::object());
      EXPECT_TRUE(reply.ok);
      EXPECT_EQ(write_json(reply.value, -1).front(), '{');
      (void)service->camera_state("posture");
    }
  };
  auto posture = [&] {
    for (int i = 0; i < 40; ++i) {
      clock.advance(61s);
      auto reply = service->record_posture(day, 1, 1, true);
      if (reply.result.ok()) expect_consistent(reply.result.value());
    }
  };
  auto locker = [&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(5ms);
      auto locked = service->lock_now();
      ASSERT_TRUE(locked.ok()) << locked.error();
      EXPECT_TRUE(locked->gate.locked);
    }
  };

  std::vector<std::thread> workers;
  workers.emplace_back(reps);
  workers.emplace_back(reps);
  workers.emplace_back(posture);
  workers.emplace_back(locker);
  std::thread refresh_thread(refresher);
  std::thread reader_thread(readers);
  for (std::thread& worker : workers) worker.join();
  stop = true;
  refresh_thread.join();
  reader_thread.join();

  EXPECT_GT(accepted.load(), 0);
  // What is on disk is what the service holds once the last write is done.
  const Snapshot last = service->lock_now().value();
  auto stored = parse_gate_text(config_file("gate-state.json"));
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(stored.value(), last.gate);
  auto stats = parse_posture_stats_text(config_file("posture-stats.json"));
  ASSERT_TRUE(stats.ok()) << stats.error();
  EXPECT_EQ(stats.value(), last.postureStats);
}

}  // namespace
}  // namespace kinetta
