// The Windows shell's web view against fake WebView2 objects, with the real
// application controller behind it: what the runtime is asked for, the page
// served with its Content-Type and policy, what the window refuses, the
// bridge's requests and replies, events in order, and a failed process.
#include "desktop/win32/webview_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/page_assets.h"
#include "desktop/page_policy.h"
#include "fake_webview2.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"
#include "shell_fakes.h"
#include "support/manual_clock.h"
#include "support/recording_blockers.h"
#include "support/temp_dir.h"

namespace kinetta::desktop::win32 {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace kinetta::testing;
using namespace kinetta::testing::webview2;

// The address of the first navigation. The tests also use it as the sender of messages, since a
// message is accepted or refused by the page it came from.
constexpr const wchar_t* kStart = L"https://kinetta.example/index.html";

// The main window as the controller sees it, reduced to its web view.
class HostWindow final : public PageWindow {
 public:
  // Keeps a reference to the fixture's pointer, not to the host itself: the pointer is still empty
  // when the window is constructed, and create_host may put a second host into it. No method may
  // be called before create_host has filled it.
  explicit HostWindow(std::unique_ptr<WebViewHost>& host) : host_(host) {}
  void present() override { host_->set_visible(true); }
  void hide() override { host_->set_visible(false); }
  void deliver_event(std::string_view name, const Json& payload) override { host_->deliver_event(name, payload); }
  void reload_page(std::string_view view) override { host_->reload(view); }

 private:
  std::unique_ptr<WebViewHost>& host_;
};

// Members are constructed from top to bottom and destroyed in reverse, so their order matters. The
// controller comes after the fakes and records it refers to; the runtime comes before the host,
// which is therefore gone before the runtime, the controller and the loop are.
class WebViewHostTest : public ::testing::Test {
 protected:
  TempDir root;
  // Time for the controller and its services, moved by advance. The host's hang watch reads the
  // separate member now, so moving one leaves the other where it was.
  ManualClock clock;
  std::unique_ptr<FileSystem> fs = platform::make_file_system();
  std::shared_ptr<BlockerLog> log = std::make_shared<BlockerLog>();
  FakeLoop loop;
  FakeNotifier notifier{loop};
  FakeInstance instance;
  // Stays with the fixture while the FakeTray made by build_tray goes to the controller as a
  // unique_ptr, so what the tray records can still be read here.
  TrayRecord tray;
  std::vector<std::string> reported;
  // The real controller, with fakes only at its edges. The lambdas capture this and read the
  // members declared above. A refresh period of an hour keeps the periodic pass out of the tests,
  // leaving the first pass, which start_service waits for.
  AppController controller{
      ShellParts{
          .loop = loop,
          .notifier = notifier,
          .instance = instance,
          .page_origin = kWebView2PageOrigin,
          .build_tray = [this] { return Result<std::unique_ptr<TrayIcon>>(std::make_unique<FakeTray>(tray)); },
          .report_failure = [this](const std::string& text) { reported.push_back(text); },
      },
      SetupEnvironment{
          .clock = clock,
          .fs = *fs,
          .config_directory = [this]() -> Result<Path> { return root / kApplicationId; },
          .blockers = recording_blockers(log),
          .endpoint_port = 0,
          .refresh_period = std::chrono::hours(1),
      }};

  FakeRuntime runtime;
  // A counter and not a flag, so that a set-up run a second time, after a new browser was made,
  // would show as 2.
  int ready = 0;
  // Causes passed to the failed callback, which is for a start that did not succeed. Failures
  // later on show up only in logged, which receives the ones of the start too.
  std::vector<std::string> failures;
  std::vector<std::string> logged;
  std::unique_ptr<WebViewHost> host;
  HostWindow window{host};
  // The hang watch's clock.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

  // Makes the host and lets the fake runtime make the view; the set-up runs
  // when the page started loading, as in the program.
  void create_host() {
    // The new host is complete before the assignment destroys the previous one, so for a moment
    // two exist when a test calls create_host again.
    host = std::make_unique<WebViewHost>(
        nullptr, runtime.factory(), L"C:\\Users\\ana\\AppData\\Local\\velmar.tovari.kinetta\\WebView2",
        WebViewHost::Callbacks{
            .ready = [this] { ++ready; },
            .failed = [this](const std::string& cause) { failures.push_back(cause); },
            .command =
                [this](std::string_view page, std::string_view message, AppController::Reply reply) {
                  // The reply is moved on because the controller may answer later: some commands
                  // answer within this call, others from the main loop once a worker is done.
                  controller.handle_message(page, message, std::move(reply));
                },
            .log = [this](const std::string& line) { logged.push_back(line); },
            .page_replaced = [this] { controller.page_replaced(); },
            .page_failed = [this] { return controller.page_failed(); },
            .now = [this] { return now; },
        });
    // Called while there is no view yet. The host has to remember the size and apply it when the
    // controller arrives, which the first test checks through the bounds.
    host->resize(RECT{0, 0, 1120, 860});
    controller.attach_window(&window);
    // The tests look at the view straight after this call without running the loop, so the fake
    // runtime has to complete its handlers within it. The window is attached first because the
    // page may send messages or fail from here on.
    host->create();
  }

  // The service made; waits for the first refresh pass, which runs on a
  // worker, to reach the page, so that a test's own events are not joined
  // by it later.
  void start_service() {
    // The ready callback only counts, so the service starts when a test asks for it. That lets a
    // test look at the time between the page's loading and the service's start.
    controller.start();
    // The message is built only when the check fails, so front is not reached on an empty list. A
    // failed ASSERT leaves this function but not the test that called it.
    ASSERT_TRUE(reported.empty()) << reported.front();
    ASSERT_TRUE(loop.run_until([&] { return !events_named("gate-state").empty(); }));
  }

  // The replies and events the page got, parsed.
  std::vector<Json> posted() {
    // Reads the runtime's current view. After a browser failure that is the new one, and what the
    // old view was sent is no longer included.
    std::vector<Json> messages;
    for (const std::string& text : runtime.webview().posted) messages.push_back(Json::parse(text));
    return messages;
  }
  // Returns the payloads in the order they were posted, so front is the oldest and back the
  // newest.
  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> found;
    for (const Json& message : posted()) {
      // Replies carry an id and events carry a name, and both arrive in the same list; contains
      // has to come first because a reply has no event member to compare.
      if (message.contains("event") && message["event"] == name) found.push_back(message["payload"]);
    }
    return found;
  }
  Json reply_to(int id) {
    for (const Json& message : posted()) {
      if (message.contains("id") && message["id"] == id) return message;
    }
    // A null value stands for no reply so far. Tests wait on it with is_null while a worker is
    // still busy.
    return Json();
  }
};

TEST_F(WebViewHostTest, TheViewIsMadeForTheAppAndTheFlagIsInPlaceBeforeThePageLoads) {
  create_host();
  EXPECT_THAT(failures, IsEmpty());
  EXPECT_EQ(ready, 1);
  EXPECT_THAT(runtime.user_data_folders, ElementsAre(L"C:\\Users\\ana\\AppData\\Local\\velmar.tovari.kinetta\\WebView2"));
  ASSERT_EQ(runtime.browser_arguments.size(), 1u);
  // The first switch lets the page play sound without a click before it; the second keeps its
  // timers at full pace while it is in the background, as it is when the window sits in the tray.
  EXPECT_THAT(runtime.browser_arguments[0], HasSubstr(L"--autoplay-policy=no-user-gesture-required"));
  EXPECT_THAT(runtime.browser_arguments[0], HasSubstr(L"--disable-background-timer-throttling"));

  FakeController& view = runtime.controller();
  EXPECT_EQ(view.bounds.right, 1120);
  EXPECT_EQ(view.bounds.bottom, 860);
  FakeWebView& webview = runtime.webview();
  EXPECT_FALSE(webview.settings->dev_tools);
  EXPECT_FALSE(webview.settings->context_menus);
  EXPECT_FALSE(webview.settings->zoom_control);
  EXPECT_TRUE(webview.settings->web_messages);
  EXPECT_FALSE(webview.settings->accelerator_keys) << "F5, Ctrl+R, print and find would act on the app";
  EXPECT_FALSE(webview.settings->pinch_zoom);
  EXPECT_THAT(webview.filters, ElementsAre(L"https://kinetta.example/*"));
  ASSERT_THAT(webview.navigations, ElementsAre(kStart));
  ASSERT_EQ(webview.scripts.size(), 1u);
  EXPECT_THAT(webview.scripts[0], HasSubstr(L"__KINETTA_SHELL__"));
  EXPECT_THAT(webview.scripts[0], HasSubstr(L"0.4.0"));
  // The fake notes how many scripts were registered at each navigation. A script added after
  // Navigate would still give one script in total but a 0 here.
  EXPECT_EQ(webview.scripts_at_navigation[0], 1u) << "the flag script comes before the first navigation";
}

TEST_F(WebViewHostTest, EveryEmbeddedFileIsServedWithItsTypeAndThePolicy) {
  create_host();
  FakeWebView& webview = runtime.webview();
  // With no embedded files the loop below would pass without having checked anything.
  ASSERT_FALSE(page_assets().empty());
  for (const PageAsset& asset : page_assets()) {
    // The path is appended directly to the host name, so asset paths have to begin with a slash.
    const std::wstring uri = L"https://kinetta.example" + platform::win32::to_wide(asset.path);
    ComPtr<FakeResponse> response = webview.request(uri);
    ASSERT_NE(response, nullptr) << asset.path;
    EXPECT_EQ(response->status, 200) << asset.path;
    EXPECT_EQ(response->header("Content-Type"), content_type_for_path(asset.path)) << asset.path;
    EXPECT_EQ(response->header("Content-Security-Policy"), content_security_policy()) << asset.path;
    EXPECT_EQ(response->header("X-Content-Type-Options"), "nosniff") << asset.path;
    // A view over the embedded bytes without a copy. The length is given explicitly, so files that
    // contain zero bytes are compared in full.
    const std::string_view bytes(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size());
    // Compared inside EXPECT_TRUE so that a mismatch prints the path and the two sizes and not the
    // contents of a whole file.
    EXPECT_TRUE(response->body == bytes) << asset.path << ": " << response->body.size() << " bytes served of "
                                         << bytes.size();
  }
  // A bare slash with a query has to give the start page: the query is for the page's script and
  // must not take part in the lookup.
  ComPtr<FakeResponse> start = webview.request(L"https://kinetta.example/?view=posture");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->header("Content-Type"), "text/html; charset=utf-8");

  // An unknown path still gets a response. A null one would mean that the request was left to the
  // network. The 404 carries the policy as well.
  ComPtr<FakeResponse> missing = webview.request(L"https://kinetta.example/assets/nothing-here.js");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->header("Content-Security-Policy"), content_security_policy());
}

TEST_F(WebViewHostTest, OtherOriginsNewWindowsAndPermissionsButTheCameraAreRefused) {
  create_host();
  FakeWebView& webview = runtime.webview();
  EXPECT_TRUE(webview.navigation_allowed(L"https://kinetta.example/index.html?view=settings"));
  EXPECT_FALSE(webview.navigation_allowed(L"https://example.com/"));
  EXPECT_FALSE(webview.navigation_allowed(L"https://kinetta.example.com/index.html"));
  EXPECT_FALSE(webview.navigation_allowed(L"file:///C:/Windows/win.ini"));
  EXPECT_TRUE(webview.new_window_refused(L"https://example.com/"));
  // The app's own address is allowed for a navigation and yet refused here, so new windows are
  // turned down whatever they would show.
  EXPECT_TRUE(webview.new_window_refused(L"https://kinetta.example/index.html"));

  struct Case {
    COREWEBVIEW2_PERMISSION_KIND kind;
    const wchar_t* uri;
    COREWEBVIEW2_PERMISSION_STATE state;
  };
  // The first two rows differ only in the address and the first and third only in the kind, so a
  // host that looked at just one of the two would fail a row.
  const Case cases[] = {
      {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"https://kinetta.example/index.html", COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"https://example.com/", COREWEBVIEW2_PERMISSION_STATE_DENY},
      {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, L"https://kinetta.example/index.html", COREWEBVIEW2_PERMISSION_STATE_DENY},
      {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, L"https://kinetta.example/index.html", COREWEBVIEW2_PERMISSION_STATE_DENY},
      {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, L"https://kinetta.example/index.html", COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webview.permission(c.kind, c.uri), c.state) << static_cast<int>(c.kind);
  }
}

TEST_F(WebViewHostTest, RepliesCarryTheRequestIdBeforeAndAfterTheServiceExists) {
  create_host();
  FakeWebView& webview = runtime.webview();
  // The page's first command may come before the set-up made the service.
  webview.message(kStart, LR"({"id":1,"command":"get_snapshot","args":{}})");
  // The whole object is compared, so a reply that also carried a value would fail.
  EXPECT_EQ(reply_to(1), Json::parse(R"({"id":1,"ok":false,"error":"Kinetta is still starting. Try again in a moment."})"));

  // From here on the same command gets a real answer. The page was not loaded again in between, so
  // the bridge does not hold on to the earlier refusal.
  start_service();
  webview.message(kStart, LR"({"id":2,"command":"get_snapshot","args":{}})");
  webview.message(kStart, LR"({"id":3,"command":"camera_state","args":{"mode":"Off"}})");
  // The command itself is a valid one, so only the sender can be the reason for the error. The
  // sender still gets a reply with its id.
  webview.message(L"https://example.com/", LR"({"id":4,"command":"lock_now","args":{}})");
  // Read without running the loop: the snapshot is answered within the message call, unlike
  // record_posture below, which has to be waited for.
  const Json snapshot = reply_to(2);
  EXPECT_EQ(snapshot["ok"], true);
  EXPECT_EQ(snapshot["value"]["gate"]["locked"], true);
  EXPECT_EQ(reply_to(3), Json::parse(R"({"id":3,"ok":false,"error":"Unknown camera mode"})"));
  EXPECT_EQ(reply_to(4)["error"], std::string(kForeignPageMessage));

  // A worker command answers through the main loop, with its own id.
  const std::string day = snapshot["value"]["postureStats"]["day"];
  // The day is taken from the snapshot and spliced into the command, so it agrees with the
  // service's own idea of today and does not depend on the date set in the test clock.
  webview.message(kStart, platform::win32::to_wide(R"({"id":5,"command":"record_posture","args":{"day":")" + day +
                                                   R"(","good":1,"bad":1,"nudge":false}})"));
  ASSERT_TRUE(loop.run_until([&] { return !reply_to(5).is_null(); }));
  EXPECT_EQ(reply_to(5)["ok"], true);

  const std::size_t before = webview.posted.size();
  webview.message(kStart, LR"({"command":"get_snapshot","args":{}})");
  EXPECT_EQ(webview.posted.size(), before) << "a message without an id cannot be answered";
  // ElementsAre wants exactly one line, so this also shows that the refused commands before it
  // were not logged.
  EXPECT_THAT(logged, ElementsAre(HasSubstr("without a request id")));
}

TEST_F(WebViewHostTest, EventsReachThePageInOrderAsWebMessages) {
  create_host();
  start_service();
  // Drops what the start sent, such as the first gate-state event, so that the list below holds
  // only what this test causes.
  runtime.webview().posted.clear();
  // Two of the four events come out of controller actions, open_view and close_to_tray, and two
  // are emitted directly. Mixing them shows that both ways keep one common order.
  controller.open_view("settings");
  controller.emit("gate-error", Json("Could not restore hosts: Access is denied. (os error 5)"));
  controller.close_to_tray();
  controller.emit("notification-error", Json("The notification area did not take the notification"));
  // Events pass through the main loop, so it has to run before the posted messages are read.
  loop.run_pending();
  std::vector<std::string> names;
  for (const Json& message : posted()) names.push_back(message["event"]);
  EXPECT_THAT(names, ElementsAre("navigate", "gate-error", "camera-stop", "notification-error"));
  EXPECT_THAT(events_named("navigate"), ElementsAre(Json("settings")));
  EXPECT_THAT(events_named("camera-stop"), ElementsAre(Json(nullptr)));
  // The hiding goes from close_to_tray through HostWindow::hide to the host's set_visible, so the
  // whole path is covered.
  EXPECT_FALSE(runtime.controller().visible) << "the page of a window closed to the tray is hidden";
}

TEST_F(WebViewHostTest, AFailedPageProcessLoadsThePageAgainAndAFailedBrowserMakesANewView) {
  create_host();
  FakeWebView& first = runtime.webview();
  first.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  // The same view object navigates a second time, since the browser is still there and only the
  // page's process was lost.
  EXPECT_THAT(first.navigations, ElementsAre(kStart, kStart));
  first.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_EQ(first.navigations.size(), 2u) << "helper processes come back on their own";

  // Taken before the browser fails, because afterwards runtime.controller() gives the new one and
  // the old could not be checked for having been closed.
  FakeController& old_controller = runtime.controller();
  first.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_TRUE(old_controller.closed);
  ASSERT_EQ(runtime.environments.size(), 2u);
  FakeWebView& second = runtime.webview();
  EXPECT_NE(&second, &first);
  EXPECT_THAT(second.navigations, ElementsAre(kStart));
  // Scripts belong to a view, so the flag script has to be added again for the new one even though
  // the ready callback does not run again.
  EXPECT_EQ(second.scripts.size(), 1u);
  EXPECT_EQ(ready, 1) << "the set-up runs once";
  // The new view serves the page and gets the events.
  EXPECT_EQ(second.request(kStart)->status, 200);
  host->deliver_event("navigate", Json("pushups"));
  // Compared as text, which fixes the form of an event on the wire: the name first and the payload
  // after it.
  EXPECT_THAT(second.posted, ElementsAre(R"({"event":"navigate","payload":"pushups"})"));
}

// Command 1, the page's process crashes, the new page's command 1: exactly
// one reply reaches the new page, its own.
TEST_F(WebViewHostTest, AReplyMeantForThePageBeforeACrashNeverAnswersTheNewPage) {
  create_host();
  start_service();
  FakeWebView& webview = runtime.webview();
  // The newest gate-state payload supplies the service's current day, so the command below is
  // accepted without asking for a snapshot, which would use up an id.
  const std::string day = events_named("gate-state").back()["postureStats"]["day"];
  webview.message(kStart, platform::win32::to_wide(R"({"id":1,"command":"record_posture","args":{"day":")" + day +
                                                   R"(","good":1,"bad":1,"nudge":false}})"));
  controller.emit("gate-error", Json("for the page that crashed"));
  // The worker's reply is on its way when the process fails.
  ASSERT_TRUE(loop.wait_until([&] { return loop.waiting() >= 2; }));
  // The event and the worker's reply are both waiting in the loop at this point, not yet
  // delivered. The failure has to make them void, although nothing takes them out of the queue
  // here.
  webview.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  ASSERT_EQ(webview.navigations.size(), 2u);
  // Removes whatever the old page received, so that each message found from now on was sent to the
  // new one.
  webview.posted.clear();
  // The id is 1 again on purpose: a new page starts counting afresh, so the id alone cannot tell
  // the old reply from the new.
  webview.message(kStart, LR"({"id":1,"command":"get_snapshot","args":{}})");
  loop.run_pending();
  int answers = 0;
  for (const Json& message : posted()) answers += message.contains("id") && message["id"] == 1 ? 1 : 0;
  // A 2 would mean that the old reply got through as well, a 0 that the new page's own answer was
  // thrown away with it.
  EXPECT_EQ(answers, 1);
  EXPECT_TRUE(events_named("gate-error").empty());
}

// The runtime reports a page unresponsive when input went unanswered for a
// few seconds, also while the page is only busy; it is reloaded only once it
// has also answered nothing for the watchdog's patience. A hidden page, for
// which the runtime reports nothing, is found out by the events it owes.
TEST_F(WebViewHostTest, AnUnresponsivePageIsReloadedOnlyWhenItStaysSoForTheWatchdogsPatience) {
  create_host();
  FakeWebView& webview = runtime.webview();
  // Scripts sent to the page stay unanswered until answer_scripts is called, which is how the fake
  // plays a page that is busy or stuck.
  webview.runs_scripts = false;
  host->deliver_event("gate-state", Json::object());
  now += std::chrono::seconds(10);
  webview.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(webview.navigations.size(), 1u) << "busy for 10 s: a workout in progress stays";
  host->deliver_event("gate-state", Json::object());
  now += std::chrono::seconds(30);
  webview.answer_scripts();  // it came back
  now += std::chrono::seconds(20);
  // This is 60 s after the first event, but the answer came at 40 s. The earlier silence no longer
  // counts, so the page stays.
  webview.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(webview.navigations.size(), 1u) << "it answered 20 s ago";

  // Puts a new question to the page, from which the waiting is counted. One second more than the
  // patience then makes the report lead to a reload.
  host->deliver_event("gate-state", Json::object());
  now += PageWatchdog::kPatience + std::chrono::seconds(1);
  webview.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
  EXPECT_EQ(webview.navigations.size(), 2u);

  // Hidden in the tray: the page owes the refresh loop's events.
  host->deliver_event("gate-state", Json::object());
  // Exactly the patience is not yet too long. The second event finds the page silent for that time
  // and leaves it; it must not restart the count either, or the two further seconds below would
  // not be enough.
  now += PageWatchdog::kPatience;
  host->deliver_event("gate-state", Json::object());
  EXPECT_EQ(webview.navigations.size(), 2u);
  // Now the first event has waited for the patience plus 2 s, and the next delivery reloads the
  // page without any report from the runtime.
  now += std::chrono::seconds(2);
  host->deliver_event("gate-state", Json::object());
  EXPECT_EQ(webview.navigations.size(), 3u);
  EXPECT_THAT(logged, ::testing::Contains(HasSubstr("not responding; waiting")));
}

// A page that crashes at every load is not reloaded for ever: the third
// crash within a minute leaves it and tells the user; opening the window
// from the tray loads it again.
TEST_F(WebViewHostTest, APageThatKeepsCrashingIsLeftUntilTheWindowIsOpened) {
  create_host();
  start_service();
  FakeWebView& webview = runtime.webview();
  // The crashes come at 0, 10 and 20 s on the controller's clock, all within a minute: the first
  // two each lead to a reload, the third does not.
  for (int crash = 0; crash < 3; ++crash) {
    webview.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    clock.advance(std::chrono::seconds(10));
  }
  EXPECT_EQ(webview.navigations.size(), 3u) << "the first load and two reloads";
  // Exactly one notification, so the two crashes that were answered with a reload did not trouble
  // the user.
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].second, std::string(kPageLeftUnloaded));
  // A tray action that opens a view has to load the page again first. The view goes into the
  // address because an event sent to an unloaded page would be lost.
  controller.tray_action(TrayAction::DoASet);
  ASSERT_EQ(webview.navigations.size(), 4u);
  EXPECT_EQ(webview.navigations.back(), L"https://kinetta.example/index.html?view=pushups") << "straight to the view asked for";
  // The clock stands at 30 s, still within a minute of the first crash. Had opening the window not
  // cleared the count, this crash would leave the number of navigations at 4.
  webview.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  EXPECT_EQ(webview.navigations.size(), 5u) << "a fresh allowance";
}

TEST_F(WebViewHostTest, ANewBrowserThatCannotBeMadeLeavesTheProgramRunningWithoutAView) {
  create_host();
  // Set only after the first view was made, so that it affects just the attempt that follows the
  // browser's failure.
  runtime.environment_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  runtime.webview().process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_THAT(failures, IsEmpty()) << "only a failed start ends the program";
  EXPECT_FALSE(host->has_view());
  host->deliver_event("navigate", Json("pushups"));  // dropped, nothing breaks
  EXPECT_THAT(logged, ::testing::Contains(HasSubstr("CreateCoreWebView2EnvironmentWithOptions failed")));
}

TEST_F(WebViewHostTest, AViewThatCannotBeMadeFailsTheStartNamingTheCall) {
  struct Case {
    HRESULT environment;
    bool in_handler;
    HRESULT controller;
    const char* call;
  };
  // The first row fails in the call itself and the second through its completion handler; both
  // must give the same message. In the third the environment succeeds and the next step, the
  // controller, fails.
  const Case cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false, S_OK, "CreateCoreWebView2EnvironmentWithOptions failed: "},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, S_OK, "CreateCoreWebView2EnvironmentWithOptions failed: "},
      {S_OK, false, E_ACCESSDENIED, "ICoreWebView2Environment::CreateCoreWebView2Controller failed: "},
  };
  for (const Case& c : cases) {
    // Replaces the contents of the same object, so each row starts without the views and results
    // of the row before. The records below are cleared by hand because the fixture lasts for all
    // the rows.
    runtime = FakeRuntime();
    runtime.environment_result = c.environment;
    runtime.fail_in_handler = c.in_handler;
    runtime.controller_result = c.controller;
    failures.clear();
    logged.clear();
    ready = 0;
    create_host();
    EXPECT_EQ(ready, 0);
    ASSERT_EQ(failures.size(), 1u) << c.call;
    EXPECT_THAT(failures[0], HasSubstr(c.call));
    // HRESULT_FROM_WIN32 puts the Windows error code into the low 16 bits below 0x8007:
    // ERROR_FILE_NOT_FOUND is 2 and gives 0x80070002, while E_ACCESSDENIED is 0x80070005, error 5.
    EXPECT_THAT(failures[0], HasSubstr(c.environment == S_OK ? "(0x80070005)" : "(0x80070002)"));
    EXPECT_THAT(logged, ::testing::Contains(HasSubstr(c.call))) << "every failed call reaches the error stream";
  }
}

TEST_F(WebViewHostTest, AMoveOfTheWindowIsPassedOnForThePagesPopUps) {
  create_host();
  // Called twice to show that each move is passed on and that a repeated one is not dropped.
  host->parent_moved();
  host->parent_moved();
  EXPECT_EQ(runtime.controller().parent_moves, 2);
}

TEST_F(WebViewHostTest, AHiddenWindowsPageIsHiddenAndComesBackVisibleAndFocused) {
  create_host();
  FakeController& view = runtime.controller();
  host->set_visible(false);
  EXPECT_FALSE(view.visible);
  host->set_visible(true);
  host->focus();
  EXPECT_TRUE(view.visible);
  // One call of focus gives exactly 1, so set_visible did not move the focus on its own.
  EXPECT_EQ(view.focused, 1);
  // Closes the controller and lets go of the view. After it has_view is false, as it is after a
  // browser that could not be replaced.
  host->close();
  EXPECT_TRUE(view.closed);
  EXPECT_FALSE(host->has_view());
}

}  // namespace
}  // namespace kinetta::desktop::win32
