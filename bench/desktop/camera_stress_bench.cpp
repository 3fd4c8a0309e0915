// Camera starts and stops in the program's own web view, many in a row, the
// way a person makes them with the page's buttons: failed starts (the page
// shows a camera error, the start never finishes, or the page is loaded
// again), how long each start took, and the web process's memory (PSS) as it
// goes. The test camera plays clips of real people.
//
//   workout cycles   posture off; "Start camera", then "Stop camera": odd
//                    cycles stop as soon as the picture plays (the landmarker
//                    may still be loading), even ones once the camera is on
//   switches         posture on: a workout takes the camera from posture
//                    monitoring and its stop hands it back (two switches a
//                    cycle)
//
// Run by bench/camera-stress-app.sh, which provides the display, the session
// bus and KINETTA_TEST_CAMERA_CLIPS; prints Markdown for BENCHMARKS.md.
//
// usage: desktop_camera_stress_bench [workout cycles] [switch cycles] [program]
// where program is an automation build to run instead of this build's (say,
// a copy of an earlier build, to compare on the same machine).
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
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
#include "bench_settings.h"
#include "process_cpu.h"
#include "session_bus.h"
#include "webdriver.h"

namespace kinetta::e2e {
namespace {

long pss_mb(pid_t pid) { return field_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:") / 1024; }

// The web process's memory map, PSS in kB by what is mapped: a file's name,
// or the kernel's name for anonymous memory ("[heap]", "[anon]" for none).
std::map<std::string, long> memory_map(pid_t pid) {
  std::map<std::string, long> out;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string name = "[anon]";
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long low = 0, high = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &low, &high) == 2) {
      // The sixth field, when there is one, names the mapping.
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 5 && fields >> field; ++i) {
      }
      name.clear();
      if (fields >> std::ws) std::getline(fields, name);
      if (name.empty()) name = "[anon]";
      if (name.rfind("/memfd:", 0) == 0) name = "/memfd:";
      continue;
    }
    if (line.rfind("Pss:", 0) == 0) out[name] += std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return out;
}

std::vector<std::pair<std::string, std::map<std::string, long>>> maps_seen;

struct Page {
  WebDriver& driver;

  Json run(const std::string& body, Json args = Json::array()) {
    auto value = driver.execute(body, std::move(args));
    return value.ok() ? value.value() : Json();
  }
  std::string text(const char* id) {
    const Json value = run("const e = document.getElementById(arguments[0]); return e ? e.textContent : '';",
                           Json::array({id}));
    return value.is_string() ? value.get<std::string>() : std::string();
  }
  bool shown(const char* id) {
    return run("const e = document.getElementById(arguments[0]); return Boolean(e) && !e.hidden;",
               Json::array({id})) == Json(true);
  }
  bool click(const char* id) {
    auto element = driver.find(std::string("#") + id);
    return element.ok() && driver.click(element.value()).ok();
  }
  // The page still is the one the run began with.
  bool same() { return run("return window.__stressMarker === 'first load';") == Json(true); }
};

constexpr const char* kPicturePlays = R"(
  const video = document.getElementById('webcam');
  return video.srcObject !== null && video.readyState >= 2 && !video.paused;)";

struct Run {
  std::string what;
  int cycles = 0;
  int starts = 0;
  int failed = 0;
  std::vector<double> startSeconds;  // to "ON DEVICE"
  std::vector<std::string> failures;
  std::vector<std::pair<int, long>> pss;  // (cycles done, MB)
  std::vector<std::pair<int, long>> fds;  // (cycles done, open file descriptors)
  bool reloaded = false;
};

// When the web process's memory is read again after the last stop, in seconds.
constexpr std::array<int, 3> kLater = {60, 120, 300};

// The file descriptors a process holds open.
long open_fds(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// The web process of the page under test.
pid_t web_of_page = -1;

// Where every thread of a process is now, when gdb is there to say
// (KINETTA_STACKS names the file); for a page that stopped answering, before
// the program's watchdog ends it.
void save_stacks(pid_t pid) {
  const char* file = std::getenv("KINETTA_STACKS");
  if (file == nullptr || *file == '\0') return;
  const std::string command = "gdb -p " + std::to_string(pid) +
                              " -batch -ex 'thread apply all bt 40' >>'" + file + "' 2>&1";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "gdb could not read the web process\n");
}

// One workout start; false when it failed (recorded in `run`).
bool start_workout(Page& page, Run& run, bool wait_for_on) {
  run.starts += 1;
  const auto began = Clock::now();
  if (!page.click("start-camera")) {
    run.failures.push_back("start button not clickable: " + page.text("camera-state"));
    return false;
  }
  std::string seen;
  const auto settle = [&] {
    if (page.shown("camera-error")) {
      seen = "error";
      return true;
    }
    if (wait_for_on ? page.text("camera-state") == "ON DEVICE" : page.run(kPicturePlays) == Json(true)) {
      seen = "on";
      return true;
    }
    return false;
  };
  bool settled = eventually(settle, std::chrono::seconds(20));
  if (!settled) {
    save_stacks(web_of_page);
    settled = eventually(settle, std::chrono::seconds(70));
  }
  if (settled && seen == "on") {
    if (wait_for_on) run.startSeconds.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    return true;
  }
  run.failed += 1;
  run.failures.push_back(settled ? page.text("camera-error") : "no start within 90 s: " + page.text("camera-state"));
  // Said at once too: a long run may be ended before its table.
  std::fprintf(stderr, "start %d failed: %s\n", run.starts, run.failures.back().c_str());
  if (!page.same()) run.reloaded = true;
  return false;
}

// The camera is off and its stream out of the video element.
bool stopped(Page& page, std::chrono::seconds bound = kPatience) {
  return eventually(
      [&] {
        return page.run("return document.getElementById('camera-state').textContent === 'CAMERA OFF' && "
                        "document.getElementById('webcam').srcObject === null;") == Json(true);
      },
      bound);
}


// The table's "after the last cycle" is the last sample: taken every ten
// cycles, so a run that ended between two is sampled once more.
void sample_last_cycle(pid_t web, Run& run) {
  if (!run.reloaded && run.pss.back().first != run.cycles) run.pss.push_back({run.cycles, pss_mb(web)});
}

// KINETTA_STRESS_FRESH_LANDMARKER=1: the page lets go of its landmarker after
// every stop, so that every start builds a new one with a new WebAssembly
// runtime, as the page did before it kept one. That is where the build's
// trap was seen; the engine's options (JSC_*) pass on to the web process.
bool fresh_landmarker_each_start() {
  const char* value = std::getenv("KINETTA_STRESS_FRESH_LANDMARKER");
  return value != nullptr && std::string(value) == "1";
}

bool discard_landmarker(Page& page) {
  // A stop during a build lets the build finish and keeps its landmarker;
  // that one goes too.
  return page.run("return import('/assets/camera/camera.js').then(async ({ poseCamera }) => {"
                  "  await Promise.resolve(poseCamera.building).catch(() => {});"
                  "  poseCamera.discardLandmarker(); return true; });") == Json(true);
}

// KINETTA_STRESS_BUSY_AT_STOP=N: for the first second of every stop the
// page's main thread is busy in spells of N ms with 5 ms between them, as it
// is while a landmarker is being built, while the camera's frames keep
// coming.
int busy_at_stop_ms() {
  const char* value = std::getenv("KINETTA_STRESS_BUSY_AT_STOP");
  return value != nullptr ? std::atoi(value) : 0;
}

void keep_busy_for_a_second(Page& page, int spell_ms) {
  page.run("const spell = arguments[0]; const end = performance.now() + 1000;"
           "const spin = () => { const from = performance.now(); while (performance.now() - from < spell) {}"
           "  if (performance.now() < end) setTimeout(spin, 5); };"
           "setTimeout(spin, 0); return true;",
           Json::array({spell_ms}));
}

void workout_cycles(Page& page, pid_t web, int cycles, Run& run) {
  run.what = fresh_landmarker_each_start() ? "workout camera starts and stops, a new landmarker at every start"
                                           : "workout camera starts and stops, posture off";
  run.pss.push_back({0, pss_mb(web)});
  run.fds.push_back({0, open_fds(web)});
  for (int cycle = 1; cycle <= cycles && !run.reloaded; ++cycle) {
    const bool started = start_workout(page, run, cycle % 2 == 0);
    if (started && busy_at_stop_ms() > 0) keep_busy_for_a_second(page, busy_at_stop_ms());
    if (started) page.click("stop-camera");
    // A page that has not stopped within 20 s is stuck: its stacks are kept
    // before the program's watchdog ends it 45 s after its last answer.
    if (!stopped(page, std::chrono::seconds(20))) save_stacks(web_of_page);
    if (!stopped(page)) {
      run.failures.push_back("cycle " + std::to_string(cycle) + ": not stopped: " + page.text("camera-state"));
      if (!page.same()) run.reloaded = true;
      break;
    }
    run.cycles = cycle;
    if (fresh_landmarker_each_start() && !discard_landmarker(page)) {
      run.failures.push_back("cycle " + std::to_string(cycle) + ": the page kept its landmarker");
      break;
    }
    if (cycle % 10 == 0) run.pss.push_back({cycle, pss_mb(web)});
    if (cycle % 50 == 0) run.fds.push_back({cycle, open_fds(web)});
    if (cycle % 50 == 0) std::fprintf(stderr, "%d workout cycles, %d failed\n", cycle, run.failed);
  }
  sample_last_cycle(web, run);
}

void switch_cycles(Page& page, pid_t web, int cycles, Run& run) {
  run.what = "switches between workout and posture (two a cycle)";
  run.pss.push_back({0, pss_mb(web)});
  run.fds.push_back({0, open_fds(web)});
  for (int cycle = 1; cycle <= cycles && !run.reloaded; ++cycle) {
    const bool started = start_workout(page, run, true);
    if (started) page.click("stop-camera");
    // The stop hands the camera back to posture monitoring.
    run.starts += 1;
    const auto began = Clock::now();
    std::string posture;
    const bool back = eventually(
        [&] {
          posture = page.text("camera-state");
          return posture == "POSTURE \u00b7 2 FPS" || page.shown("retry-posture");
        },
        std::chrono::seconds(90));
    if (!back || posture != "POSTURE \u00b7 2 FPS") {
      run.failed += 1;
      run.failures.push_back("posture not back: " + posture + " / " + page.text("posture-state"));
      if (!page.same()) run.reloaded = true;
      if (page.shown("retry-posture")) page.click("retry-posture");
    } else {
      run.startSeconds.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    }
    run.cycles = cycle;
    if (cycle % 10 == 0) run.pss.push_back({cycle, pss_mb(web)});
    if (cycle % 50 == 0) run.fds.push_back({cycle, open_fds(web)});
    if (cycle % 50 == 0) std::fprintf(stderr, "%d switch cycles, %d failed\n", cycle, run.failed);
  }
  sample_last_cycle(web, run);
}

std::string program_path;

bool run_program(bool posture, int cycles, Run& out, std::array<long, 3>& later) {
  AppFolders folders;
  std::filesystem::create_directories(folders.app_config());
  Json settings = calibrated_posture_settings();
  if (!posture) settings["posture"]["enabled"] = false;
  testing::write_text(folders.app_config() / "settings.json", settings.dump(2));
  const AppOptions options = driven_options("standing", program_path);
  AppProcess app(folders, options);
  auto attached = WebDriver::attach(options.inspectorPort);
  if (!attached) {
    std::fprintf(stderr, "%s\n", attached.error().c_str());
    return false;
  }
  Page page{*attached.value()};
  if (!eventually([&] { return page.text("gate-status") == "\u25cf Gate locked"; })) return false;
  page.run("window.__stressMarker = 'first load'; return true;");
  if (posture && !eventually([&] { return page.text("camera-state") == "POSTURE \u00b7 2 FPS"; }, std::chrono::seconds(90))) {
    std::fprintf(stderr, "posture camera did not start: %s\n", page.text("posture-state").c_str());
    return false;
  }
  const pid_t web = app.web_process();
  web_of_page = web;
  if (!posture) maps_seen.push_back({"before the first start", memory_map(web)});
  if (posture) {
    switch_cycles(page, web, cycles, out);
  } else {
    workout_cycles(page, web, cycles, out);
  }
  if (!posture) maps_seen.push_back({"after the last stop", memory_map(web)});
  // What the web process holds a minute after the last stop (when the page
  // closes a landmarker it no longer uses), and later (when the engine's
  // collector has had time to give its memory back).
  int waited = 0;
  for (std::size_t i = 0; i < kLater.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(kLater[i] - waited));
    waited = kLater[i];
    later[i] = app.web_process() == web ? pss_mb(web) : -1;
    if (!posture) maps_seen.push_back({std::to_string(kLater[i]) + " s later", memory_map(web)});
  }
  if (!page.same()) out.reloaded = true;
  // What the program said about a page that went away.
  if (out.reloaded) std::fprintf(stderr, "the program's standard error:\n%s\n", app.stderr_text().c_str());
  return true;
}

void print(const Run& run, const std::array<long, 3>& later) {
  std::printf("| %s | %d | %d | %d | %.1f s | %.1f s | %s | %ld MB | %ld MB | %ld MB | %ld MB | %ld MB |\n",
              run.what.c_str(), run.cycles, run.starts, run.failed, percentile(run.startSeconds, 0.5),
              percentile(run.startSeconds, 0.9), run.reloaded ? "yes" : "no", run.pss.front().second,
              run.pss.back().second, later[0], later[1], later[2]);
}

int run(int workout, int switches) {
  SessionBus bus;
  if (!bus.ready()) {
    std::fprintf(stderr, "no session bus, or another tray watcher runs\n");
    return 1;
  }
  if (!std::filesystem::exists(camera_clip("standing") / "frame-000.jpg")) {
    std::fprintf(stderr, "no clips: set KINETTA_TEST_CAMERA_CLIPS (bench/camera-stress-app.sh does)\n");
    return 1;
  }
  std::vector<std::pair<Run, std::array<long, 3>>> runs;
  if (workout > 0) {
    Run run;
    std::array<long, 3> after = {-1, -1, -1};
    if (!run_program(false, workout, run, after)) return 1;
    runs.push_back({run, after});
  }
  if (switches > 0) {
    Run run;
    std::array<long, 3> after = {-1, -1, -1};
    if (!run_program(true, switches, run, after)) return 1;
    runs.push_back({run, after});
  }
  std::printf("| Run | cycles | starts | failed | start median | start p90 | page reloaded | web process PSS before | "
              "after the last cycle | 60 s later | 120 s later | 300 s later |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& [run, after] : runs) print(run, after);
  std::printf("\n");
  if (maps_seen.size() == 2 + kLater.size()) {
    // The mappings that changed most between the first start and the end.
    std::map<std::string, long> change;
    for (const auto& [name, kb] : maps_seen.back().second) change[name] = kb - maps_seen[0].second[name];
    std::vector<std::pair<long, std::string>> order;
    for (const auto& [name, kb] : change) order.push_back({-std::abs(kb), name});
    std::sort(order.begin(), order.end());
    std::printf("Web process memory map (workout run), PSS by mapping, largest changes:\n\n| Mapping |");
    for (const auto& [when, map] : maps_seen) std::printf(" %s |", when.c_str());
    std::printf("\n|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < order.size() && i < 8; ++i) {
      const std::string& name = order[i].second;
      std::printf("| %s |", name.c_str());
      for (auto& [when, map] : maps_seen) std::printf(" %.1f MB |", static_cast<double>(map[name]) / 1024);
      std::printf("\n");
    }
    std::printf("\n");
  }
  for (const auto& [run, after] : runs) {
    std::printf("- %s: PSS by cycles done:", run.what.c_str());
    for (const auto& [cycles, mb] : run.pss) std::printf(" %d: %ld MB;", cycles, mb);
    std::printf("\n  open file descriptors of the web process by cycles done:");
    for (const auto& [cycles, count] : run.fds) std::printf(" %d: %ld;", cycles, count);
    std::printf("\n");
    for (const std::string& failure : run.failures) std::printf("  - failure: %s\n", failure.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace kinetta::e2e

int main(int argc, char** argv) {
  const int workout = argc > 1 ? std::atoi(argv[1]) : 100;
  const int switches = argc > 2 ? std::atoi(argv[2]) : 50;
  if (argc > 3) kinetta::e2e::program_path = argv[3];
  return kinetta::e2e::run(workout, switches);
}
