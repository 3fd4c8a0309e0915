// The fixture of the end-to-end tests: one program per test in folders of
// its own, the test process playing the desktop on the session bus (tray
// watcher, notification daemon), the X server's view of the windows, and a
// WebDriver on the app's own view when a test drives the page.
#pragma once

#include <cstdio>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_harness.h"
#include "core/json.h"
#include "session_bus.h"
#include "webdriver.h"
#include "x11_windows.h"

namespace kinetta::e2e {

inline constexpr const char* kSectionBegin = "# BEGIN TALLYLOCK v1";
inline constexpr const char* kDot = "\u00b7";

// Records every event the page receives, in order, next to its own handling.
inline constexpr const char* kRecordEvents = R"(
  if (!window.__e2eEvents) {
    window.__e2eEvents = [];
    const deliver = window.__kinettaDispatch;
    window.__kinettaDispatch = (name, payload) => {
      window.__e2eEvents.push({ name, payload });
      return deliver(name, payload);
    };
  }
  return window.__e2eEvents.length;)";

// Calls a command through the bridge exactly as the page does.
inline constexpr const char* kInvoke = R"(
  const [command, args, done] = arguments;
  window.webkit.messageHandlers.kinetta.postMessage({ command, args }).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, isError: error instanceof Error, message: String(error && error.message) }));)";

inline SessionBus* the_bus = nullptr;

// The local date of a moment in the form the program writes ("2026-12-14").
inline std::string local_day(std::chrono::system_clock::time_point when = std::chrono::system_clock::now()) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// JSON compared as values: members in any order.
inline nlohmann::json plain(const Json& value) { return nlohmann::json::parse(value.dump()); }

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { the_bus = new SessionBus(); }
  static void TearDownTestSuite() {
    delete the_bus;
    the_bus = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(bus().ready()) << "no session bus, or another tray watcher runs: run under dbus-run-session";
    ASSERT_TRUE(x11.connected()) << "no X display";
    items_before = bus().registered_items().size();
  }

  void TearDown() override {
    driver.reset();
    second.reset();
    app.reset();
  }

  SessionBus& bus() { return *the_bus; }

  void start(AppOptions options = {}) { app = std::make_unique<AppProcess>(folders, options); }

  // Starts the program with WebKit's inspector server and takes over its view.
  void start_driven(AppOptions options = {}) {
    options.automation = true;
    options.inspectorPort = free_local_port();
    start(options);
    auto attached = WebDriver::attach(options.inspectorPort);
    ASSERT_TRUE(attached.ok()) << attached.error() << "\n" << app->stderr_text();
    driver = std::move(attached).value();
    // The page is ready once it has its first snapshot and listens for events.
    ASSERT_TRUE(eventually([&] {
      auto ready = driver->execute(
          "return typeof window.__kinettaDispatch === 'function' && "
          "document.getElementById('gate-status') !== null && "
          "document.getElementById('gate-status').textContent !== 'Checking gate\u2026';");
      return ready.ok() && ready.value() == Json(true);
    })) << app->stderr_text();
    ASSERT_TRUE(driver->execute(kRecordEvents).ok());
  }

  std::optional<TrayItem> wait_for_tray() {
    std::optional<TrayItem> item;
    eventually([&] {
      if (bus().registered_items().size() <= items_before) return false;
      item = bus().live_item();
      return item.has_value();
    });
    // What the program said is the first thing to read when its item never came.
    if (!item && app) {
      std::fprintf(stderr, "no live tray item (%zu registered, %zu before the start); the program's stderr:\n%s\n",
                   bus().registered_items().size(), items_before, app->stderr_text().c_str());
    }
    return item;
  }

  std::optional<WindowInfo> main_window() {
    for (const WindowInfo& window : x11.windows_of(app->pid())) {
      if (window.title == "Kinetta" && window.wmClass == "Kinetta") return window;
    }
    return std::nullopt;
  }

  bool main_window_viewable() {
    auto window = main_window();
    return window && window->viewable;
  }

  std::vector<std::string> labels(const TrayItem& item) {
    std::vector<std::string> out;
    auto menu = bus().menu_of(item);
    if (!menu) return out;
    for (const MenuEntry& entry : menu.value()) out.push_back(entry.separator ? "---" : entry.label);
    return out;
  }

  std::optional<MenuEntry> entry_labelled(const TrayItem& item, const std::string& label) {
    auto menu = bus().menu_of(item);
    if (!menu) return std::nullopt;
    for (const MenuEntry& entry : menu.value()) {
      if (entry.label == label) return entry;
    }
    return std::nullopt;
  }

  Json recorded_events() {
    auto events = driver->execute("return window.__e2eEvents || [];");
    return events.ok() ? events.value() : Json::array();
  }

  // The payloads of one event, in order of arrival.
  std::vector<Json> payloads_of(const std::string& name) {
    std::vector<Json> out;
    for (const Json& event : recorded_events()) {
      if (event["name"] == name) out.push_back(event["payload"]);
    }
    return out;
  }

  // Waits for a "gate-state" that arrives after `seen` of them and matches.
  bool next_gate_state(std::size_t seen, const std::function<bool(const Json&)>& matches) {
    return eventually([&] {
      auto states = payloads_of("gate-state");
      for (std::size_t i = seen; i < states.size(); ++i) {
        if (matches(states[i])) return true;
      }
      return false;
    });
  }

  Json invoke(const std::string& command, Json args = Json::object()) {
    auto reply = driver->execute_async(kInvoke, Json::array({command, std::move(args)}));
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? reply.value() : Json();
  }

  // Posture monitoring with a baseline and no quiet hours, so that a nudge
  // is granted; the reply of save_settings.
  Json enable_posture_without_quiet_hours() {
    Json settings = invoke("get_snapshot")["value"]["settings"];
    settings["posture"]["enabled"] = true;
    settings["posture"]["baseline"] = {{"noseHeight", 0.3}, {"earOffsets", {0.1, 0.1}}, {"tilt", 0.0}, {"width", 0.3}};
    settings["posture"]["quietStart"] = "13:00";
    settings["posture"]["quietEnd"] = "13:00";
    return invoke("save_settings", {{"settings", settings}});
  }

  // Runs a function body in the page: its result, or null when it failed.
  Json page(const std::string& body, Json args = Json::array()) {
    auto result = driver->execute(body, std::move(args));
    return result.ok() ? result.value() : Json();
  }

  // The text of the page's element with this id ("" when there is none).
  std::string text_of_id(const std::string& id) {
    const Json text = page("const e = document.getElementById(arguments[0]); return e ? e.textContent : '';",
                           Json::array({id}));
    return text.is_string() ? text.get<std::string>() : "";
  }

  // Whether the element with this id is in the page and not hidden.
  bool shown(const std::string& id) {
    return page("const e = document.getElementById(arguments[0]); return Boolean(e) && !e.hidden;",
                Json::array({id})) == Json(true);
  }

  // A click on the element with this id, as the user makes it.
  ::testing::AssertionResult click_id(const std::string& id) {
    auto element = driver->find("#" + id);
    if (!element) return ::testing::AssertionFailure() << "#" << id << ": " << element.error();
    auto clicked = driver->click(element.value());
    if (!clicked) return ::testing::AssertionFailure() << "click on #" << id << ": " << clicked.error();
    return ::testing::AssertionSuccess();
  }

  // Puts a file into the program's configuration folder before it starts.
  void write_config(const std::string& name, const Json& value) {
    std::filesystem::create_directories(folders.app_config());
    testing::write_text(folders.app_config() / name, value.dump(2));
  }

  // A JSON file of the program's configuration folder (null while absent or unreadable).
  Json config_json(const std::string& name) {
    const std::string text = read_file_text(folders.app_config() / name);
    Json value = Json::parse(text, nullptr, false);
    return value.is_discarded() ? Json() : value;
  }

  bool hosts_have_section() { return read_file_text(folders.hosts).find(kSectionBegin) != std::string::npos; }

  AppFolders folders;
  X11Windows x11;
  std::unique_ptr<AppProcess> app;
  std::unique_ptr<AppProcess> second;
  std::unique_ptr<WebDriver> driver;
  std::size_t items_before = 0;
};

inline std::string status_line(bool locked, int reps) {
  return std::string(locked ? "Locked" : "Unlocked") + " " + kDot + " " + std::to_string(reps) + " reps today";
}

}  // namespace kinetta::e2e
