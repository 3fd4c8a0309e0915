// The real program at rest and its status endpoint under load: CPU of all its
// processes over a fixed window with the gate locked, first with the window
// shown and then closed to the tray, their memory at rest, requests per second and latency of GET /status with wrk at several
// connection counts, and GET /status while many other clients hold
// connections open without finishing their requests. Run by
// bench/endpoint-app.sh, which provides the display, the session bus and a
// network namespace of its own (the endpoint's port is fixed); prints
// Markdown for BENCHMARKS.md.
//
// usage: desktop_endpoint_bench [idle seconds] [wrk seconds per run] [label=program ...]
// With 0 wrk seconds only the figures at rest are taken (the slow-client rows
// too are left out).
// Without programs it measures build/kinetta; with several (say, a build of
// an earlier commit and this one) it measures each in turn, in one run.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"
#include "process_cpu.h"
#include "programs.h"
#include "x11_windows.h"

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

double tree_cpu_percent(const TreeSample& before, const TreeSample& after) {
  double total = 0;
  for (const auto& [name, percent] : cpu_between(before, after)) total += percent;
  return total;
}

// Clients that keep `count` connections to the endpoint open without ever
// finishing a request: half of them send nothing, half send their head a
// byte every 500 ms, endlessly. A connection the program closes is opened
// again at once, so the count stays as it is.
class SlowClients {
 public:
  explicit SlowClients(int count) : sockets_(count, -1), sent_(count, 0) {
    for (int i = 0; i < count; ++i) sockets_[i] = connect_to_endpoint();
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
    for (int sock : sockets_) {
      if (sock >= 0) ::close(sock);
    }
  }
  int reopened() const { return reopened_; }

 private:
  void run() {
    const std::string head = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (long tick = 0; !stop_; ++tick) {
      for (std::size_t i = 0; i < sockets_.size(); ++i) {
        if (closed(sockets_[i])) {
          if (sockets_[i] >= 0) ::close(sockets_[i]);
          sockets_[i] = connect_to_endpoint();
          sent_[i] = 0;
          ++reopened_;
        }
        const bool trickles = i % 2 == 1;
        if (!trickles || (tick + static_cast<long>(i)) % 5 != 0) continue;
        const char byte = sent_[i] < head.size() ? head[sent_[i]] : 'a';
        if (::send(sockets_[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent_[i];
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  static bool closed(int sock) {
    if (sock < 0) return true;
    pollfd entry{sock, POLLIN, 0};
    if (::poll(&entry, 1, 0) <= 0) return false;
    char byte = 0;
    return ::recv(sock, &byte, 1, MSG_DONTWAIT) <= 0;
  }

  std::vector<int> sockets_;
  std::vector<std::size_t> sent_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> reopened_ = 0;
  std::thread thread_;
};

std::string milliseconds_text(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms < 10 ? "%.2f ms" : "%.0f ms", ms);
  return text;
}

// Up to `requests` GET /status one after another, each given `bound`; gives
// up after five in a row without an answer.
void slow_client_row(const std::string& label, int connections, int requests, std::chrono::milliseconds bound,
                     pid_t app) {
  SlowClients clients(connections);
  std::this_thread::sleep_for(1s);  // all connected and trickling
  const TreeSample before = sample_tree(app);
  std::vector<double> answered_ms;
  int sent = 0;
  int unanswered_in_a_row = 0;
  while (sent < requests && unanswered_in_a_row < 5) {
    ++sent;
    const auto start = Clock::now();
    const std::string answer = exchange_within("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", bound);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) {
      answered_ms.push_back(ms);
      unanswered_in_a_row = 0;
    } else {
      ++unanswered_in_a_row;
    }
    std::this_thread::sleep_for(50ms);
  }
  const TreeSample after = sample_tree(app);
  std::sort(answered_ms.begin(), answered_ms.end());
  auto percentile = [&](double p) {
    if (answered_ms.empty()) return std::string("–");
    return milliseconds_text(answered_ms[static_cast<std::size_t>(p * (answered_ms.size() - 1))]);
  };
  std::printf("| %s | %d | %zu of %d | %s | %s | %s | %d | %.1f %% |\n", label.c_str(), connections,
              answered_ms.size(), sent, percentile(0.5).c_str(), percentile(0.99).c_str(), percentile(1.0).c_str(),
              clients.reopened(), tree_cpu_percent(before, after));
}

bool wait_for_endpoint(AppProcess& app) {
  if (eventually([] { return !get_status_document().empty(); })) return true;
  std::fprintf(stderr, "the endpoint never answered\n%s\n", app.stderr_text().c_str());
  return false;
}

struct RestAndLoad {
  std::vector<std::string> rest;
  std::string memory;
  std::vector<std::string> wrk;
};

std::string per_process(const std::map<std::string, double>& shares) {
  std::string text;
  for (const auto& [name, percent] : shares) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.2f %%", text.empty() ? "" : ", ", name.c_str(), percent);
    text += part;
  }
  return text;
}

// CPU of all the program's processes over `seconds` as one table row; the
// busiest threads go to the standard error stream, to show where it went.
std::string rest_row(const std::string& label, const std::string& state, pid_t app, int seconds) {
  const TreeSample before = sample_tree(app);
  const auto threads_before = thread_times(before);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const TreeSample after = sample_tree(app);
  const double elapsed = std::chrono::duration<double>(after.at - before.at).count();
  std::fprintf(stderr, "%s, %s: busiest threads\n", label.c_str(), state.c_str());
  int shown = 0;
  for (const ThreadShare& thread : busiest_threads(threads_before, thread_times(after), elapsed)) {
    if (shown++ == 12) break;
    std::fprintf(stderr, "  %-48s %.3f %%\n", thread.name.c_str(), thread.percent);
  }
  char row[512];
  std::snprintf(row, sizeof row, "| %s | %s, %zu processes | %.2f %% | %s |", label.c_str(), state.c_str(),
                after.processes.size(), tree_cpu_percent(before, after), per_process(cpu_between(before, after)).c_str());
  return row;
}

std::string memory_row(const std::string& label, pid_t app) {
  long rss = 0, pss = 0;
  std::string parts;
  for (const ProcessMemory& memory : memory_of_tree(app)) {
    rss += memory.rssKb;
    pss += memory.pssKb;
    parts += (parts.empty() ? "" : ", ") + memory.name + " " + std::to_string(memory.pssKb / 1024) + " MB";
  }
  char row[512];
  std::snprintf(row, sizeof row, "| %s | %ld MB | %ld MB | %ld MB | %s |", label.c_str(), pss / 1024, rss / 1024,
                tree_unique_kb(app) / 1024, parts.c_str());
  return row;
}

std::optional<WindowInfo> main_window(X11Windows& x11, pid_t app) {
  for (const WindowInfo& info : x11.windows_of(app)) {
    if (info.title == "Kinetta") return info;
  }
  return std::nullopt;
}

// At rest with the window shown (gate locked, the page on its first view),
// the memory of that moment, then at rest with the window closed to the tray
// (the close button: WM_DELETE_WINDOW); the wrk rows follow unless
// `load_seconds` is 0.
bool measure_rest_and_load(const Program& program, int idle_seconds, int load_seconds, RestAndLoad& out) {
  AppFolders folders;
  AppProcess app(folders, AppOptions{.program = program.path});
  if (!wait_for_endpoint(app)) return false;
  X11Windows x11;
  if (!eventually([&] { return main_window(x11, app.pid()).value_or(WindowInfo{}).viewable; })) {
    std::fprintf(stderr, "the window never showed\n");
    return false;
  }
  const std::string gate =
      get_status_document().find(R"("locked":true,)") != std::string::npos ? "gate locked" : "gate open";
  // Let start-up work (the web process loading the page) settle first.
  std::this_thread::sleep_for(15s);
  out.rest.push_back(rest_row(program.label, gate + ", window shown", app.pid(), idle_seconds));
  out.memory = memory_row(program.label, app.pid());

  x11.request_close(main_window(x11, app.pid())->id);
  if (!eventually([&] { return !main_window(x11, app.pid()).value_or(WindowInfo{}).viewable; })) {
    std::fprintf(stderr, "the window never closed\n");
    return false;
  }
  std::this_thread::sleep_for(5s);
  out.rest.push_back(rest_row(program.label, gate + ", window closed to the tray", app.pid(), idle_seconds));

  for (int connections : {1, 4, 16}) {
    if (load_seconds <= 0) break;
    const int threads = connections < 2 ? 1 : 2;
    const std::string result = run_command("wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                           " -d" + std::to_string(load_seconds) +
                                           "s --latency http://127.0.0.1:17843/status");
    const bool failed =
        result.find("Socket errors") != std::string::npos || result.find("Non-2xx") != std::string::npos;
    char row[256];
    std::snprintf(row, sizeof row, "| %s | %d connection(s), %d thread(s) | %s | %s | %s | %s |",
                  program.label.c_str(), connections, threads, field_after(result, "Requests/sec:").c_str(),
                  field_after(result, " 50%").c_str(), field_after(result, " 99%").c_str(),
                  failed ? "yes (see wrk)" : "none");
    out.wrk.push_back(row);
  }
  return true;
}

int run(int idle_seconds, int load_seconds, const std::vector<Program>& programs) {
  std::vector<RestAndLoad> results(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!measure_rest_and_load(programs[i], idle_seconds, load_seconds, results[i])) return 1;
  }
  std::printf("| Build | At rest, 15 s after start | CPU over %d s, all processes (100 %% = one core) | per "
              "process |\n|---|---|---|---|\n",
              idle_seconds);
  for (const RestAndLoad& result : results) {
    for (const std::string& row : result.rest) std::printf("%s\n", row.c_str());
  }
  std::printf("\n| Build | Memory at rest, window shown, all processes: PSS | RSS | each page once | PSS per "
              "process |\n|---|---|---|---|---|\n");
  for (const RestAndLoad& result : results) std::printf("%s\n", result.memory.c_str());
  std::fflush(stdout);
  if (load_seconds <= 0) return 0;
  std::printf("\n| Build | wrk, GET /status, %d s | requests/s | p50 | p99 | errors |\n|---|---|---|---|---|---|\n",
              load_seconds);
  for (const RestAndLoad& result : results) {
    for (const std::string& row : result.wrk) std::printf("%s\n", row.c_str());
  }

  std::printf(
      "\n| Build | idle + trickling connections | GET /status answered within 3 s | p50 | p99 | max | connections "
      "the program closed | CPU of the program meanwhile |\n|---|---|---|---|---|---|---|---|\n");
  std::fflush(stdout);
  for (const Program& program : programs) {
    for (int connections : {80, 140, 200}) {
      AppFolders folders;
      AppProcess app(folders, AppOptions{.program = program.path});
      if (!wait_for_endpoint(app)) return 1;
      std::this_thread::sleep_for(5s);
      slow_client_row(program.label, connections, 200, 3s, app.pid());
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace
}  // namespace kinetta::e2e

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int load_seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  const auto programs = kinetta::e2e::programs_from(argc, argv, 3);
  return kinetta::e2e::run(idle_seconds, load_seconds, programs);
}
