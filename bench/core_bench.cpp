// The core's hot paths: a counted repetition end to end (with real, flushed
// writes), the bare writes it is made of, an idle refresh and a snapshot.
#include <benchmark/benchmark.h>

#include <atomic>

#include "core/commands.h"
#include "core/service.h"
#include "core/storage.h"
#include "platform/platform.h"
#include "support/manual_clock.h"
#include "support/recording_blockers.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using namespace std::chrono_literals;

// Counts the writes that reach the disk, to prove an idle refresh makes none.
class CountingFileSystem final : public FileSystem {
 public:
  // Takes ownership of the wrapped file system; every call is forwarded to it, so files really are
  // written and errors come back unchanged.
  explicit CountingFileSystem(std::unique_ptr<FileSystem> inner) : inner_(std::move(inner)) {}
  // Atomic, so a benchmark can read the count even if a write is made on another thread.
  std::atomic<long> writes{0};

  Status create_directories(const Path& p) override { return inner_->create_directories(p); }
  Status create_directory(const Path& p) override { return inner_->create_directory(p); }
  Result<bool> exists(const Path& p) override { return inner_->exists(p); }
  FileRead read_file(const Path& p) override { return inner_->read_file(p); }
  Status write_file_flushed(const Path& p, std::string_view bytes) override {
    // Counted before the call is forwarded, so a failed write counts too. Renames, replacements
    // and copies are not counted.
    ++writes;
    return inner_->write_file_flushed(p, bytes);
  }
  Status replace_file(const Path& a, const Path& b) override { return inner_->replace_file(a, b); }
  Status rename(const Path& a, const Path& b) override { return inner_->rename(a, b); }
  Result<PathKind> kind_of(const Path& p) override { return inner_->kind_of(p); }
  Result<std::vector<DirectoryEntry>> list_directory(const Path& p) override { return inner_->list_directory(p); }
  Status copy_file(const Path& a, const Path& b) override { return inner_->copy_file(a, b); }
  void remove_all(const Path& p) override { inner_->remove_all(p); }

 private:
  std::unique_ptr<FileSystem> inner_;
};

// Member order matters: the service is given the file system, so it is declared last and destroyed
// first, while the file system and the folder still exist.
struct Bench {
  testing::TempDir dir;
  testing::ManualClock clock;
  CountingFileSystem fs{platform::make_file_system()};
  std::unique_ptr<Service> service;

  Bench() {
    auto created = Service::create(dir / "config", clock, fs,
                                   testing::recording_blockers(std::make_shared<testing::BlockerLog>()));
    service = std::move(created).value();
    Settings settings = service->get_snapshot().settings;
    // The target of 500 goes with the limit of 499 in BM_RecordRepEndToEnd; change them together.
    settings.exercises = {{Exercise::Pushups, 500}};
    (void)service->save_settings(settings);
  }
};

// Only record_rep is timed. Moving the clock, reading the snapshot and locking again happen while
// the timer is paused.
void BM_RecordRepEndToEnd(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    state.PauseTiming();
    bench.clock.advance(401ms);
    Snapshot now = bench.service->get_snapshot();
    // At 499 repetitions the next one would reach the target of 500, so the gate is locked again
    // first. The snapshot that lock_now returns replaces the old one, because the call below needs
    // the current revision and count.
    if (now.gate.cycleReps >= 499) now = bench.service->lock_now().value();
    state.ResumeTiming();
    auto result = bench.service->record_rep(now.gate.revision, now.gate.cycleReps + 1, Exercise::Pushups);
    if (!result.ok()) state.SkipWithError(result.error().c_str());
  }
}
// Real time, because a flushed write spends much of its time waiting for the disk, which CPU time
// leaves out.
BENCHMARK(BM_RecordRepEndToEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The two atomic writes a repetition makes, and nothing else.
void BM_AtomicWritePair(benchmark::State& state) {
  // The service only supplies realistic contents; both JSON values are built before the loop, so
  // taking the snapshot and converting it are not timed.
  Bench bench;
  const Snapshot snapshot = bench.service->get_snapshot();
  const Json gate = gate_to_json(snapshot.gate);
  const Json stats = posture_stats_to_json(snapshot.postureStats);
  const Path folder = bench.dir / "config";
  for (auto _ : state) {
    Status written = write_json_atomic(bench.fs, folder / "gate-state.json", gate);
    // Skipped when the first write fails, so the error reported below is that of the first
    // failure.
    if (written) written = write_json_atomic(bench.fs, folder / "posture-stats.json", stats);
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_AtomicWritePair)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first refresh runs before the count is read, so anything it writes is not held against the
// idle ones. The manual clock stands still during the loop.
void BM_IdleRefresh(benchmark::State& state) {
  Bench bench;
  bench.service->refresh();
  const long writes_before = bench.fs.writes.load();
  for (auto _ : state) benchmark::DoNotOptimize(bench.service->refresh());
  // Compares totals after the loop, so a single write in any iteration fails the benchmark.
  if (bench.fs.writes.load() != writes_before) state.SkipWithError("an idle refresh wrote a file");
}
BENCHMARK(BM_IdleRefresh)->Unit(benchmark::kMicrosecond);

// Times the whole path on each pass: taking the snapshot, converting it to JSON and writing the
// text.
void BM_SnapshotSerialised(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    std::string text = write_json(snapshot_to_json(bench.service->get_snapshot()), -1);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnapshotSerialised)->Unit(benchmark::kMicrosecond);

// The same request made by command name through run_command, so finding and running the command is
// timed along with writing the reply as text.
void BM_GetSnapshotCommand(benchmark::State& state) {
  Bench bench;
  const Json args = Json::object();
  for (auto _ : state) {
    CommandReply reply = run_command(*bench.service, "get_snapshot", args);
    std::string text = write_json(reply.value, -1);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GetSnapshotCommand)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kinetta
