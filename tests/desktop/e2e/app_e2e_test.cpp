// The real program under Xvfb and a private session bus (scripts/tests/60-app.sh
// provides both): start-up and its files, the window and the tray, a second
// start, closing to the tray, Quit and the hosts file, the tray and the
// status endpoint following the gate, the bridge seen from the page, and a
// start that fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

#include "app_fixture.h"

extern char** environ;

namespace kinetta::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 127.0.0.1 and a port, for the socket calls.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

TEST_F(AppTest, FirstStartWritesSettingsAndGateShowsTheWindowAndBuildsTheTray) {
  start();
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value()) << app->stderr_text();

  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folders.app_config())) {
    files.insert(entry.path().filename().string());
  }
  // No posture-stats.json until the first posture report; the hosts
  // blocker's one-time backup of the hosts file sits beside them.
  EXPECT_EQ(files, (std::set<std::string>{"settings.json", "gate-state.json", "hosts.before-tallylock.txt"}));
  EXPECT_EQ(read_file_text(folders.app_config() / "hosts.before-tallylock.txt"), kOriginalHosts);

  ASSERT_TRUE(eventually([&] { return main_window_viewable(); }));
  const WindowInfo window = *main_window();
  EXPECT_EQ(window.width, 1120);
  EXPECT_EQ(window.height, 860);
  EXPECT_EQ(window.minWidth, 760);
  EXPECT_EQ(window.minHeight, 650);

  // The first refresh pass follows set-up at once and rewrites the lines.
  const std::string posture_off = std::string("Posture off ") + kDot + " camera off";
  ASSERT_TRUE(eventually([&] { return labels(*item).size() == 7 && labels(*item)[3] == posture_off; }))
      << ::testing::PrintToString(labels(*item));
  EXPECT_THAT(labels(*item),
              ElementsAre(status_line(true, 0), "---", "Do a set", posture_off, "Settings", "Lock now", "Quit"));
  auto menu = bus().menu_of(*item);
  ASSERT_TRUE(menu.ok());
  for (const MenuEntry& entry : menu.value()) {
    if (entry.separator) continue;
    // The status line is information only.
    EXPECT_EQ(entry.enabled, entry.label != status_line(true, 0)) << entry.label;
  }
  EXPECT_EQ(bus().item_property(*item, "Title").value(),
            std::string("Kinetta ") + kDot + " " + status_line(true, 0) + " " + kDot + " " + posture_off);

  // A locked first day: the endpoint says so and the sites are blocked.
  EXPECT_THAT(get_status_document(), HasSubstr(R"("locked":true,)"));
  EXPECT_TRUE(hosts_have_section());
}

TEST_F(AppTest, ClosingHidesToTheTrayAndASecondStartBringsTheWindowBack) {
  start_driven();
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(eventually([&] { return main_window_viewable(); }));
  const unsigned long window = main_window()->id;

  x11.request_close(window);
  ASSERT_TRUE(eventually([&] { return !main_window_viewable(); }));
  ASSERT_TRUE(eventually([&] { return payloads_of("camera-stop").size() == 1; }));
  EXPECT_EQ(payloads_of("camera-stop")[0], Json(nullptr));
  EXPECT_TRUE(app->running());
  EXPECT_TRUE(bus().name_has_owner(item->service));

  second = std::make_unique<AppProcess>(folders, AppOptions{}, "second");
  EXPECT_EQ(second->wait_for_exit(), 0) << second->stderr_text();
  EXPECT_TRUE(eventually([&] { return main_window_viewable(); }));
  EXPECT_TRUE(eventually([&] { return x11.active_window() == window; }));
  EXPECT_TRUE(eventually([&] { return payloads_of("navigate") == std::vector<Json>{Json("pushups")}; }));
  // Still one program with one window and one tray icon.
  EXPECT_EQ(bus().registered_items().size(), items_before + 1);
  EXPECT_EQ(main_window()->id, window);
  EXPECT_TRUE(app->running());
}

TEST_F(AppTest, StartedHiddenItRunsInTheTrayUntilASecondStartShowsTheWindow) {
  start_driven({.arguments = {"--hidden"}});
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value()) << app->stderr_text();
  // The page runs in the hidden window: it has its state, and the blockers work.
  EXPECT_EQ(text_of_id("gate-status"), "● Gate locked");
  ASSERT_TRUE(eventually([&] { return read_file_text(folders.hosts).find(kSectionBegin) != std::string::npos; }));
  EXPECT_FALSE(main_window_viewable()) << "a hidden start shows no window";

  second = std::make_unique<AppProcess>(folders, AppOptions{}, "second");
  EXPECT_EQ(second->wait_for_exit(), 0) << second->stderr_text();
  EXPECT_TRUE(eventually([&] { return main_window_viewable(); }));
  EXPECT_TRUE(eventually([&] { return payloads_of("navigate") == std::vector<Json>{Json("pushups")}; }));
  EXPECT_EQ(bus().registered_items().size(), items_before + 1) << "one tray icon";
}

TEST_F(AppTest, AStartFromAKinettaAddressOnlyOpensKinetta) {
  // What the desktop runs for a kinetta: link: the address is no option, and
  // a --hidden beside it does not hide the window either.
  start_driven({.arguments = {"kinetta://open?--hidden", "--hidden"}});
  ASSERT_TRUE(wait_for_tray().has_value()) << app->stderr_text();
  ASSERT_TRUE(eventually([&] { return main_window_viewable(); })) << "a start from an address shows the window";
  const unsigned long window = main_window()->id;

  x11.request_close(window);
  ASSERT_TRUE(eventually([&] { return !main_window_viewable(); }));
  AppOptions from_link;
  from_link.arguments = {"kinetta://open/settings?view=posture"};
  second = std::make_unique<AppProcess>(folders, from_link, "second");
  EXPECT_EQ(second->wait_for_exit(), 0) << second->stderr_text();
  EXPECT_TRUE(eventually([&] { return main_window_viewable(); }));
  EXPECT_EQ(main_window()->id, window);
  // The workout view, as for every later start: nothing in the address chose another.
  EXPECT_TRUE(eventually([&] { return payloads_of("navigate") == std::vector<Json>{Json("pushups")}; }));
  EXPECT_EQ(bus().registered_items().size(), items_before + 1) << "one tray icon";
}

TEST_F(AppTest, WithoutASessionBusASecondStartStillHandsOver) {
  AppOptions no_bus;
  no_bus.sessionBus = false;
  start_driven(no_bus);
  ASSERT_TRUE(eventually([&] { return main_window_viewable(); }));
  const unsigned long window = main_window()->id;
  // No watcher is reachable: the tray falls back to an XEmbed icon window.
  auto tray_windows = [&] {
    int count = 0;
    for (const WindowInfo& info : x11.windows_of(app->pid())) count += info.wmClass == "gate";
    return count;
  };
  EXPECT_TRUE(eventually([&] { return tray_windows() == 1; }));

  x11.request_close(window);
  ASSERT_TRUE(eventually([&] { return !main_window_viewable(); }));

  second = std::make_unique<AppProcess>(folders, no_bus, "second");
  EXPECT_EQ(second->wait_for_exit(), 0) << second->stderr_text();
  EXPECT_TRUE(eventually([&] { return main_window_viewable(); }));
  EXPECT_TRUE(eventually([&] { return payloads_of("navigate") == std::vector<Json>{Json("pushups")}; }));
  EXPECT_EQ(main_window()->id, window);
  EXPECT_EQ(tray_windows(), 1);
  EXPECT_TRUE(app->running());
}

TEST_F(AppTest, QuitFromTheTrayRemovesTheHostsSectionAndEnds) {
  start();
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(eventually([&] { return hosts_have_section(); }));

  auto quit = entry_labelled(*item, "Quit");
  ASSERT_TRUE(quit.has_value());
  ASSERT_TRUE(bus().click(*item, quit->id).ok());
  EXPECT_EQ(app->wait_for_exit(), 0) << app->stderr_text();
  EXPECT_EQ(read_file_text(folders.hosts), kOriginalHosts);
  EXPECT_FALSE(bus().name_has_owner(item->service));
  EXPECT_EQ(get_status_document(), "");
}

TEST_F(AppTest, AStartRightAfterQuitRunsInsteadOfHandingOverToTheEndingOne) {
  start();
  ASSERT_TRUE(wait_for_tray().has_value());
  ASSERT_TRUE(bus().activate_app_action("quit").ok());
  second = std::make_unique<AppProcess>(folders, AppOptions{}, "second");
  EXPECT_EQ(app->wait_for_exit(), 0);
  // The new start waits for the old one to let go, then runs.
  EXPECT_TRUE(eventually([&] {
    for (const WindowInfo& window : x11.windows_of(second->pid())) {
      if (window.title == "Kinetta" && window.viewable) return true;
    }
    return false;
  })) << second->stderr_text();
  EXPECT_TRUE(second->running());
  EXPECT_TRUE(eventually([&] { return get_status_document().find(R"("locked":true)") != std::string::npos; }));
}

// The tray indicator library makes its proxy to the tray host's watcher with
// a session bus it gets separately; when the watcher is seen first, the icon
// never registered. The program makes such an indicator again.
TEST_F(AppTest, ATrayIconThatSawTheTrayHostBeforeItsBusIsMadeAgainAndRegisters) {
  AppOptions options;
  options.preload = late_indicator_bus_library().string();
  start(options);
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value()) << app->stderr_text();
  EXPECT_THAT(app->stderr_text(), HasSubstr("The tray icon did not connect to the tray; it is made again."));
  const std::string posture_off = std::string("Posture off ") + kDot + " camera off";
  EXPECT_TRUE(eventually([&] { return labels(*item).size() == 7 && labels(*item)[3] == posture_off; }))
      << ::testing::PrintToString(labels(*item));
}

TEST_F(AppTest, AFailedHostsRestoreCancelsTheExitAndShowsSettings) {
  start_driven();
  ASSERT_TRUE(wait_for_tray().has_value());
  ASSERT_TRUE(eventually([&] { return hosts_have_section(); }));
  const std::string blocked = read_file_text(folders.hosts);
  ASSERT_EQ(app->in_namespace("mount -o remount,bind,ro /etc/hosts"), 0);

  ASSERT_TRUE(bus().activate_app_action("quit").ok());
  ASSERT_TRUE(eventually([&] { return !payloads_of("gate-error").empty(); }));
  EXPECT_TRUE(app->running());
  const std::vector<Json> errors = payloads_of("gate-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0].get<std::string>(), StartsWith("Could not restore hosts: "));
  // The window came forward on the settings view before the error arrived.
  std::vector<std::string> order;
  for (const Json& event : recorded_events()) {
    if (event["name"] != "gate-state") order.push_back(event["name"].get<std::string>() + ":" + event["payload"].dump());
  }
  EXPECT_THAT(order, ElementsAre("navigate:\"settings\"", "gate-error:" + errors[0].dump()));
  EXPECT_TRUE(main_window_viewable());
  EXPECT_EQ(read_file_text(folders.hosts), blocked);

  // Once the file can be written again, Quit goes through.
  ASSERT_EQ(app->in_namespace("mount -o remount,bind,rw /etc/hosts"), 0);
  ASSERT_TRUE(bus().activate_app_action("quit").ok());
  EXPECT_EQ(app->wait_for_exit(), 0) << app->stderr_text();
  EXPECT_EQ(read_file_text(folders.hosts), kOriginalHosts);
}

TEST_F(AppTest, TrayLinesFollowTheGateWithinOneRefresh) {
  start_driven();
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value());
  const std::string posture_off = std::string("Posture off ") + kDot + " camera off";
  ASSERT_TRUE(eventually([&] { return labels(*item).size() == 7 && labels(*item)[3] == posture_off; }));

  // Each refresh pass sets the tray lines before it sends its "gate-state",
  // so when the page has a state, the tray already shows it.
  std::size_t seen = payloads_of("gate-state").size();
  Json unlocked = invoke("emergency_unlock", {{"sentence", invoke("get_snapshot")["value"]["emergencySentence"]}});
  ASSERT_EQ(unlocked["ok"], true) << unlocked.dump();
  ASSERT_TRUE(next_gate_state(seen, [](const Json& s) { return s["gate"]["locked"] == false; }));
  EXPECT_EQ(labels(*item)[0], status_line(false, 0));
  EXPECT_EQ(bus().item_property(*item, "Title").value(),
            std::string("Kinetta ") + kDot + " " + status_line(false, 0) + " " + kDot + " " + posture_off);

  // "Lock now" from the tray menu: the window comes forward on the workout.
  seen = payloads_of("gate-state").size();
  auto lock = entry_labelled(*item, "Lock now");
  ASSERT_TRUE(lock.has_value());
  ASSERT_TRUE(bus().click(*item, lock->id).ok());
  ASSERT_TRUE(next_gate_state(seen, [](const Json& s) { return s["gate"]["locked"] == true; }));
  EXPECT_EQ(labels(*item)[0], status_line(true, 0));
  EXPECT_EQ(payloads_of("navigate"), std::vector<Json>{Json("pushups")});
  EXPECT_TRUE(payloads_of("gate-error").empty());

  // The camera line follows what the page reports.
  seen = payloads_of("gate-state").size();
  ASSERT_EQ(plain(invoke("camera_state", {{"mode", "workout"}})), plain({{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(next_gate_state(seen, [](const Json&) { return true; }));
  EXPECT_EQ(labels(*item)[3], std::string("Posture paused ") + kDot + " workout camera ON");
}

TEST_F(AppTest, EndpointFollowsAnEmergencyUnlockTypedIntoThePage) {
  start_driven();
  ASSERT_TRUE(wait_for_tray().has_value());
  EXPECT_THAT(get_status_document(), HasSubstr(R"("locked":true,)"));

  auto settings_tab = driver->find("#nav-settings");
  ASSERT_TRUE(settings_tab.ok()) << settings_tab.error();
  ASSERT_TRUE(driver->click(settings_tab.value()).ok());
  auto sentence = driver->text_of(driver->find("#emergency-sentence").value());
  ASSERT_TRUE(sentence.ok());
  ASSERT_FALSE(sentence->empty());
  auto input = driver->find("#emergency-input");
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(driver->type(input.value(), sentence.value()).ok());
  ASSERT_TRUE(driver->click(driver->find("#emergency-button").value()).ok());
  EXPECT_TRUE(eventually([&] {
    auto status = driver->text_of(driver->find("#emergency-status").value());
    return status.ok() && status.value() == "Unlocked until the next daily reset.";
  }));

  const std::string document = get_status_document();
  EXPECT_THAT(document, HasSubstr(R"("locked":false,)"));
  EXPECT_THAT(document, StartsWith(R"({"blockedSites":[)"));
  EXPECT_THAT(document, HasSubstr(R"(,"version":"0.4.0"})"));
  // The hosts section goes with the lock.
  EXPECT_TRUE(eventually([&] { return !hosts_have_section(); }));
}

TEST_F(AppTest, TheBridgeAnswersThePageAndRefusesWhatIsWrong) {
  start_driven();
  EXPECT_EQ(plain(driver->execute("return window.__KINETTA_SHELL__;").value()), plain({{"version", "0.4.0"}}));

  const Json snapshot = invoke("get_snapshot");
  EXPECT_EQ(snapshot["ok"], true);
  EXPECT_EQ(snapshot["value"]["gate"]["locked"], true);
  EXPECT_EQ(snapshot["value"]["endpointStatus"], "http://127.0.0.1:17843/status");
  EXPECT_EQ(snapshot["value"]["configDir"], folders.app_config().string());

  struct Refusal {
    const char* command;
    Json args;
    const char* message;
  };
  const Refusal refusals[] = {
      {"record_rep", {{"revision", 1}}, "Invalid arguments for record_rep: missing `expected`"},
      {"camera_state", {{"mode", "Off"}}, "Unknown camera mode"},
      {"grant_site_admin", Json::object(),
       "Grant admin is available on macOS. On Windows/Linux, launch with hosts-file write permission."},
      {"no_such_command", Json::object(), "Unknown command: no_such_command"},
  };
  for (const Refusal& refusal : refusals) {
    const Json reply = invoke(refusal.command, refusal.args);
    EXPECT_EQ(plain(reply), plain({{"ok", false}, {"isError", true}, {"message", refusal.message}})) << refusal.command;
  }
  EXPECT_EQ(plain(invoke("camera_state", {{"mode", "off"}})), plain({{"ok", true}, {"value", nullptr}}));

  // A malformed message is refused by the bridge itself.
  auto malformed = driver->execute_async(
      "const done = arguments[0]; window.webkit.messageHandlers.kinetta.postMessage(42)"
      ".then(() => done('resolved'), (e) => done(e.message));");
  EXPECT_EQ(malformed.value(), Json("Invalid command message: expected an object with `command` and `args`"));
}

TEST_F(AppTest, ThePageIsServedWithItsTypesAndPolicyAndCannotLeaveItsOrigin) {
  start_driven();
  auto headers = driver->execute_async(R"(
    const done = arguments[0];
    Promise.all(['/assets/main.js', '/index.html', '/no-such-file'].map((path) => fetch(path).then((r) => ({
      path, status: r.status, type: r.headers.get('Content-Type'), policy: r.headers.get('Content-Security-Policy'),
    })))).then(done, (e) => done(String(e)));)");
  ASSERT_TRUE(headers.ok()) << headers.error();
  const std::string policy =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self'; media-src 'self' blob:; connect-src 'self' ipc:; "
      "worker-src 'self' blob:; object-src 'none'; frame-src 'none'; base-uri 'self'";
  EXPECT_EQ(plain(headers.value()[0]), plain({{"path", "/assets/main.js"},
                                               {"status", 200},
                                               {"type", "text/javascript; charset=utf-8"},
                                               {"policy", policy}}));
  EXPECT_EQ(plain(headers.value()[1]),
            plain({{"path", "/index.html"}, {"status", 200}, {"type", "text/html; charset=utf-8"}, {"policy", policy}}));
  EXPECT_EQ(headers.value()[2]["status"], 404);

  // The policy is in force: inline scripts do not run, WebAssembly compiles.
  auto inline_ran = driver->execute(R"(
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(script);
    return window.__inlineRan === true;)");
  EXPECT_EQ(inline_ran.value(), Json(false));
  auto wasm = driver->execute_async(R"(
    const done = arguments[0];
    WebAssembly.compile(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])).then(() => done('compiled'), (e) => done(String(e)));)");
  EXPECT_EQ(wasm.value(), Json("compiled"));

  // Navigation away from the app is refused: the page stays as it is.
  ASSERT_TRUE(driver->execute("window.__stillHere = true; window.location.href = 'https://example.com/'; return true;").ok());
  std::this_thread::sleep_for(1s);
  auto after = driver->execute("return [window.__stillHere === true, window.location.href];");
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(after.value(), Json::array({true, "kinetta://app/index.html"}));
}

// FNV-1a, 32 bits: the same sum in the page and here.
uint32_t fnv1a(const std::string& bytes) {
  uint32_t sum = 2166136261u;
  for (const unsigned char byte : bytes) sum = (sum ^ byte) * 16777619u;
  return sum;
}

// The pose runtime traps on a model or a runtime that is not whole, so what
// it fetches through the app's scheme must be the staged files, byte for
// byte: fetched three at a time, as the runtime does.
TEST_F(AppTest, ThePoseRuntimeAndModelAreServedWhole) {
  start_driven();
  const std::vector<std::string> paths = {"/mediapipe/pose_landmarker_lite.task",
                                          "/mediapipe/wasm/vision_wasm_internal.wasm",
                                          "/mediapipe/wasm/vision_wasm_internal.js"};
  auto served = driver->execute_async(R"(
    const done = arguments[1];
    const sum = (bytes) => {
      let value = 2166136261;
      for (let i = 0; i < bytes.length; i += 1) value = Math.imul(value ^ bytes[i], 16777619) >>> 0;
      return value;
    };
    Promise.all(arguments[0].map((path) => fetch(path)
      .then((response) => response.arrayBuffer())
      .then((buffer) => new Uint8Array(buffer))
      .then((bytes) => ({ length: bytes.length, sum: sum(bytes) }))))
      .then(done, (error) => done(String(error)));)",
                                      Json::array({paths}));
  ASSERT_TRUE(served.ok()) << served.error();
  ASSERT_TRUE(served.value().is_array()) << served.value().dump();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::ifstream in(std::string(KINETTA_TEST_PAGE_DIR) + paths[i], std::ios::binary);
    const std::string staged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(staged.empty()) << paths[i];
    EXPECT_EQ(served.value()[i], Json({{"length", staged.size()}, {"sum", fnv1a(staged)}})) << paths[i];
  }
}

// WebKit answers a driven view's permission requests itself, so which
// requests the window grants is tested on its own (page_policy_test); here
// the camera and the sounds are shown to work in the app's view.
TEST_F(AppTest, TheViewCanOpenACameraAndPlaySounds) {
  AppOptions with_camera;
  with_camera.testCamera = true;
  start_driven(with_camera);
  auto camera = driver->execute_async(R"(
    const done = arguments[0];
    navigator.mediaDevices.getUserMedia({ video: true }).then(
      (stream) => {
        const settings = stream.getVideoTracks()[0].getSettings();
        stream.getTracks().forEach((track) => track.stop());
        done([settings.width, settings.height]);
      },
      (error) => done(error.name));)");
  ASSERT_TRUE(camera.ok()) << camera.error();
  EXPECT_EQ(camera.value(), Json::array({640, 480}));

  // Audio starts without a user gesture, so the page's sounds play.
  auto audio = driver->execute_async(R"(
    const done = arguments[0];
    const context = new AudioContext();
    const settled = context.resume().then(() => context.state);
    Promise.race([settled, new Promise((r) => setTimeout(() => r('still ' + context.state), 10000))]).then(done);)");
  ASSERT_TRUE(audio.ok()) << audio.error();
  EXPECT_EQ(audio.value(), Json("running"));
}

TEST_F(AppTest, AGrantedNudgeShowsTheNotification) {
  start_driven();
  const Json saved = enable_posture_without_quiet_hours();
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  const Json day = saved["value"]["postureStats"]["day"];

  const std::size_t shown_before = bus().notifications().size();
  const Json first = invoke("record_posture", {{"day", day}, {"good", 10.0}, {"bad", 5.0}, {"nudge", true}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["value"]["postureStats"]["nudges"], 1);
  ASSERT_TRUE(eventually([&] { return bus().notifications().size() == shown_before + 1; }));
  const Notification shown = bus().notifications().back();
  EXPECT_EQ(shown.appName, "Kinetta");
  EXPECT_EQ(shown.summary, std::string("Kinetta ") + kDot + " A little posture reset");
  EXPECT_EQ(shown.body, "Relax your shoulders, lift your head, and sit comfortably upright.");
  EXPECT_TRUE(shown.actions.empty());
  EXPECT_EQ(shown.hintCount, 0);
  EXPECT_TRUE(payloads_of("notification-error").empty());
}

TEST_F(AppTest, ANotificationThatCannotBeShownIsReportedToThePage) {
  start_driven();
  const Json saved = enable_posture_without_quiet_hours();
  ASSERT_EQ(saved["ok"], true) << saved.dump();

  // The daemon refuses; the command itself still succeeds.
  const std::size_t shown_before = bus().notifications().size();
  bus().fail_notifications("No notifications today");
  const Json day = saved["value"]["postureStats"]["day"];
  const Json reply = invoke("record_posture", {{"day", day}, {"good", 3.0}, {"bad", 4.0}, {"nudge", true}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"]["postureStats"]["nudges"], 1);
  // The notification goes out after the reply, without waiting for the daemon.
  const bool reported = eventually([&] { return payloads_of("notification-error").size() == 1; });
  bus().fail_notifications(std::nullopt);
  ASSERT_TRUE(reported) << recorded_events().dump();
  EXPECT_EQ(payloads_of("notification-error")[0], Json("No notifications today"));
  EXPECT_EQ(bus().notifications().size(), shown_before);
}

TEST_F(AppTest, ATakenPortLeavesTheEndpointUnavailableAndTheRestRuns) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Earlier tests' connections may linger in TIME_WAIT on the port.
  int yes = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address = loopback(17843);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  start_driven();
  EXPECT_EQ(invoke("get_snapshot")["value"]["endpointStatus"],
            "Status endpoint unavailable: Address already in use (os error 98)");
  EXPECT_TRUE(wait_for_tray().has_value());
  ::close(holder);
}

// One HTTP/1.1 exchange with the endpoint over a plain socket: the answer's
// bytes as they arrive, up to the server's close.
std::string exchange_with_endpoint(const std::string& request) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(17843);
  std::string answer;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(sock, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = ::recv(sock, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  }
  ::close(sock);
  return answer;
}

// The names of an answer's headers, in the order sent.
std::vector<std::string> header_names(const std::string& answer) {
  std::vector<std::string> names;
  const std::size_t end = answer.find("\r\n\r\n");
  std::size_t line = answer.find("\r\n") + 2;
  while (line < end) {
    const std::size_t next = answer.find("\r\n", line);
    names.push_back(answer.substr(line, answer.find(':', line) - line));
    line = next + 2;
  }
  return names;
}

TEST_F(AppTest, TheEndpointOfTheRunningProgramAnswersWithItsHeadersAndRefusesOtherRequests) {
  start();
  ASSERT_TRUE(wait_for_tray().has_value()) << app->stderr_text();

  const std::string status = exchange_with_endpoint("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_THAT(status, StartsWith("HTTP/1.1 200 OK\r\n"));
  const std::vector<std::string> names = header_names(status);
  ASSERT_GE(names.size(), 5u) << status;
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 5),
              ElementsAre("Content-Type", "Access-Control-Allow-Origin", "Cache-Control",
                          "Access-Control-Allow-Methods", "X-Content-Type-Options"));
  EXPECT_THAT(status, HasSubstr("\r\n\r\n{\"blockedSites\":["));
  EXPECT_THAT(status, HasSubstr(",\"locked\":true,"));

  EXPECT_THAT(exchange_with_endpoint("POST /status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"),
              StartsWith("HTTP/1.1 405 "));
  EXPECT_THAT(exchange_with_endpoint("GET /settings.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              StartsWith("HTTP/1.1 404 "));
}

// Whether the program closed the connection, without sending anything, by `bound`.
bool closed_by_the_program(int sock, std::chrono::seconds bound) {
  pollfd entry{sock, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(bound).count())) <= 0) return false;
  char byte = 0;
  return ::recv(sock, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(AppTest, ManyIdleAndTricklingClientsDoNotKeepTheEndpointFromAnswering) {
  start();
  ASSERT_TRUE(wait_for_tray().has_value()) << app->stderr_text();
  ASSERT_THAT(exchange_within("GET /status HTTP/1.1\r\n\r\n", 20s), StartsWith("HTTP/1.1 200 OK\r\n"));

  // A hundred clients that connect and say nothing, a hundred that send
  // their request a byte every 100 ms (which would take them seconds).
  std::vector<int> idle;
  std::vector<int> trickling;
  for (int i = 0; i < 200; ++i) {
    const int sock = connect_to_endpoint();
    ASSERT_GE(sock, 0) << "connection " << i;
    (i % 2 == 0 ? idle : trickling).push_back(sock);
  }
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(60, '.') +
                                "\r\n\r\n";
    for (std::size_t at = 0; at < request.size() && !stop; ++at) {
      for (int sock : trickling) (void)::send(sock, &request[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(100ms);
    }
  });

  // Meanwhile an ordinary client is answered at once, again and again, and
  // so is the page's own snapshot through the service lock.
  for (int i = 0; i < 5; ++i) {
    const std::string answer = exchange_within("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 20s);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n")) << "request " << i;
    EXPECT_THAT(answer, HasSubstr(",\"locked\":true,"));
  }
  EXPECT_TRUE(wait_for_tray().has_value());

  // None of them is waited for beyond its deadline: the program closes every
  // one within seconds, without an answer.
  for (int sock : idle) EXPECT_TRUE(closed_by_the_program(sock, 20s));
  for (int sock : trickling) EXPECT_TRUE(closed_by_the_program(sock, 20s));
  stop = true;
  trickle.join();
  for (int sock : idle) ::close(sock);
  for (int sock : trickling) ::close(sock);
  EXPECT_THAT(exchange_within("GET /health HTTP/1.1\r\n\r\n", 20s), StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(app->running());
}

TEST_F(AppTest, TheGateIsKeptAcrossARestart) {
  start_driven();
  Json unlocked = invoke("emergency_unlock", {{"sentence", invoke("get_snapshot")["value"]["emergencySentence"]}});
  ASSERT_EQ(unlocked["ok"], true) << unlocked.dump();
  ASSERT_TRUE(eventually([] { return get_status_document().find(R"("locked":false,)") != std::string::npos; }));
  driver.reset();
  ASSERT_TRUE(bus().activate_app_action("quit").ok());
  ASSERT_EQ(app->wait_for_exit(), 0) << app->stderr_text();

  items_before = bus().registered_items().size();
  start();
  ASSERT_TRUE(wait_for_tray().has_value()) << app->stderr_text();
  EXPECT_THAT(get_status_document(), HasSubstr(R"("locked":false,)"));
  // Unlocked: the hosts file holds no section.
  EXPECT_FALSE(hosts_have_section());
}

TEST_F(AppTest, WithTheWindowClosedABlockedProgramStartedWhileLockedIsEnded) {
  start();
  ASSERT_TRUE(wait_for_tray().has_value()) << app->stderr_text();
  ASSERT_TRUE(eventually([&] { return main_window_viewable(); }));
  x11.request_close(main_window()->id);
  ASSERT_TRUE(eventually([&] { return !main_window_viewable(); }));

  // A copy of sleep named like the default "Discord" entry, and one whose
  // name merely contains it.
  const Path bin = folders.root / "bin";
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file("/bin/sleep", bin / "discord");
  std::filesystem::copy_file("/bin/sleep", bin / "my-discord");
  auto spawn = [](const Path& program) {
    pid_t pid = -1;
    std::string path = program.string();
    std::string seconds = "120";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
  };
  const pid_t blocked = spawn(bin / "discord");
  const pid_t bystander = spawn(bin / "my-discord");

  // The application blocker looks every 2 seconds.
  int status = 0;
  EXPECT_TRUE(eventually([&] { return ::waitpid(blocked, &status, WNOHANG) == blocked; }));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(::waitpid(bystander, &status, WNOHANG), 0) << "my-discord was ended too";
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, &status, 0);
  EXPECT_TRUE(app->running());
}

// Whether something listens on a loopback port.
bool listening_on(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(probe);
  return connected;
}

TEST_F(AppTest, TheProgramOpensNoInspectorPortWhateverTheEnvironmentSays) {
  // Without this, any local user could drive the page through the port.
  for (const bool automation : {false, true}) {
    SCOPED_TRACE(automation ? "automation build" : "program");
    AppOptions options;
    options.automation = automation;
    options.inspectorPort = free_local_port();
    // WebKit opens one of the two servers; the program must open neither.
    if (!automation) options.inspectorHttpPort = free_local_port();
    start(options);
    ASSERT_TRUE(wait_for_tray().has_value()) << app->stderr_text();
    if (automation) {
      // The same check sees the port of the build the tests drive.
      EXPECT_TRUE(eventually([&] { return listening_on(options.inspectorPort); }));
    } else {
      // The page has loaded (the endpoint answers, the tray is up); WebKit
      // would have opened its inspector server with the web context.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_FALSE(listening_on(options.inspectorPort));
      EXPECT_FALSE(listening_on(options.inspectorHttpPort));
    }
    (void)bus().activate_app_action("quit");
    ASSERT_EQ(app->wait_for_exit(), 0);
    items_before = bus().registered_items().size();
  }
}

struct DamagedFile {
  const char* label;
  const char* name;
  const char* text;
  const char* expected;  // how the message starts, after the set-up prefix
};

class DamagedStart : public AppTest, public ::testing::WithParamInterface<DamagedFile> {};

TEST_P(DamagedStart, EndsWithAFailureNamingTheFileAndLeavesNoTrayIcon) {
  const DamagedFile& damaged = GetParam();
  std::filesystem::create_directories(folders.app_config());
  testing::write_text(folders.app_config() / damaged.name, damaged.text);
  start();
  const auto status = app->wait_for_exit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string stderr_text = app->stderr_text();
  EXPECT_THAT(stderr_text, HasSubstr(std::string("Failed to setup app: error encountered during setup hook: ") +
                                     damaged.expected));
  EXPECT_THAT(stderr_text, HasSubstr((folders.app_config() / damaged.name).string()));
  EXPECT_EQ(bus().registered_items().size(), items_before);
  EXPECT_EQ(read_file_text(folders.hosts), kOriginalHosts);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedStart,
    ::testing::Values(DamagedFile{"Settings", "settings.json", "{\"targetReps\": 10,", "Settings JSON could not be read: "},
                      DamagedFile{"GateState", "gate-state.json", "{\"cycle\": ", "Gate state is damaged: "}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kinetta::e2e
