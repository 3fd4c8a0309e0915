// The real program at rest and its status endpoint under load: CPU of all its
// processes over a fixed window with the gate locked and the window shown,
// then requests per second and latency of GET /status with wrk at several
// connection counts. Run by bench/endpoint-app.sh, which provides the
// display, the session bus and a network namespace of its own (the
// endpoint's port is fixed); prints Markdown for BENCHMARKS.md.
//
// usage: desktop_endpoint_bench [idle seconds] [wrk seconds per run]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_harness.h"
#include "process_cpu.h"

namespace kinetta::e2e {
namespace {

// The value after `label` on the first line of `text` that holds it.
std::string field_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return "?";
  const std::size_t start = text.find_first_not_of(' ', at + label.size());
  return text.substr(start, text.find_first_of(" \n", start) - start);
}

std::string run_command(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

int run(int idle_seconds, int load_seconds) {
  AppFolders folders;
  AppProcess app(folders, AppOptions{});
  if (!eventually([] { return !get_status_document().empty(); })) {
    std::fprintf(stderr, "the endpoint never answered\n%s\n", app.stderr_text().c_str());
    return 1;
  }
  const bool locked = get_status_document().find(R"("locked":true,)") != std::string::npos;
  // Let start-up work (the web process loading the page) settle first.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  const TreeSample before = sample_tree(app.pid());
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const TreeSample after = sample_tree(app.pid());
  double idle = 0;
  for (const auto& [name, percent] : cpu_between(before, after)) idle += percent;

  std::printf("| At rest (gate %s, window shown, %zu processes) | CPU over %d s (100 %% = one core) |\n|---|---|\n",
              locked ? "locked" : "open", after.processes.size(), idle_seconds);
  std::printf("| kinetta and its WebKit processes | %.2f %% |\n\n", idle);

  std::printf("| wrk, GET /status, %d s | requests/s | p50 | p99 | errors |\n|---|---|---|---|---|\n", load_seconds);
  for (int connections : {1, 4, 16}) {
    const int threads = connections < 2 ? 1 : 2;
    const std::string out = run_command("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                        " -d" + std::to_string(load_seconds) +
                                        "s --latency http://127.0.0.1:17843/status");
    const bool failed = out.find("Socket errors") != std::string::npos || out.find("Non-2xx") != std::string::npos;
    std::printf("| %d connection(s), %d thread(s) | %s | %s | %s | %s |\n", connections, threads,
                field_after(out, "Requests/sec:").c_str(), field_after(out, " 50%").c_str(),
                field_after(out, " 99%").c_str(), failed ? "yes (see wrk)" : "none");
  }
  return 0;
}

}  // namespace
}  // namespace kinetta::e2e

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int load_seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  return kinetta::e2e::run(idle_seconds, load_seconds);
}
