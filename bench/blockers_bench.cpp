// The blockers' work on every refresh: the hosts file comparison on a large
// user hosts file, and one application pass over this machine's processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/app_blocker.h"
#include "core/hosts_blocker.h"
#include "platform/platform.h"
#include "platform/system_blockers.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

// A community ad-blocking list merged into the hosts file: 173,657 lines
// of about 29 bytes, some 5 MB.
constexpr int kUserEntries = 173657;

const std::vector<std::string>& sites() {
  static const std::vector<std::string> list = {
      "chatgpt.example", "openai.example", "claude.example", "gemini.example",  "grok.example",
      "perplexity.example", "x.example",   "twitter.example", "youtube.example", "reddit.example",
      "instagram.example", "facebook.example", "tiktok.example", "linkedin.example"};
  return list;
}

std::string user_hosts() {
  std::string text = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
  text.reserve(static_cast<std::size_t>(kUserEntries) * 30);
  char line[64];
  for (int i = 0; i < kUserEntries; ++i) {
    const int length = std::snprintf(line, sizeof line, "0.0.0.0 ad%06d.ads.example\n", i);
    text.append(line, static_cast<std::size_t>(length));
  }
  return text;
}

// The large file with the section already in place: what every refresh
// finds while the gate stays locked.
const std::string& steady_hosts() {
  static const std::string text = *rewrite_hosts(user_hosts(), sites());
  return text;
}

void BM_RewriteHostsLargeFile(benchmark::State& state) {
  const std::string& text = steady_hosts();
  for (auto _ : state) {
    Result<std::string> rewritten = rewrite_hosts(text, sites());
    benchmark::DoNotOptimize(rewritten);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["file_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_RewriteHostsLargeFile)->Unit(benchmark::kMillisecond);

void BM_ApplySteadyStateLargeFile(benchmark::State& state) {
  testing::TempDir dir;
  testing::write_text(dir / "hosts", steady_hosts());
  HostsBlocker blocker(platform::make_hosts_file_access(), dir / "hosts", dir / "hosts.before-tallylock.txt");
  for (auto _ : state) {
    BlockerOutcome outcome = blocker.apply(true, sites());
    if (!outcome.ok || outcome.text != "Hosts blocking active (exact hosts + www)") {
      state.SkipWithError(outcome.text.c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(steady_hosts().size()));
}
BENCHMARK(BM_ApplySteadyStateLargeFile)->Unit(benchmark::kMillisecond);

// Never ends anything: the entries name no real program, and a benchmark
// must not touch the machine's processes even if one did.
class NoEnder final : public ProcessEnder {
 public:
  Status end_process(ProcessId) override { return fail("not in a benchmark"); }
};

// Counts the processes a refresh finds, for the report.
class CountingTable final : public ProcessTable {
 public:
  CountingTable() : real_(platform::make_process_table(static_cast<ProcessId>(platform::current_process_id()))) {}
  void refresh(ProcessList& list) override {
    real_->refresh(list);
    seen = list.size();
  }
  ProcessId own_process_id() const override { return real_->own_process_id(); }
  std::size_t seen = 0;

 private:
  std::unique_ptr<ProcessTable> real_;
};

void BM_EnforcePassHundredEntries(benchmark::State& state) {
  std::vector<std::string> entries;
  for (int i = 0; i < 100; ++i) entries.push_back("no-such-app-" + std::to_string(i) + ".exe");
  auto table = std::make_unique<CountingTable>();
  CountingTable* counter = table.get();
  ProcessBlocker blocker(std::move(table), std::make_unique<NoEnder>());
  for (auto _ : state) {
    std::string text = blocker.enforce(entries);
    if (text != "Watching selected apps every 2 seconds") {
      state.SkipWithError(text.c_str());
      break;
    }
  }
  state.counters["processes"] = static_cast<double>(counter->seen);
}
BENCHMARK(BM_EnforcePassHundredEntries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kinetta
