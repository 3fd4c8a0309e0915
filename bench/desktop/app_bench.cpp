// Whole-process figures of the desktop program, measured from outside the
// way a user meets them: how long a start takes until the first refresh pass
// reaches the tray and the page ("gate-state"), how much memory the program
// and its WebKit processes hold at idle, and how long a command takes through
// the page bridge. Run by bench/desktop-app.sh, which provides the display
// and the session bus; prints a Markdown table.
//
// usage: desktop_app_bench [starts] [round trips]
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"
#include "process_cpu.h"
#include "session_bus.h"
#include "webdriver.h"
#include "x11_windows.h"

namespace kinetta::e2e {
namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// --- start-up -------------------------------------------------------------------

struct StartFigures {
  double endpointMs = 0;    // the status endpoint answers: service created
  double firstStateMs = 0;  // the first refresh pass reached the tray, and with it "gate-state"
  double windowMs = 0;      // the window is mapped
  std::vector<ProcessMemory> idle;
};

constexpr const char* kPostureLineAtStart = "Posture \u00b7 camera off";

std::string posture_line(SessionBus& bus, const TrayItem& item) {
  auto menu = bus.menu_of(item);
  if (!menu) return {};
  for (const MenuEntry& entry : menu.value()) {
    if (entry.label.rfind("Posture", 0) == 0 || entry.label.rfind("Camera", 0) == 0) return entry.label;
  }
  return {};
}

bool measure_start(SessionBus& bus, StartFigures& figures) {
  AppFolders folders;
  X11Windows x11;
  const std::size_t items_before = bus.registered_items().size();
  const auto start = Clock::now();
  AppProcess app(folders, {});

  // Polled as often as is useful without loading the program: every 2 ms.
  std::optional<TrayItem> item;
  bool first_state = false;
  bool window = false;
  bool endpoint = false;
  while (!(first_state && window && endpoint)) {
    if (ms_since(start) > 60000 || !app.running()) return false;
    if (!endpoint && !get_status_document().empty()) {
      figures.endpointMs = ms_since(start);
      endpoint = true;
    }
    if (!item && bus.registered_items().size() > items_before) item = bus.live_item();
    if (item && !first_state) {
      const std::string line = posture_line(bus, *item);
      if (!line.empty() && line != kPostureLineAtStart) {
        figures.firstStateMs = ms_since(start);
        first_state = true;
      }
    }
    if (!window) {
      for (const WindowInfo& info : x11.windows_of(app.pid())) {
        if (info.title == "Kinetta" && info.viewable) {
          figures.windowMs = ms_since(start);
          window = true;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  // Idle: the page loaded, the refresh loop running every 2 s.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  figures.idle = memory_of_tree(app.pid());
  (void)bus.activate_app_action("quit");
  return app.wait_for_exit().value_or(-1) == 0;
}

// --- the bridge -------------------------------------------------------------------

// Runs `count` commands one after another in the page; per call and per batch
// of ten in milliseconds (performance.now() is coarse, a batch is less so).
// A refusal is a round trip like any other.
constexpr const char* kRoundTrips = R"(
  const [command, args, count, done] = arguments;
  const handler = window.webkit.messageHandlers.kinetta;
  (async () => {
    const batches = [];
    const start = performance.now();
    for (let i = 0; i < count; i += 10) {
      const batchStart = performance.now();
      for (let j = 0; j < 10; ++j) await handler.postMessage({ command, args }).catch(() => null);
      batches.push((performance.now() - batchStart) / 10);
    }
    done({ mean: (performance.now() - start) / count, batches });
  })().catch((error) => done({ error: String(error) }));)";

struct RoundTrip {
  double mean = 0, p50 = 0, p99 = 0;
};

std::optional<RoundTrip> measure_round_trip(WebDriver& driver, const std::string& command, const Json& args,
                                            int count) {
  auto result = driver.execute_async(kRoundTrips, Json::array({command, args, count}));
  if (!result || !result->contains("batches")) return std::nullopt;
  std::vector<double> batches;
  for (const Json& value : (*result)["batches"]) batches.push_back(value.get<double>());
  return RoundTrip{(*result)["mean"].get<double>(), percentile(batches, 0.5), percentile(batches, 0.99)};
}

int run(int starts, int round_trips) {
  SessionBus bus;
  if (!bus.ready()) {
    std::fprintf(stderr, "no session bus, or another tray watcher runs\n");
    return 1;
  }

  std::vector<double> endpoint, first_state, window, total_rss, total_pss;
  std::vector<ProcessMemory> last_idle;
  for (int i = 0; i < starts; ++i) {
    StartFigures figures;
    if (!measure_start(bus, figures)) {
      std::fprintf(stderr, "start %d failed\n", i + 1);
      return 1;
    }
    endpoint.push_back(figures.endpointMs);
    first_state.push_back(figures.firstStateMs);
    window.push_back(figures.windowMs);
    long rss = 0, pss = 0;
    for (const ProcessMemory& memory : figures.idle) {
      rss += memory.rssKb;
      pss += memory.pssKb;
    }
    total_rss.push_back(static_cast<double>(rss) / 1024);
    total_pss.push_back(static_cast<double>(pss) / 1024);
    last_idle = figures.idle;
  }

  std::printf("| Start-up (%d starts) | median | min | max |\n|---|---|---|---|\n", starts);
  auto row = [](const char* what, const Spread& s, const char* unit) {
    std::printf("| %s | %.0f %s | %.0f %s | %.0f %s |\n", what, s.median, unit, s.min, unit, s.max, unit);
  };
  row("status endpoint answers", spread(endpoint), "ms");
  row("window mapped", spread(window), "ms");
  row("first \"gate-state\" (tray lines of the first refresh pass)", spread(first_state), "ms");
  row("idle memory, all processes, RSS", spread(total_rss), "MB");
  row("idle memory, all processes, PSS", spread(total_pss), "MB");

  std::printf("\n| Process at idle (last start) | RSS | PSS |\n|---|---|---|\n");
  for (const ProcessMemory& memory : last_idle) {
    std::printf("| %s | %ld MB | %ld MB |\n", memory.name.c_str(), memory.rssKb / 1024, memory.pssKb / 1024);
  }

  AppFolders folders;
  const int inspector = free_local_port();
  AppOptions options;
  options.automation = true;
  options.inspectorPort = inspector;
  AppProcess app(folders, options);
  auto driver = WebDriver::attach(inspector);
  if (!driver) {
    std::fprintf(stderr, "%s\n", driver.error().c_str());
    return 1;
  }
  eventually([&] {
    auto ready = (*driver)->execute("return typeof window.__kinettaDispatch === 'function';");
    return ready.ok() && ready.value() == Json(true);
  });
  std::printf("\n| Bridge round trip (%d calls, page to core and back) | mean | p50 of 10-call batches | "
              "p99 of 10-call batches |\n|---|---|---|---|\n",
              round_trips);
  const std::pair<const char*, Json> commands[] = {
      {"camera_state", Json{{"mode", "off"}}},
      {"get_snapshot", Json::object()},
      {"grant_site_admin", Json::object()},  // a worker-thread command (refused)
  };
  for (const auto& [command, args] : commands) {
    auto figures = measure_round_trip(**driver, command, args, round_trips);
    if (!figures) {
      std::fprintf(stderr, "%s: no figures\n", command);
      return 1;
    }
    std::printf("| `%s` | %.3f ms | %.3f ms | %.3f ms |\n", command, figures->mean, figures->p50, figures->p99);
  }
  driver.value().reset();
  (void)bus.activate_app_action("quit");
  (void)app.wait_for_exit();
  return 0;
}

}  // namespace
}  // namespace kinetta::e2e

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::atoi(argv[1]) : 5;
  const int round_trips = argc > 2 ? std::atoi(argv[2]) : 2000;
  return kinetta::e2e::run(starts, round_trips);
}
