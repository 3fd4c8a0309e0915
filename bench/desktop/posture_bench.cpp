// CPU of the desktop program while its camera runs, measured from outside
// through /proc the way `top` sees it: the UI process and every WebKit
// process below it, over fixed windows of wall time. The test camera plays
// clips of real people (tests/desktop/e2e/make-camera-clips.sh).
//
//   posture, window shown    posture monitoring at 2 fps, started by the page
//                            itself from the saved settings (no WebDriver);
//                            noted: how long after the start the tray said
//                            the camera was on (landmarker built)
//   posture, window closed   the same after closing the window to the tray
//   idle, camera off         the page loaded, nothing running but the
//                            2-second refresh loop (a WebDriver attached)
//   workout                  the workout camera started with the page's
//                            button (WebDriver), landmarker at its full pace
//
// Run by bench/posture-app.sh, which provides the display, the session bus
// and KINETTA_TEST_CAMERA_CLIPS; prints Markdown for BENCHMARKS.md.
//
// usage: desktop_posture_bench [seconds per window] [label=program ...]
// With programs (say, before=/tmp/old/build/kinetta after=build/kinetta) the
// two posture windows are measured for each in turn in the same run; without,
// build/kinetta in all four windows.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"
#include "process_cpu.h"
#include "programs.h"
#include "session_bus.h"
#include "webdriver.h"
#include "x11_windows.h"

namespace kinetta::e2e {
namespace {

struct Window {
  std::string build;
  std::string what;
  std::map<std::string, double> cpu;
  std::string note;
};

// A page value, or `otherwise` when the call failed.
Json page_value(WebDriver& driver, const std::string& body, Json otherwise) {
  auto value = driver.execute(body);
  return value.ok() ? value.value() : otherwise;
}

Window measure(pid_t root, const std::string& build, const std::string& what, int seconds) {
  const TreeSample before = sample_tree(root);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return {build, what, cpu_between(before, sample_tree(root)), ""};
}

// --- runs of the program -------------------------------------------------------------

Path frames_of(const std::string& clip) { return camera_clip(clip) / "frame-%03d.jpg"; }

std::string tray_posture_line(SessionBus& bus, const TrayItem& item) {
  auto menu = bus.menu_of(item);
  if (!menu || menu.value().size() != 7) return {};
  return menu.value()[3].label;
}

double posture_seconds(const AppFolders& folders) {
  const std::string text = read_file_text(folders.app_config() / "posture-stats.json");
  const Json stats = Json::parse(text, nullptr, false);
  if (!stats.is_object()) return 0;
  return stats.value("goodSeconds", 0.0) + stats.value("badSeconds", 0.0);
}

// Posture monitoring as the user has it: switched on and calibrated in
// settings.json, started by the page itself.
bool posture_run(SessionBus& bus, const Program& program, int seconds, std::vector<Window>& out) {
  AppFolders folders;
  X11Windows x11;
  std::filesystem::create_directories(folders.app_config());
  const Json settings = {
      {"defaultsApplied", true},
      {"posture",
       {{"enabled", true},
        // A calibration taken on the same clip by the page.
        {"baseline", {{"noseHeight", 0.52}, {"earOffsets", {-0.12, 0.31}}, {"tilt", 0.25}, {"width", 0.25}}},
        {"quietStart", "13:00"},
        {"quietEnd", "13:00"}}}};
  testing::write_text(folders.app_config() / "settings.json", settings.dump(2));
  const std::size_t items_before = bus.registered_items().size();
  AppOptions options;
  options.cameraFrames = frames_of("seated-upright").string();
  options.program = program.path;
  const auto launched = Clock::now();
  AppProcess app(folders, options);

  std::optional<TrayItem> item;
  const bool running = eventually([&] {
    if (!item && bus.registered_items().size() > items_before) item = bus.live_item();
    return item && tray_posture_line(bus, *item) == "Posture \u00b7 CAMERA ON \u00b7 2 fps";
  });
  if (!running) {
    std::fprintf(stderr, "posture camera did not start\n%s\n", app.stderr_text().c_str());
    return false;
  }
  // The page builds its landmarker before the tray says the camera is on.
  const double to_camera_on = std::chrono::duration<double>(Clock::now() - launched).count();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  double tracked = posture_seconds(folders);
  out.push_back(measure(app.pid(), program.label, "posture at 2 fps, window shown (seated-upright)", seconds));
  char started[160];
  std::snprintf(started, sizeof started, "the tray said the posture camera was on %.1f s after the start", to_camera_on);
  out.back().note = started;

  unsigned long window = 0;
  for (const WindowInfo& info : x11.windows_of(app.pid())) {
    if (info.title == "Kinetta" && info.viewable) window = info.id;
  }
  x11.request_close(window);
  eventually([&] {
    for (const WindowInfo& info : x11.windows_of(app.pid())) {
      if (info.id == window && info.viewable) return false;
    }
    return true;
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  out.push_back(measure(app.pid(), program.label, "posture at 2 fps, window closed to the tray", seconds));
  // Seconds the page reported (it reports every 15 s): it sampled all along.
  const double reported = posture_seconds(folders) - tracked;
  char note[160];
  std::snprintf(note, sizeof note, "%.0f s of posture reported to the core over both windows", reported);
  out.back().note = note;
  (void)bus.activate_app_action("quit");
  return app.wait_for_exit().value_or(-1) == 0;
}

// Counts the frames the page's camera hands on (through its own module).
constexpr const char* kCountFrames = R"(
  const done = arguments[0];
  import('/assets/camera/camera.js').then((camera) => {
    const pose = camera.poseCamera;
    const onResult = pose.onResult;
    window.__frames = 0;
    pose.onResult = (result) => { window.__frames += 1; return onResult(result); };
    done(true);
  }, (error) => done(String(error)));)";

bool workout_run(int seconds, std::vector<Window>& out) {
  AppFolders folders;
  AppOptions options;
  options.cameraFrames = frames_of("standing").string();
  options.automation = true;
  options.inspectorPort = free_local_port();
  AppProcess app(folders, options);
  auto attached = WebDriver::attach(options.inspectorPort);
  if (!attached) {
    std::fprintf(stderr, "%s\n", attached.error().c_str());
    return false;
  }
  auto& driver = *attached.value();
  auto text_of = [&](const char* id) {
    auto text = driver.execute("const e = document.getElementById(arguments[0]); return e ? e.textContent : '';",
                               Json::array({id}));
    return text.ok() && text->is_string() ? text->get<std::string>() : std::string();
  };
  if (!eventually([&] { return text_of("gate-status") == "\u25cf Gate locked"; })) return false;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  out.push_back(measure(app.pid(), "this build", "idle, camera off (page loaded, refresh loop every 2 s)", seconds));

  auto counting = driver.execute_async(kCountFrames);
  if (!counting.ok() || counting.value() != Json(true)) return false;
  auto button = driver.find("#start-camera");
  if (!button || !driver.click(button.value())) return false;
  if (!eventually([&] { return text_of("camera-state") == "ON DEVICE"; })) {
    std::fprintf(stderr, "workout camera did not start: %s\n", text_of("camera-error").c_str());
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const Json frames_before = page_value(driver, "return window.__frames;", Json(0));
  const auto started = Clock::now();
  out.push_back(measure(app.pid(), "this build", "workout (standing), landmarker at its full pace", seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  const Json frames_after = page_value(driver, "return window.__frames;", Json(0));
  char note[160];
  std::snprintf(note, sizeof note, "%.1f frames a second through the landmarker",
                (frames_after.get<double>() - frames_before.get<double>()) / elapsed);
  out.back().note = note;
  return true;
}

int run(int seconds, const std::vector<Program>& programs) {
  SessionBus bus;
  if (!bus.ready()) {
    std::fprintf(stderr, "no session bus, or another tray watcher runs\n");
    return 1;
  }
  if (!std::filesystem::exists(camera_clip("standing") / "frame-000.jpg")) {
    std::fprintf(stderr, "no clips: set KINETTA_TEST_CAMERA_CLIPS (bench/posture-app.sh does)\n");
    return 1;
  }
  std::vector<Window> windows;
  for (const Program& program : programs) {
    if (!posture_run(bus, program, seconds, windows)) return 1;
  }
  // The workout needs this build's automation program, so it is measured
  // only when no other programs are compared.
  if (programs.size() == 1 && programs.front().path.empty() && !workout_run(seconds, windows)) return 1;

  std::printf("| Build | %d s window | kinetta (UI) | WebKitWebProcess | WebKitNetworkProcess | others | all |\n"
              "|---|---|---|---|---|---|---|\n",
              seconds);
  // /proc keeps the first 15 characters of a name.
  auto column = [](const std::string& name) {
    if (name.starts_with("kinetta")) return 0;  // the program or its automation build
    if (name.starts_with("WebKitWebProc")) return 1;
    if (name.starts_with("WebKitNetwork")) return 2;
    return 3;
  };
  for (const Window& window : windows) {
    double shares[4] = {0, 0, 0, 0};
    for (const auto& [name, percent] : window.cpu) shares[column(name)] += percent;
    std::printf("| %s | %s | %.1f %% | %.1f %% | %.1f %% | %.1f %% | %.1f %% |\n", window.build.c_str(),
                window.what.c_str(), shares[0], shares[1],
                shares[2], shares[3], shares[0] + shares[1] + shares[2] + shares[3]);
  }
  std::printf("\n");
  for (const Window& window : windows) {
    if (!window.note.empty()) {
      std::printf("- %s, %s: %s.\n", window.build.c_str(), window.what.c_str(), window.note.c_str());
    }
  }
  return 0;
}

}  // namespace
}  // namespace kinetta::e2e

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  return kinetta::e2e::run(seconds, kinetta::e2e::programs_from(argc, argv, 2));
}
