// The service under the page, the refresh loop, the endpoint and the tray all
// acting at once. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <numeric>
#include <thread>

#include "core/commands.h"
#include "core/status_endpoint.h"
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

// A connection that sends half a request and then nothing more.
socket_t half_request(int port) {
  const socket_t sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    (void)::send(sock, "GET /sta", 8, 0);
  }
  return sock;
}

void close_client(socket_t sock) {
#ifdef _WIN32
  ::closesocket(sock);
#else
  ::close(sock);
#endif
}

// The endpoint's reader and worker hand connections to each other while
// clients come and go, commands change the gate, and the endpoint is shut
// down with connections still open.
TEST_F(Concurrency, TheEndpointServesManyClientsWhileCommandsRun) {
  start();
  std::unique_ptr<StatusEndpoint> endpoint = start_status_endpoint(*service, 0);
  ASSERT_NE(endpoint, nullptr);
  const int port = endpoint->port();

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  auto asker = [&] {
    httplib::Client client("127.0.0.1", port);
    // Every request must be answered; how fast is the benchmark's business,
    // and a loaded machine (wine on two cores) can take seconds.
    client.set_connection_timeout(60);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    for (int i = 0; i < 25; ++i) {
      auto answer = client.Get("/status");
      if (answer && answer->status == 200 && answer->body.find("\"locked\":") != std::string::npos) ++answered;
    }
  };
  auto loiterer = [&] {
    std::vector<socket_t> open;
    while (!stop) {
      open.push_back(half_request(port));
      if (open.size() > 20) {
        close_client(open.front());
        open.erase(open.begin());
      }
      std::this_thread::sleep_for(1ms);
    }
    for (socket_t sock : open) close_client(sock);
  };
  auto commands = [&] {
    while (!stop) {
      (void)service->lock_now();
      (void)service->refresh();
    }
  };

  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i) askers.emplace_back(asker);
  std::thread loiter(loiterer);
  std::thread command_thread(commands);
  for (std::thread& thread : askers) thread.join();
  // Shut down while the loiterer still has connections open.
  endpoint.reset();
  stop = true;
  loiter.join();
  command_thread.join();
  EXPECT_EQ(answered.load(), 100);
}

}  // namespace
}  // namespace kinetta
