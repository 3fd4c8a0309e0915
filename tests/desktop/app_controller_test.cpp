// The program's behaviour without a toolkit: set-up, commands from the page
// (main thread and workers), events in order, open_view, closing to the tray,
// the tray's actions, later starts and the exit request, against fakes of the
// toolkit's window, tray, notifier, main loop and single-instance listener.
#include "desktop/app_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "desktop/page_policy.h"
#include "platform/platform.h"
#include "shell_fakes.h"
#include "support/manual_clock.h"
#include "support/recording_blockers.h"
#include "support/temp_dir.h"

namespace kinetta::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace kinetta::testing;

constexpr const char* kAppPage = "kinetta://app/index.html";

// Members are destroyed in reverse order. The controller is declared last because it holds
// references to the loop, the clock and the fakes, and so it must go before them.
class Controller : public ::testing::Test {
 protected:
  TempDir root;
  // This only names the folder. A test that plants a file in it before the start has to create it
  // first.
  Path config = root / kApplicationId;
  ManualClock clock;
  std::unique_ptr<FileSystem> fs = platform::make_file_system();
  // Shared with the recording blockers. Tests that read or change its fields directly take its
  // mutex, because blocker calls can come from other threads.
  std::shared_ptr<BlockerLog> log = std::make_shared<BlockerLog>();
  FakeLoop loop;
  FakeWindow window;
  FakeNotifier notifier{loop};
  FakeInstance instance;
  TrayRecord tray;
  std::string tray_failure;  // set: building the tray fails with this
  std::vector<std::string> reported;

  AppController controller{
      ShellParts{
          .loop = loop,
          .notifier = notifier,
          .instance = instance,
          .page_origin = kPageOrigin,
          .build_tray = [this]() -> Result<std::unique_ptr<TrayIcon>> {
            // Read when the tray is built, not when the controller is constructed, so a test can
            // still set the failure before it calls start.
            if (!tray_failure.empty()) return fail(tray_failure);
            // The fake reports into the fixture's record, which outlives it, so a test can still
            // inspect the record once the tray has been destroyed.
            return std::unique_ptr<TrayIcon>(std::make_unique<FakeTray>(tray));
          },
          .report_failure = [this](const std::string& text) { reported.push_back(text); },
      },
      SetupEnvironment{
          .clock = clock,
          .fs = *fs,
          .config_directory = [this]() -> Result<Path> { return config; },
          .blockers = recording_blockers(log),
          .process_id = platform::current_process_id(),
          .endpoint_port = 0,
          // One pass at start; the tests run further passes through the tray.
          .refresh_period = std::chrono::hours(1),
      }};

  // The window made, the page loading, the set-up run; waits for the first
  // refresh pass to reach the tray and the page.
  void start() {
    // Listening comes first, then the window, then the set-up, so the window is already attached
    // when the first events are sent.
    ASSERT_TRUE(controller.listen_for_later_starts());
    controller.attach_window(&window);
    controller.start();
    // A pass posts the tray's texts before its "gate-state" event, so once that event is here the
    // tray has been filled too.
    ASSERT_TRUE(loop.run_until([&] { return !window.payloads("gate-state").empty(); }));
  }

  // Sends one command as the page at `page` does and returns its outcome once
  // the main loop has delivered it.
  CommandReply command(const std::string& message, const std::string& page = kAppPage) {
    // The reply may come inside handle_message, as for a refused command, or later through the
    // loop. Waiting on the optional covers both. If nothing arrives, the expectation fails and the
    // caller gets a default reply.
    std::optional<CommandReply> outcome;
    controller.handle_message(page, message, [&](const CommandReply& reply) { outcome = reply; });
    EXPECT_TRUE(loop.run_until([&] { return outcome.has_value(); })) << message;
    return outcome.value_or(CommandReply{});
  }

  void enable_posture() {
    // The tests that send record_posture call this first. The page's message carries just the
    // posture part of the settings, with a baseline that has no ear offsets.
    CommandReply saved = command(R"({"command":"save_settings","args":{"settings":{"posture":{"enabled":true,
        "baseline":{"noseHeight":0.8,"earOffsets":[null,null],"tilt":0,"width":0.4}}}}})");
    ASSERT_TRUE(saved.ok) << saved.value;
  }

  // Asks the service for its current day, so that the samples a test records carry the day the
  // service is counting and do not depend on the date of the test run.
  std::string today() { return command(R"({"command":"get_snapshot"})").value["postureStats"]["day"]; }
};

TEST_F(Controller, SetUpBuildsTheServiceAndTheTrayAndRunsTheFirstPassAtOnce) {
  start();
  EXPECT_TRUE(std::filesystem::exists(config / "gate-state.json"));
  EXPECT_EQ(tray.built, 1);
  ASSERT_FALSE(tray.shown.empty());
  // The front entry is what the first pass showed, on a gate that starts out locked and without
  // repetitions.
  EXPECT_EQ(tray.shown.front().status, "Locked \u00b7 0 reps today");
  EXPECT_EQ(tray.shown.front().posture, "Posture off \u00b7 camera off");
  const Json pushed = window.payloads("gate-state").front();
  EXPECT_EQ(pushed["gate"]["locked"], true);
  EXPECT_EQ(pushed["configDir"], config.string());
  // The endpoint is set up with port 0, which lets the system choose a free port, so only the part
  // before the number can be compared.
  EXPECT_THAT(pushed["endpointStatus"].get<std::string>(), StartsWith("http://127.0.0.1:"));
  EXPECT_GE(log->site_calls(), 1u);
  EXPECT_TRUE(reported.empty());
  EXPECT_FALSE(loop.quit_status.has_value());
}

TEST_F(Controller, ADamagedStateFileEndsTheStartWithTheSetUpMessageAndNoTray) {
  std::filesystem::create_directories(config);
  // Planted before the start, because the gate's state is read during set-up.
  write_text(config / "gate-state.json", "{ damaged");
  // The fixture's own start helper cannot be used here: it waits for a "gate-state" event, and a
  // failed set-up sends none.
  controller.attach_window(&window);
  controller.start();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_THAT(reported[0], StartsWith("Failed to setup app: error encountered during setup hook: Gate state is damaged: "));
  EXPECT_THAT(reported[0], HasSubstr((config / "gate-state.json").string()));
  EXPECT_EQ(loop.quit_status, 1);
  EXPECT_EQ(tray.built, 0);
  EXPECT_TRUE(controller.exiting());
  // The controller is exiting, yet the answer is "not ready" and not "closing", because the
  // service was never built.
  EXPECT_EQ(command(R"({"command":"get_snapshot"})").value, kNotReadyMessage);
}

TEST_F(Controller, AFailedTrayOrWindowEndsTheStartAndLeavesNothingRunning) {
  tray_failure = "Could not create the tray icon";
  controller.attach_window(&window);
  controller.start();
  EXPECT_THAT(reported, ElementsAre("Failed to setup app: error encountered during setup hook: "
                                    "Could not create the tray icon"));
  EXPECT_EQ(loop.quit_status, 1);

  // The second controller gets its own loop, reports and instance, so that the quit status and
  // messages of the first cannot be mistaken for its own.
  FakeLoop other_loop;
  std::vector<std::string> other_reports;
  FakeInstance other_instance;
  AppController windowless(
      ShellParts{other_loop, notifier, other_instance, kPageOrigin,
                 [] { return Result<std::unique_ptr<TrayIcon>>(fail("unused")); },
                 [&](const std::string& text) { other_reports.push_back(text); }},
      SetupEnvironment{clock, *fs, [this]() -> Result<Path> { return config; }, recording_blockers(log)});
  // Stands for a window that could not be made. The set-up is never run, so the tray builder is
  // not used and the message lacks the "setup hook" part.
  windowless.fail_start("The WebView2 Runtime is not installed.");
  EXPECT_THAT(other_reports, ElementsAre("Failed to setup app: The WebView2 Runtime is not installed."));
  EXPECT_EQ(other_loop.quit_status, 1);
}

TEST_F(Controller, CommandsBeforeTheServiceExistAreRefusedNotLost) {
  controller.attach_window(&window);
  EXPECT_EQ(command(R"({"command":"get_snapshot"})").value, kNotReadyMessage);
  // This command is carried out by a worker, unlike get_snapshot, and must be refused in the same
  // way. The day "x" is no real day, but readiness is checked before the arguments.
  EXPECT_EQ(command(R"({"command":"record_posture","args":{"day":"x","good":1,"bad":1,"nudge":false}})").value,
            kNotReadyMessage);
  // The early refusals must not spoil the start: the same controller serves commands afterwards.
  start();
  EXPECT_TRUE(command(R"({"command":"get_snapshot"})").ok);
}

TEST_F(Controller, CommandsAreTakenOnlyFromTheAppsPageAndFailuresCarryTheCoresMessage) {
  start();
  struct Case {
    std::string page;
    std::string message;
    bool ok;
    std::string failure;
  };
  // The page's address decides before the message is looked at. A query after the path still
  // counts as the app's page, while another origin or an empty address is refused even for a valid
  // command.
  const Case cases[] = {
      {kAppPage, R"({"command":"lock_now"})", true, ""},
      {"kinetta://app/index.html?view=settings", R"({"command":"get_snapshot","args":null})", true, ""},
      {"https://example.com/", R"({"command":"get_snapshot"})", false, std::string(kForeignPageMessage)},
      {"", R"({"command":"get_snapshot"})", false, std::string(kForeignPageMessage)},
      {kAppPage, R"({"command":"camera_state","args":{"mode":"Off"}})", false, "Unknown camera mode"},
      {kAppPage, R"({"args":{}})", false, "Invalid command message: missing `command`"},
      {kAppPage, R"({"command":"grant_site_admin"})", false,
       "Grant admin is available on macOS. On Windows/Linux, launch with hosts-file write permission."},
  };
  for (const Case& c : cases) {
    CommandReply reply = command(c.message, c.page);
    EXPECT_EQ(reply.ok, c.ok) << c.message << " from " << c.page;
    // Only failures have a fixed text to compare. A successful command's value depends on the
    // current state.
    if (!c.ok) EXPECT_EQ(reply.value, c.failure) << c.message;
  }
}

TEST_F(Controller, WorkerCommandsAnswerThroughTheMainLoop) {
  start();
  enable_posture();
  std::optional<CommandReply> outcome;
  const std::thread::id main = std::this_thread::get_id();
  std::thread::id answered_on;
  controller.handle_message(kAppPage,
                            R"({"command":"record_posture","args":{"day":")" + today() +
                                R"(","good":2,"bad":1,"nudge":false}})",
                            [&](const CommandReply& reply) {
                              outcome = reply;
                              answered_on = std::this_thread::get_id();
                            });
  // This cannot race with a fast worker: its reply is queued on the main loop, and the loop does
  // not run until the wait below.
  EXPECT_FALSE(outcome.has_value()) << "a worker command never answers inside the call";
  ASSERT_TRUE(loop.run_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(answered_on, main);
  ASSERT_TRUE(outcome->ok) << outcome->value;
  // No posture time was recorded before, so the total equals the 2 seconds just sent.
  EXPECT_EQ(outcome->value["postureStats"]["goodSeconds"], 2);
  EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(Controller, AGrantedNudgeIsShownAfterTheReplyAndAFailedOneReachesThePage) {
  start();
  enable_posture();
  // The fake still records a notification that it then fails to show, so the test can check both
  // the attempt and its error.
  notifier.failure = "No notification daemon";
  const std::string nudge =
      R"({"command":"record_posture","args":{"day":")" + today() + R"(","good":1,"bad":3,"nudge":true}})";
  CommandReply reply = command(nudge);
  ASSERT_TRUE(reply.ok) << reply.value;
  // The command's reply does not wait for the notification, so its failure needs a wait of its
  // own.
  ASSERT_TRUE(loop.run_until([&] { return !window.payloads("notification-error").empty(); }));
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].first, "Kinetta \u00b7 A little posture reset");
  EXPECT_EQ(notifier.shown[0].second, "Relax your shoulders, lift your head, and sit comfortably upright.");
  EXPECT_THAT(window.payloads("notification-error"), ElementsAre(Json("No notification daemon")));

  // Within the minimum spacing the next request is not granted: no notification.
  ASSERT_TRUE(command(nudge).ok);
  // The manual clock has not moved since the first nudge, so the second is refused for spacing.
  // The command itself still succeeds, as its posture samples are a separate matter.
  EXPECT_EQ(notifier.shown.size(), 1u);
}

TEST_F(Controller, EventsFromAnyThreadReachThePageInTheOrderTheyWereSent) {
  start();
  // Clears what the start sent, so that the order of this test's own events can be compared.
  window.events.clear();
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) controller.emit("gate-error", Json(i));
  });
  // Joining before the next emit fixes the order: 0 to 49 from the other thread, then "navigate"
  // from this one.
  other.join();
  controller.emit("navigate", Json("settings"));
  // Events are queued for the main loop whichever thread sends them, and reach the window when it
  // runs.
  loop.run_pending();
  std::vector<Json> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(Json(i));
  EXPECT_EQ(window.payloads("gate-error"), expected);
  EXPECT_EQ(window.event_names().back(), "navigate");
}

// The page numbers its requests from 1 at every load: a reply still on its
// way when the page was replaced, or an event sent to the old page, must not
// reach the new one, where it would answer a request of the same number.
TEST_F(Controller, RepliesAndEventsForAnEarlierPageLoadAreDropped) {
  start();
  enable_posture();
  const std::string day = today();
  window.events.clear();
  std::vector<std::string> replies;
  controller.handle_message(kAppPage,
                            R"({"id":1,"command":"record_posture","args":{"day":")" + day +
                                R"(","good":2,"bad":1,"nudge":false}})",
                            [&](const CommandReply&) { replies.push_back("old page"); });
  controller.emit("gate-error", Json("for the old page"));
  // The worker's reply waits on the main loop when the new page arrives.
  ASSERT_TRUE(loop.wait_until([&] { return loop.waiting() >= 2; }));
  // Everything queued up to this point belongs to the old page. The next request uses id 1 again,
  // so the number alone could not tell the two replies apart.
  controller.page_replaced();
  controller.handle_message(kAppPage, R"({"id":1,"command":"get_snapshot"})",
                            [&](const CommandReply&) { replies.push_back("new page"); });
  controller.emit("gate-error", Json("for the new page"));
  loop.run_pending();
  EXPECT_THAT(replies, ElementsAre("new page"));
  EXPECT_THAT(window.payloads("gate-error"), ElementsAre(Json("for the new page")));
}

// A page whose process keeps failing is not loaded again for ever: the third
// failure within a minute leaves it, tells the user, and the next open_view
// loads it with a fresh allowance.
TEST_F(Controller, APageThatKeepsFailingIsLeftUntilTheWindowIsOpened) {
  start();
  // The failures come at 0, 20 and 40 seconds. True means that the page may be loaded again, and
  // the third one, still inside the minute, gets false.
  EXPECT_TRUE(controller.page_failed());
  clock.advance(std::chrono::seconds(20));
  EXPECT_TRUE(controller.page_failed());
  EXPECT_TRUE(notifier.shown.empty());
  clock.advance(std::chrono::seconds(20));
  EXPECT_FALSE(controller.page_failed());
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].first, "Kinetta");
  EXPECT_EQ(notifier.shown[0].second, std::string(kPageLeftUnloaded));
  // Later failures (a hang noticed on the blank page) change nothing.
  clock.advance(std::chrono::minutes(5));
  // Five minutes later the earlier failures are outside the minute, but the page stays given up
  // and the user is not told twice. Time alone does not restore it.
  EXPECT_FALSE(controller.page_failed());
  EXPECT_EQ(notifier.shown.size(), 1u);
  // The controller has only answered whether to reload. It asks the window for a load itself when
  // a view is opened on a page that was given up.
  EXPECT_EQ(window.reloads, 0);

  controller.tray_action(TrayAction::Settings);
  loop.run_pending();
  EXPECT_EQ(window.reloads, 1);
  EXPECT_EQ(window.reloaded_view, "settings") << "the new page opens the view asked for";
  EXPECT_TRUE(window.payloads("navigate").empty()) << "the page that is gone gets no event";
  EXPECT_TRUE(window.visible);
  controller.open_view("posture");
  loop.run_pending();
  EXPECT_EQ(window.reloads, 1) << "a loaded page is not loaded again";
  EXPECT_THAT(window.payloads("navigate"), ElementsAre(Json("posture")));
  // The clock stands still, so these three count as simultaneous: two are allowed and the third is
  // refused, which shows that the reload cleared the earlier count.
  EXPECT_TRUE(controller.page_failed());
  EXPECT_TRUE(controller.page_failed());
  EXPECT_FALSE(controller.page_failed());
}

TEST_F(Controller, OpenViewBringsTheWindowForwardAndClosingHidesItAfterStoppingTheCamera) {
  start();
  window.events.clear();
  controller.close_to_tray();
  // The window is hidden at once, before the loop has run, while the event that stops the camera
  // is still queued.
  EXPECT_FALSE(window.visible);
  loop.run_pending();
  EXPECT_THAT(window.event_names(), ElementsAre("camera-stop"));
  EXPECT_EQ(window.events[0].payload, Json(nullptr));

  controller.open_view("posture");
  loop.run_pending();
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.presented, 1);
  EXPECT_THAT(window.payloads("navigate"), ElementsAre(Json("posture")));
}

TEST_F(Controller, TrayItemsOpenTheirViews) {
  start();
  const std::pair<TrayAction, const char*> cases[] = {
      {TrayAction::DoASet, "pushups"},
      {TrayAction::Posture, "posture"},
      {TrayAction::Settings, "settings"},
  };
  for (const auto& [action, view] : cases) {
    window.events.clear();
    // Reset by hand, so that each row proves that its own action showed the window and not the one
    // before it.
    window.visible = false;
    controller.tray_action(action);
    loop.run_pending();
    EXPECT_TRUE(window.visible) << view;
    EXPECT_THAT(window.payloads("navigate"), ElementsAre(Json(view)));
  }
}

TEST_F(Controller, LockNowLocksTheGateAndAFailedWriteReachesThePageWhileTheWindowStillComesForward) {
  start();
  // The gate starts locked, so it has to be unlocked first or the lock below would prove nothing.
  // The sentence to type is taken from the service's own snapshot.
  ASSERT_TRUE(command(R"({"command":"emergency_unlock","args":{"sentence":")" +
                      command(R"({"command":"get_snapshot"})").value["emergencySentence"].get<std::string>() +
                      R"("}})")
                  .ok);
  window.events.clear();
  controller.tray_action(TrayAction::LockNow);
  loop.run_pending();
  EXPECT_EQ(command(R"({"command":"get_snapshot"})").value["gate"]["locked"], true);
  EXPECT_THAT(window.event_names(), ElementsAre("navigate"));

  // A folder where the gate file must go makes every write fail.
  std::filesystem::remove(config / "gate-state.json");
  // The folder holds another one and so is not empty, which keeps the final rename of the gate
  // file from replacing it.
  std::filesystem::create_directories(config / "gate-state.json" / "blocker");
  window.events.clear();
  controller.tray_action(TrayAction::LockNow);
  loop.run_pending();
  ASSERT_EQ(window.payloads("gate-error").size(), 1u);
  EXPECT_THAT(window.payloads("gate-error")[0].get<std::string>(), HasSubstr("(os error"));
  // The failed write is reported, yet the user is still brought to the workout, as after a
  // successful lock.
  EXPECT_THAT(window.payloads("navigate"), ElementsAre(Json("pushups")));
}

TEST_F(Controller, QuitTakesTheHostsSectionOutThenEndsAndLaterCommandsAndStartsAreRefused) {
  start();
  // Site calls were already made during the start, so the count shows that the last entry checked
  // below came from quitting.
  const std::size_t calls_before = log->site_calls();
  controller.tray_action(TrayAction::Quit);
  // Quitting is complete when tray_action returns, without another turn of the loop.
  EXPECT_EQ(loop.quit_status, 0);
  EXPECT_TRUE(controller.exiting());
  {
    std::lock_guard lock(log->mutex);
    ASSERT_GT(log->siteCalls.size(), calls_before);
    EXPECT_FALSE(log->siteCalls.back().active);
  }
  // The service did exist here, so the refusal says that the program is closing and not that it is
  // not ready.
  EXPECT_EQ(command(R"({"command":"get_snapshot"})").value, kClosingMessage);
  EXPECT_FALSE(instance.start_again());
}

TEST_F(Controller, AFailedHostsRestoreCancelsTheExitAndShowsTheSettings) {
  start();
  {
    std::lock_guard lock(log->mutex);
    // From here on the blocker reports failure for the hosts file, including for the restore that
    // an exit needs.
    log->siteAnswer = BlockerOutcome{false, "Access is denied. (os error 5)"};
  }
  window.events.clear();
  controller.request_exit();
  // The exit is called off inside request_exit itself, while the events that tell the page are
  // delivered by the loop afterwards.
  EXPECT_FALSE(loop.quit_status.has_value());
  EXPECT_FALSE(controller.exiting());
  loop.run_pending();
  EXPECT_THAT(window.payloads("navigate"), ElementsAre(Json("settings")));
  EXPECT_THAT(window.payloads("gate-error"), ElementsAre(Json("Could not restore hosts: Access is denied. (os error 5)")));
  // The program runs on: commands are served and the refresh loop runs again.
  // Its first pass may come before or while the command runs; the stopped
  // loop pushed nothing since the events were cleared.
  EXPECT_TRUE(command(R"({"command":"get_snapshot"})").ok);
  ASSERT_TRUE(loop.run_until([&] { return !window.payloads("gate-state").empty(); }));
}

TEST_F(Controller, EveryPassSetsTheTrayLinesAgainChangedOrNot) {
  start();
  ASSERT_EQ(tray.shown.size(), 1u);
  const desktop::TrayTexts locked = tray.shown.front();
  {
    std::lock_guard lock(log->mutex);
    log->siteAnswer = BlockerOutcome{false, "Access is denied. (os error 5)"};
  }
  // Each cancelled exit starts the refresh loop again, and with it a pass;
  // the tray's texts are posted before its "gate-state".
  auto next_pass = [&] {
    // Both counts are taken before the exit request, so that only a new pass can satisfy the wait.
    // The tray must then have been set again even if its texts are the same.
    const std::size_t pushed = window.payloads("gate-state").size();
    const std::size_t shown = tray.shown.size();
    controller.request_exit();
    ASSERT_TRUE(loop.run_until([&] { return window.payloads("gate-state").size() > pushed; }));
    ASSERT_GT(tray.shown.size(), shown) << "a pass that left the tray alone";
  };
  next_pass();
  // Nothing changed between the two passes, so an equal entry is added to the record and not
  // skipped.
  EXPECT_EQ(tray.shown.back(), locked);

  // Changes the state between passes, so that the test also covers a pass with new texts, followed
  // by one that repeats them.
  ASSERT_TRUE(command(R"({"command":"emergency_unlock","args":{"sentence":")" +
                      command(R"({"command":"get_snapshot"})").value["emergencySentence"].get<std::string>() +
                      R"("}})")
                  .ok);
  next_pass();
  const desktop::TrayTexts unlocked = tray.shown.back();
  EXPECT_THAT(unlocked.status, StartsWith("Unlocked"));
  next_pass();
  EXPECT_EQ(tray.shown.back(), unlocked);
}

TEST_F(Controller, ALaterStartBringsTheWindowForwardOnTheWorkout) {
  start();
  controller.close_to_tray();
  window.events.clear();
  // True means that the running program took over the later start. After a quit the same call
  // gives false.
  EXPECT_TRUE(instance.start_again());
  loop.run_pending();
  EXPECT_TRUE(window.visible);
  EXPECT_THAT(window.payloads("navigate"), ElementsAre(Json("pushups")));
}

TEST_F(Controller, ShutdownStopsListeningAndTakesTheTrayAway) {
  start();
  // Confirms that both are up, so that the false values after the shutdown show a change.
  ASSERT_TRUE(instance.listening);
  ASSERT_TRUE(tray.alive);
  controller.shutdown();
  EXPECT_FALSE(instance.listening);
  EXPECT_FALSE(tray.alive);
  // The service is gone after the shutdown, so commands get the same answer as before the start.
  EXPECT_EQ(command(R"({"command":"get_snapshot"})").value, kNotReadyMessage);
}

}  // namespace
}  // namespace kinetta::desktop
