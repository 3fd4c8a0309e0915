// A long day in little: posture monitoring from the tray all along (window
// closed), and every few minutes the window opened from the tray's "Do a
// set", a workout with the page's own buttons, the window closed again. Each
// minute it notes every process's memory (PSS) and CPU, the posture seconds
// the core holds, and whether the page was loaded again. The test camera
// plays a clip of a person sitting upright.
//
// Run by bench/long-day-app.sh, which provides the display, the session bus
// and KINETTA_TEST_CAMERA_CLIPS; prints Markdown for BENCHMARKS.md.
//
// usage: desktop_long_day_bench [minutes] [minutes between workouts]
//                               [workout seconds] [program]
// where program is an automation build to run instead of this build's.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"
#include "bench_settings.h"
#include "process_cpu.h"
#include "session_bus.h"
#include "webdriver.h"
#include "x11_windows.h"

namespace kinetta::e2e {
namespace {

// The name /proc gives the program itself (a copy under another name counts as the program too).
std::string program_name;

// The columns: what /proc calls each process (cut to 15 characters).
const char* column_of(const std::string& name) {
  if (name.starts_with("kinetta") || name == program_name) return "kinetta (UI)";
  if (name.starts_with("WebKitWebProc")) return "WebKitWebProcess";
  if (name.starts_with("WebKitNetwork")) return "WebKitNetworkProcess";
  return "others";
}
const std::vector<std::string> kColumns = {"kinetta (UI)", "WebKitWebProcess", "WebKitNetworkProcess", "others"};

struct Minute {
  int minute = 0;
  std::map<std::string, double> pssMb;
  std::map<std::string, double> privateMb;
  std::map<std::string, double> cpu;
  double posture = 0;  // seconds the core holds
  std::string what;    // what happened in this minute
  bool reloaded = false;
};

double posture_seconds(const AppFolders& folders) {
  const Json stats = Json::parse(read_file_text(folders.app_config() / "posture-stats.json"), nullptr, false);
  if (!stats.is_object()) return 0;
  return stats.value("goodSeconds", 0.0) + stats.value("badSeconds", 0.0);
}

double value(const std::map<std::string, double>& values, const std::string& key) {
  const auto found = values.find(key);
  return found != values.end() ? found->second : 0.0;
}

// Least-squares slope of y over x, per hour of x in minutes.
double drift_per_hour(const std::vector<Minute>& minutes, std::map<std::string, double> Minute::*memory,
                      const std::string& column) {
  const double n = static_cast<double>(minutes.size());
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Minute& m : minutes) {
    const double x = m.minute;
    const double y = value(m.*memory, column);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return slope * 60;
}

std::string program_path;

int run(int total_minutes, int every, int workout_seconds) {
  SessionBus bus;
  if (!bus.ready()) {
    std::fprintf(stderr, "no session bus, or another tray watcher runs\n");
    return 1;
  }
  AppFolders folders;
  X11Windows x11;
  std::filesystem::create_directories(folders.app_config());
  const Json settings = calibrated_posture_settings();
  testing::write_text(folders.app_config() / "settings.json", settings.dump(2));
  const std::size_t items_before = bus.registered_items().size();
  const AppOptions options = driven_options("seated-upright", program_path);
  AppProcess app(folders, options);
  auto attached = WebDriver::attach(options.inspectorPort);
  if (!attached) {
    std::fprintf(stderr, "%s\n", attached.error().c_str());
    return 1;
  }
  WebDriver& driver = *attached.value();
  auto text_of = [&](const char* id) {
    auto text = driver.execute("const e = document.getElementById(arguments[0]); return e ? e.textContent : '';",
                               Json::array({id}));
    return text.ok() && text->is_string() ? text->get<std::string>() : std::string();
  };
  auto click = [&](const char* id) {
    auto element = driver.find(std::string("#") + id);
    return element.ok() && driver.click(element.value()).ok();
  };
  std::optional<TrayItem> item;
  if (!eventually([&] {
        if (!item && bus.registered_items().size() > items_before) item = bus.live_item();
        return item.has_value() && text_of("camera-state") == "POSTURE \u00b7 2 FPS";
      },
      std::chrono::seconds(120))) {
    std::fprintf(stderr, "no tray item or posture camera: %s\n", text_of("posture-state").c_str());
    return 1;
  }
  auto window = [&]() -> std::optional<WindowInfo> {
    for (const WindowInfo& info : x11.windows_of(app.pid())) {
      if (info.title == "Kinetta" && info.wmClass == "Kinetta") return info;
    }
    return std::nullopt;
  };
  auto close_window = [&] {
    if (auto shown = window(); shown && shown->viewable) x11.request_close(shown->id);
    return eventually([&] {
      auto now = window();
      return !now || !now->viewable;
    });
  };
  auto open_from_tray = [&] {
    auto menu = bus.menu_of(*item);
    if (!menu) return false;
    for (const MenuEntry& entry : menu.value()) {
      if (entry.label == "Do a set") return bus.click(*item, entry.id).ok();
    }
    return false;
  };
  if (!close_window()) return 1;

  std::vector<Minute> minutes;
  program_name = name_of(app.pid());
  const pid_t first_web = app.web_process();
  TreeSample last = sample_tree(app.pid());
  const auto began = Clock::now();
  for (int minute = 1; minute <= total_minutes; ++minute) {
    std::string what = "tray";
    if (minute % every == 0) {
      // A workout: the window from the tray, the page's buttons, closed again.
      what = "workout";
      bool done = open_from_tray() && eventually([&] { return window() && window()->viewable; }) &&
                  click("start-camera") &&
                  eventually([&] { return text_of("camera-state") == "ON DEVICE"; }, std::chrono::seconds(90));
      if (done) {
        std::this_thread::sleep_for(std::chrono::seconds(workout_seconds));
        done = click("stop-camera") &&
               eventually([&] { return text_of("camera-state") == "POSTURE \u00b7 2 FPS"; }, std::chrono::seconds(90));
      }
      if (!done) what = "workout failed: " + text_of("camera-state") + " / " + text_of("camera-error");
      close_window();
    }
    std::this_thread::sleep_until(began + std::chrono::minutes(minute));
    const TreeSample now = sample_tree(app.pid());
    Minute m;
    m.minute = minute;
    m.what = what;
    for (const auto& [name, percent] : cpu_between(last, now)) m.cpu[column_of(name)] += percent;
    for (const ProcessMemory& memory : memory_of_tree(app.pid())) {
      m.pssMb[column_of(memory.name)] += static_cast<double>(memory.pssKb) / 1024;
      m.privateMb[column_of(memory.name)] += static_cast<double>(memory.privateKb) / 1024;
    }
    m.posture = posture_seconds(folders);
    m.reloaded = app.web_process() != first_web;
    minutes.push_back(m);
    last = now;
    std::fprintf(stderr, "minute %d: web %.0f MB (private %.0f MB), posture %.0f s, %s\n", minute,
                 m.pssMb["WebKitWebProcess"], m.privateMb["WebKitWebProcess"], m.posture, what.c_str());
  }

  std::printf("| Minute | what | PSS UI | PSS web | private web | PSS network | PSS others | CPU UI | CPU web | "
              "CPU all | posture s (core) |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  int still = 0;
  double previous = minutes.empty() ? 0 : -1;
  for (const Minute& m : minutes) {
    double all = 0;
    for (const auto& [name, percent] : m.cpu) all += percent;
    std::printf("| %d | %s%s | %.0f | %.0f | %.0f | %.0f | %.0f | %.1f %% | %.1f %% | %.1f %% | %.0f |\n", m.minute,
                m.what.c_str(), m.reloaded ? " (page reloaded)" : "", value(m.pssMb, kColumns[0]),
                value(m.pssMb, kColumns[1]), value(m.privateMb, kColumns[1]), value(m.pssMb, kColumns[2]),
                value(m.pssMb, kColumns[3]),
                value(m.cpu, kColumns[0]), value(m.cpu, kColumns[1]), all, m.posture);
    // Reports come every 15 s: a minute without new seconds is a minute not sampled.
    if (previous >= 0 && m.posture <= previous) still += 1;
    previous = m.posture;
  }
  std::printf("\n");
  for (const std::string& column : kColumns) {
    const double start = minutes.empty() ? 0 : value(minutes.front().pssMb, column);
    const double end = minutes.empty() ? 0 : value(minutes.back().pssMb, column);
    const double private_start = minutes.empty() ? 0 : value(minutes.front().privateMb, column);
    const double private_end = minutes.empty() ? 0 : value(minutes.back().privateMb, column);
    std::printf("- %s: PSS %.0f MB at minute 1, %.0f MB at minute %d, drift %+.1f MB per hour; private %.0f MB, "
                "%.0f MB, drift %+.1f MB per hour (least squares).\n",
                column.c_str(), start, end, total_minutes, drift_per_hour(minutes, &Minute::pssMb, column),
                private_start, private_end, drift_per_hour(minutes, &Minute::privateMb, column));
  }
  std::printf("- Minutes in which the core's posture seconds did not grow: %d of %zu; page loaded again: %s.\n",
              still, minutes.size() > 0 ? minutes.size() - 1 : 0,
              app.web_process() != first_web ? "yes" : "no");
  (void)bus.activate_app_action("quit");
  app.wait_for_exit();
  return 0;
}

}  // namespace
}  // namespace kinetta::e2e

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 15;
  const int every = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int workout = argc > 3 ? std::atoi(argv[3]) : 60;
  if (argc > 4) kinetta::e2e::program_path = argv[4];
  return kinetta::e2e::run(minutes, every, workout);
}
