// Posture monitoring in the real program: the page samples a real clip of a
// seated person at 2 fps, calibrates on it, reports good and bad seconds to
// the core (posture-stats.json), nudges through the desktop's notification
// daemon when the person leans over, and goes on sampling with the window
// closed to the tray.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"

namespace kinetta::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kUpright = "Comfortably upright. Keep it easy.";
constexpr const char* kSlouch = "A little slouch detected. Waiting before nudging\u2026";
constexpr const char* kNudgeTitle = "Kinetta \u00b7 A little posture reset";
constexpr const char* kNudgeBody = "Relax your shoulders, lift your head, and sit comfortably upright.";

// A calibrated upright posture (the form the page saves), for tests that
// report posture seconds through the bridge.
Json some_baseline() { return {{"noseHeight", 0.55}, {"earOffsets", {-0.13, 0.37}}, {"tilt", 0.16}, {"width", 0.28}}; }

// Settings with posture monitoring on, calibrated, without quiet hours.
Json posture_settings(Json posture_overrides = Json::object()) {
  Json posture = {{"enabled", true}, {"baseline", some_baseline()}, {"quietStart", "13:00"}, {"quietEnd", "13:00"}};
  for (const auto& [key, value] : posture_overrides.items()) posture[key] = value;
  return {{"defaultsApplied", true}, {"blockedApps", Json::array()}, {"blockedSites", {"news.example"}},
          {"posture", posture}};
}

// Points `link` at `target` in one step, so the camera never finds it missing.
void point_link(const Path& link, const Path& target) {
  const Path fresh = link.string() + ".new";
  std::filesystem::remove(fresh);
  std::filesystem::create_directory_symlink(target, fresh);
  std::filesystem::rename(fresh, link);
}

class PostureAppTest : public AppTest {
 protected:
  // Starts the program with the test camera playing what `camera` points at.
  void start_with_camera(const std::string& clip) {
    ASSERT_TRUE(std::filesystem::exists(camera_clip(clip) / "frame-000.jpg"))
        << camera_clip(clip) << " is missing: scripts/tests/60-app.sh makes it";
    camera = folders.root / "camera";
    point_link(camera, camera_clip(clip));
    AppOptions options;
    options.cameraFrames = (camera / "frame-%03d.jpg").string();
    start_driven(options);
  }

  double stats_number(const char* key) {
    const Json stats = config_json("posture-stats.json");
    return stats.is_object() && stats.contains(key) ? stats[key].get<double>() : -1;
  }

  Path camera;
};

TEST_F(PostureAppTest, ARealClipIsCalibratedReportedNudgedAndSampledWithTheWindowClosed) {
  start_with_camera("seated-upright");
  ASSERT_TRUE(click_id("nav-posture"));
  ASSERT_EQ(text_of_id("posture-state"), "Posture mode is off.");

  // Switching posture mode on saves it and opens the camera at 2 fps.
  ASSERT_TRUE(click_id("posture-enabled"));
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "POSTURE \u00b7 2 FPS"; }))
      << text_of_id("camera-state") << " / " << text_of_id("camera-error");
  EXPECT_EQ(config_json("settings.json")["posture"]["enabled"], true);
  EXPECT_EQ(text_of_id("posture-indicator"), "\u25cf Posture camera \u00b7 2 fps");

  // The user's preferences: relaxed, a nudge after 5 s of leaning over (the
  // shortest delay the form allows), and no quiet hours, which could hold
  // it back at this time of day.
  ASSERT_TRUE(page(R"(
    document.getElementById('posture-sensitivity').value = '1';
    document.getElementById('posture-delay').value = '5';
    document.getElementById('quiet-start').value = '13:00';
    document.getElementById('quiet-end').value = '13:00';
    return true;)") == Json(true));
  auto save = driver->find("#posture-form button[type=submit]");
  ASSERT_TRUE(save.ok()) << save.error();
  ASSERT_TRUE(driver->click(save.value()).ok());
  ASSERT_TRUE(eventually([&] { return text_of_id("posture-save-status") == "Saved on this device."; }));
  const Json posture = config_json("settings.json")["posture"];
  EXPECT_EQ(posture["sensitivity"], 1);
  EXPECT_EQ(posture["delaySeconds"], 5);
  EXPECT_EQ(posture["quietStart"], "13:00");
  EXPECT_EQ(posture["quietEnd"], "13:00");
  EXPECT_EQ(posture["enabled"], true);

  // Calibration takes the newest sample of the person in the clip.
  const std::string saved = "Upright baseline saved on this device. Recalibrate if you move the camera or your chair.";
  ASSERT_TRUE(eventually([&] {
    if (!click_id("calibrate")) return false;
    return eventually([&] { return text_of_id("calibration-status") == saved; }, 3s);
  })) << text_of_id("calibration-status") << " / " << text_of_id("posture-state");
  const Json baseline = config_json("settings.json")["posture"]["baseline"];
  ASSERT_TRUE(baseline.is_object()) << baseline.dump();
  // Head and shoulders of a person sitting up straight.
  EXPECT_GT(baseline["noseHeight"].get<double>(), 0.2) << baseline.dump();
  EXPECT_LT(baseline["noseHeight"].get<double>(), 1.5) << baseline.dump();
  EXPECT_GT(baseline["width"].get<double>(), 0.2) << baseline.dump();
  EXPECT_LT(baseline["width"].get<double>(), 1.0) << baseline.dump();
  EXPECT_LT(std::abs(baseline["tilt"].get<double>()), 0.3) << baseline.dump();
  EXPECT_TRUE(eventually([&] { return text_of_id("posture-state") == kUpright; })) << text_of_id("posture-state");

  // Good seconds reach the core with the page's next report.
  ASSERT_TRUE(eventually([&] { return stats_number("goodSeconds") > 0; }))
      << read_file_text(folders.app_config() / "posture-stats.json");
  EXPECT_EQ(config_json("posture-stats.json")["day"], local_day());

  const std::size_t shown_before = bus().notifications().size();
  point_link(camera, camera_clip("seated-tilted"));
  EXPECT_TRUE(eventually([&] { return text_of_id("posture-state") == kSlouch; })) << text_of_id("posture-state");
  ASSERT_TRUE(eventually([&] { return bus().notifications().size() > shown_before; }))
      << text_of_id("posture-state") << " / " << text_of_id("notification-status");
  const Notification notification = bus().notifications().back();
  EXPECT_EQ(notification.summary, kNudgeTitle);
  EXPECT_EQ(notification.body, kNudgeBody);
  EXPECT_TRUE(eventually([&] { return shown("posture-nudge"); }));
  EXPECT_EQ(stats_number("nudges"), 1);
  EXPECT_GT(stats_number("badSeconds"), 0);
  EXPECT_EQ(text_of_id("notification-status"), "Nudges appear here and as desktop notifications.");

  // Sitting up again.
  point_link(camera, camera_clip("seated-upright"));
  ASSERT_TRUE(eventually([&] { return text_of_id("posture-state") == kUpright; })) << text_of_id("posture-state");

  // Closed to the tray, the page goes on sampling and reporting.
  ASSERT_TRUE(eventually([&] { return main_window_viewable(); }));
  x11.request_close(main_window()->id);
  ASSERT_TRUE(eventually([&] { return !main_window_viewable(); }));
  ASSERT_TRUE(eventually([&] { return page("return document.hidden;") == Json(true); }));
  // Its timers keep their pace while hidden (the monitor samples every
  // 500 ms): forty chained 50 ms timers take about two seconds, where a
  // page whose timers are held to one a second needs twenty or more.
  auto chained = driver->execute_async(R"(
    const done = arguments[0];
    const start = performance.now();
    let left = 40;
    const tick = () => (--left === 0 ? done(performance.now() - start) : setTimeout(tick, 50));
    setTimeout(tick, 50);)");
  ASSERT_TRUE(chained.ok()) << chained.error();
  EXPECT_LT(chained.value().get<double>(), 8000);
  const double good_when_closed = stats_number("goodSeconds");
  // Two reports (15 s apart) while hidden: at least 10 more good seconds.
  EXPECT_TRUE(eventually([&] { return stats_number("goodSeconds") >= good_when_closed + 10; }, 75s))
      << "good seconds " << good_when_closed << " when closed, now " << stats_number("goodSeconds");
  EXPECT_EQ(text_of_id("camera-state"), "POSTURE \u00b7 2 FPS");
  EXPECT_FALSE(main_window_viewable());
}

// Watches the posture camera from inside the page: each sample (was the video
// playing for it, was it paused again right after, was the page in sight),
// the frames the video took in while it rested between samples, and the
// pictures drawn on the overlay.
constexpr const char* kWatchPostureCamera = R"(
  const done = arguments[0];
  import('/assets/camera/camera.js').then((camera) => {
    const cam = camera.poseCamera;
    const video = cam.video;
    const seen = (window.__e2ePosture = { samples: [], restingFrames: [], pictures: 0 });
    const frames = () => video.getVideoPlaybackQuality().totalVideoFrames;
    let restingSince = null;
    const pause = video.pause.bind(video);
    video.pause = () => {
      pause();
      restingSince = frames();
    };
    const play = video.play.bind(video);
    video.play = () => {
      if (restingSince !== null) seen.restingFrames.push(frames() - restingSince);
      restingSince = null;
      return play();
    };
    const onPose = cam.onPose;
    cam.onPose = (...args) => {
      const sample = { playing: !video.paused, hidden: document.hidden, pausedAfter: null };
      seen.samples.push(sample);
      setTimeout(() => { sample.pausedAfter = video.paused; }, 0);
      return onPose(...args);
    };
    const context = cam.canvas.getContext('2d');
    const drawImage = context.drawImage.bind(context);
    context.drawImage = (...args) => {
      seen.pictures += 1;
      return drawImage(...args);
    };
    done(true);
  }, (error) => done(String(error)));)";

// The share of the overlay's pixels that are fully opaque: the whole picture
// when a frame is drawn, a few lines when only the skeleton is.
constexpr const char* kOpaqueShare = R"(
  const canvas = document.getElementById('skeleton');
  if (canvas.width === 0 || canvas.height === 0) return 0;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let opaque = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] === 255) opaque += 1;
  return opaque / (canvas.width * canvas.height);)";

TEST_F(PostureAppTest, PostureShowsOnlyItsSampledFramesAndTheVideoRestsBetweenThemAWorkoutShowsTheLiveVideo) {
  write_config("settings.json", posture_settings());
  start_with_camera("seated-upright");
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "POSTURE \u00b7 2 FPS"; }))
      << text_of_id("camera-state") << " / " << text_of_id("camera-error");
  auto watching = driver->execute_async(kWatchPostureCamera);
  ASSERT_TRUE(watching.ok() && watching.value() == Json(true)) << (watching.ok() ? watching->dump() : watching.error());
  auto posture = [&] { return page("return window.__e2ePosture;"); };
  auto samples = [&] { return posture()["samples"].size(); };

  // In sight: the picture is the sampled frame, drawn on the overlay; the
  // live video is out of the render tree.
  ASSERT_TRUE(eventually([&] { return samples() >= 6; })) << posture().dump();
  EXPECT_EQ(page("return getComputedStyle(document.getElementById('webcam')).display;"), "none");
  EXPECT_GT(page(kOpaqueShare).get<double>(), 0.9) << "the overlay holds the picture";
  EXPECT_EQ(text_of_id("posture-state"), kUpright);
  Json seen = posture();
  EXPECT_GE(seen["pictures"].get<int>(), static_cast<int>(seen["samples"].size()) - 1) << seen.dump();
  // The video plays for each sample and rests between them, taking in no frame while it rests.
  for (const Json& sample : seen["samples"]) {
    EXPECT_EQ(sample["playing"], true) << seen.dump();
    if (!sample["pausedAfter"].is_null()) EXPECT_EQ(sample["pausedAfter"], true) << seen.dump();
  }
  ASSERT_GE(seen["restingFrames"].size(), 4u) << seen.dump();
  for (const Json& frames : seen["restingFrames"]) EXPECT_EQ(frames, 0) << seen.dump();

  // A workout takes the camera over with the live video, playing throughout.
  ASSERT_TRUE(click_id("start-camera"));
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "ON DEVICE"; }))
      << text_of_id("camera-state") << " / " << text_of_id("camera-error");
  constexpr const char* kLiveVideo = R"(
    const video = document.getElementById('webcam');
    return [getComputedStyle(video).display !== 'none', !video.paused, video.readyState >= 2];)";
  EXPECT_TRUE(eventually([&] { return page(kLiveVideo) == Json::array({true, true, true}); })) << page(kLiveVideo);
  for (int look = 0; look < 3; ++look) {
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(page(kLiveVideo), Json::array({true, true, true})) << "look " << look;
  }
  // Its end hands the camera back to posture monitoring.
  ASSERT_TRUE(click_id("stop-camera"));
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "POSTURE \u00b7 2 FPS"; }))
      << text_of_id("camera-state") << " / " << text_of_id("camera-error");
  watching = driver->execute_async(kWatchPostureCamera);
  ASSERT_TRUE(watching.ok() && watching.value() == Json(true));
  ASSERT_TRUE(eventually([&] { return samples() >= 2; })) << posture().dump();
  EXPECT_EQ(page("return getComputedStyle(document.getElementById('webcam')).display;"), "none");

  // Out of sight the sampling goes on and nothing is drawn.
  ASSERT_TRUE(eventually([&] { return main_window_viewable(); }));
  x11.request_close(main_window()->id);
  ASSERT_TRUE(eventually([&] { return page("return document.hidden;") == Json(true); }));
  ASSERT_TRUE(page("window.__e2ePosture.samples = []; window.__e2ePosture.pictures = 0; return true;") == Json(true));
  ASSERT_TRUE(eventually([&] { return samples() >= 6; })) << posture().dump();
  seen = posture();
  EXPECT_EQ(seen["pictures"], 0) << seen.dump();
  for (const Json& sample : seen["samples"]) EXPECT_EQ(sample["hidden"], true) << seen.dump();
  for (const Json& frames : seen["restingFrames"]) EXPECT_EQ(frames, 0) << seen.dump();
  EXPECT_EQ(text_of_id("posture-state"), kUpright);
}

TEST_F(PostureAppTest, APageThatStopsAnsweringIsLoadedAgainAndPostureSamplingGoesOn) {
  write_config("settings.json", posture_settings());
  start_with_camera("seated-upright");
  const auto tracked = [&] { return stats_number("goodSeconds") + stats_number("badSeconds"); };
  ASSERT_TRUE(eventually([&] { return tracked() > 0; })) << read_file_text(folders.app_config() / "posture-stats.json");

  // A second after this script has answered, the page's main thread spins
  // for ever, as a page stuck in the engine does. WebKit never calls such a
  // page unresponsive by itself: it checks only after user input.
  ASSERT_EQ(page("setTimeout(() => { for (;;) {} }, 1000); return true;"), Json(true));
  // From here on the test asks nothing of the page: WebDriver ends its
  // session when the page's web process ends.
  ASSERT_TRUE(eventually(
      [&] {
        return app->stderr_text().find("The page has not answered for 45 s; its web process is ended and the page "
                                       "loaded again.") != std::string::npos;
      },
      120s))
      << app->stderr_text();

  // The page, loaded afresh in a new web process, opens the posture camera
  // again and reports to the core as before.
  const double at_restart = tracked();
  EXPECT_TRUE(eventually([&] { return tracked() > at_restart; }, 90s))
      << read_file_text(folders.app_config() / "posture-stats.json");
  EXPECT_TRUE(app->running());
}

// Posture monitoring from the tray: a workout ended by closing the window
// hands the camera back to posture monitoring out of sight. Once the page has
// had the camera, WebKit holds its further camera requests while it is hidden
// (until the window is shown again), so the page must not ask again for a
// camera it still has open.
TEST_F(PostureAppTest, AWorkoutEndedByClosingTheWindowHandsTheCameraBackToPostureMonitoringOutOfSight) {
  write_config("settings.json", posture_settings());
  start_with_camera("seated-upright");
  const auto tracked = [&] { return stats_number("goodSeconds") + stats_number("badSeconds"); };
  ASSERT_TRUE(eventually([&] { return tracked() > 0; })) << read_file_text(folders.app_config() / "posture-stats.json");

  ASSERT_TRUE(click_id("start-camera"));
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "ON DEVICE"; }))
      << text_of_id("camera-state") << " / " << text_of_id("camera-error");
  ASSERT_TRUE(eventually([&] { return main_window_viewable(); }));
  x11.request_close(main_window()->id);
  ASSERT_TRUE(eventually([&] { return !main_window_viewable(); }));
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "POSTURE \u00b7 2 FPS"; }))
      << text_of_id("camera-state") << " / " << text_of_id("camera-error");
  // Sampled at 2 fps and reported every 15 s.
  const double before = tracked();
  EXPECT_TRUE(eventually([&] { return tracked() >= before + 10; }, 45s))
      << read_file_text(folders.app_config() / "posture-stats.json");
  EXPECT_FALSE(main_window_viewable());
  EXPECT_EQ(page("return document.hidden;"), Json(true));
}

// Posture monitoring from the tray with a window that was never shown: the
// program started at login (--hidden), and its page loaded again after its
// web process ended, as it is after a crash or a hang.
TEST_F(PostureAppTest, StartedInTheTrayPostureIsMonitoredAndComesBackAfterThePageIsLoadedAgain) {
  write_config("settings.json", posture_settings());
  camera = folders.root / "camera";
  point_link(camera, camera_clip("seated-upright"));
  AppOptions options;
  options.cameraFrames = (camera / "frame-%03d.jpg").string();
  options.arguments = {"--hidden"};
  start(options);
  const auto tracked = [&] { return stats_number("goodSeconds") + stats_number("badSeconds"); };
  EXPECT_TRUE(eventually([&] { return tracked() > 0; }))
      << read_file_text(folders.app_config() / "posture-stats.json") << app->stderr_text();

  const pid_t first = app->web_process();
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    const pid_t now = app->web_process();
    return now > 0 && now != first;
  }));
  // The page loaded in the new web process opens the camera again out of
  // sight and reports to the core (every 15 s) as before.
  const double at_restart = tracked();
  EXPECT_TRUE(eventually([&] { return tracked() > at_restart; }))
      << read_file_text(folders.app_config() / "posture-stats.json") << app->stderr_text();
  EXPECT_FALSE(main_window_viewable());
  EXPECT_TRUE(app->running());
}

TEST_F(PostureAppTest, ReportsOfTodayReachPostureStatsAndAReportDatedYesterdayIsIgnored) {
  write_config("settings.json", posture_settings());
  start_driven();
  const std::string today = local_day();
  const std::string yesterday = local_day(std::chrono::system_clock::now() - std::chrono::hours(24));
  const Json held = invoke("get_snapshot")["value"]["postureStats"];
  ASSERT_EQ(held["day"], today);
  const std::size_t shown_before = bus().notifications().size();

  // Sent just after midnight by a page still on yesterday: dropped unchecked,
  // nudge and all, and nothing is written.
  for (const Json& amounts : {Json{{"good", 10.0}, {"bad", 5.0}}, Json{{"good", -3.0}, {"bad", 99.0}}}) {
    const Json late = invoke("record_posture",
                             {{"day", yesterday}, {"good", amounts["good"]}, {"bad", amounts["bad"]}, {"nudge", true}});
    ASSERT_EQ(late["ok"], true) << late.dump();
    EXPECT_EQ(plain(late["value"]["postureStats"]), plain(held));
  }
  EXPECT_FALSE(std::filesystem::exists(folders.app_config() / "posture-stats.json"));

  const Json first = invoke("record_posture", {{"day", today}, {"good", 12.5}, {"bad", 2.5}, {"nudge", false}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  Json stats = config_json("posture-stats.json");
  EXPECT_EQ(stats["day"], today);
  EXPECT_EQ(stats["goodSeconds"], 12.5);
  EXPECT_EQ(stats["badSeconds"], 2.5);
  EXPECT_EQ(stats["nudges"], 0);

  // More than 65 seconds in one report is refused and changes nothing.
  const std::string file_before = read_file_text(folders.app_config() / "posture-stats.json");
  const Json refused = invoke("record_posture", {{"day", today}, {"good", 40.0}, {"bad", 25.5}, {"nudge", false}});
  EXPECT_EQ(plain(refused), plain({{"ok", false}, {"isError", true}, {"message", "Invalid posture duration."}}));
  EXPECT_EQ(read_file_text(folders.app_config() / "posture-stats.json"), file_before);
  const Json whole = invoke("record_posture", {{"day", today}, {"good", 40.0}, {"bad", 25.0}, {"nudge", false}});
  ASSERT_EQ(whole["ok"], true) << whole.dump();
  stats = config_json("posture-stats.json");
  EXPECT_EQ(stats["goodSeconds"], 52.5);
  EXPECT_EQ(stats["badSeconds"], 27.5);

  // The page shows today's figures from the core's next state.
  EXPECT_TRUE(eventually([&] { return text_of_id("posture-percent") == "66%"; })) << text_of_id("posture-percent");
  EXPECT_EQ(text_of_id("posture-time"), "1 min tracked \u00b7 0 nudges today \u00b7 visible, calibrated time only");
  EXPECT_EQ(bus().notifications().size(), shown_before);
}

TEST_F(PostureAppTest, TheNudgeLimitRelocksAnOpenGateWithTheQuickSetAndFinishingItOpensTheGate) {
  const std::string today = local_day();
  // An open gate, done by exercise today; one nudge since the last break.
  Json settings = posture_settings(
      {{"escalation", true}, {"nudgeLimit", 2}, {"exercise", "squats"}, {"target", 3}});
  settings["lockTime"] = "00:00";
  settings["exercises"] = Json::array({{{"exercise", "pushups"}, {"target", 10}}});
  write_config("settings.json", settings);
  write_config("gate-state.json", {{"cycle", today},
                                   {"calendarDay", today},
                                   {"locked", false},
                                   {"cycleReps", 10},
                                   {"exerciseReps", {{"pushups", 10}}},
                                   {"quickSet", nullptr},
                                   {"repsToday", 10},
                                   {"emergencyUsed", false},
                                   {"revision", 4}});
  write_config("posture-stats.json",
               {{"day", today}, {"goodSeconds", 0}, {"badSeconds", 0}, {"nudges", 1}, {"sinceBreak", 1}});
  start_driven();
  ASSERT_TRUE(wait_for_tray().has_value());
  ASSERT_THAT(get_status_document(), HasSubstr(R"("locked":false,)"));
  ASSERT_TRUE(eventually([&] { return !hosts_have_section(); }));
  EXPECT_EQ(text_of_id("gate-status"), "\u2713 Gate unlocked");

  // The second nudge since the break reaches the limit.
  const std::size_t shown_before = bus().notifications().size();
  const Json nudged = invoke("record_posture", {{"day", today}, {"good", 2.0}, {"bad", 3.0}, {"nudge", true}});
  ASSERT_EQ(nudged["ok"], true) << nudged.dump();
  const Json gate = nudged["value"]["gate"];
  EXPECT_EQ(gate["locked"], true);
  EXPECT_EQ(plain(gate["quickSet"]), plain({{"exercise", "squats"}, {"target", 3}}));
  EXPECT_EQ(gate["cycleReps"], 0);
  EXPECT_EQ(gate["revision"], 5);
  EXPECT_EQ(nudged["value"]["postureStats"]["sinceBreak"], 2);

  // Distractions are blocked again at once; the endpoint asks for the quick set only.
  EXPECT_TRUE(hosts_have_section());
  std::string document = get_status_document();
  EXPECT_THAT(document, HasSubstr(R"("cycleReps":0,"exerciseReps":{},"exercises":[{"exercise":"squats","target":3}],)"
                                  R"("locked":true,)"));
  EXPECT_EQ(plain(config_json("gate-state.json")["quickSet"]), plain(gate["quickSet"]));
  ASSERT_TRUE(eventually([&] { return bus().notifications().size() == shown_before + 1; }));
  EXPECT_EQ(bus().notifications().back().summary, kNudgeTitle);
  EXPECT_EQ(bus().notifications().back().body, kNudgeBody);
  // The page shows the quick set.
  EXPECT_TRUE(eventually([&] { return text_of_id("set-mode") == "POSTURE RESET \u00b7 QUICK SET"; }));
  EXPECT_EQ(page("return [...document.querySelectorAll('#exercise-picker [data-exercise]')]"
                 ".map((b) => b.dataset.exercise);"),
            Json::array({"squats"}));
  EXPECT_EQ(text_of_id("target-count"), "3");
  EXPECT_EQ(text_of_id("gate-status"), "\u25cf Gate locked");

  // Push-ups do not count towards it.
  const Json pushup = invoke("record_rep", {{"revision", 5}, {"expected", 1}, {"exercise", "pushups"}});
  EXPECT_EQ(pushup["message"], "This exercise is not in the current set.");

  // Three squats at a steady pace (the core refuses reps under 400 ms apart).
  for (int rep = 1; rep <= 3; ++rep) {
    if (rep > 1) std::this_thread::sleep_for(450ms);
    const Json counted = invoke("record_rep", {{"revision", 5}, {"expected", rep}, {"exercise", "squats"}});
    ASSERT_EQ(counted["ok"], true) << "rep " << rep << ": " << counted.dump();
    EXPECT_EQ(counted["value"]["gate"]["locked"], rep < 3) << "rep " << rep;
  }
  document = get_status_document();
  EXPECT_THAT(document, HasSubstr(R"("cycleReps":3,"exerciseReps":{"squats":3},)"));
  EXPECT_THAT(document, HasSubstr(R"("locked":false,)"));
  EXPECT_FALSE(hosts_have_section());
  EXPECT_EQ(config_json("posture-stats.json")["sinceBreak"], 0);
  EXPECT_EQ(config_json("gate-state.json")["locked"], false);
  EXPECT_TRUE(eventually([&] { return text_of_id("gate-status") == "\u2713 Gate unlocked"; }))
      << text_of_id("gate-status");
}

TEST_F(PostureAppTest, WithoutANotificationDaemonThePageSaysSoAndStillShowsTheNudge) {
  // A bus of the program's own on which no daemon runs and none can start.
  EmptySessionBus empty_bus(folders.root.path());
  ASSERT_FALSE(empty_bus.address().empty());
  write_config("settings.json", posture_settings());
  AppOptions options;
  options.busAddress = empty_bus.address();
  start_driven(options);
  ASSERT_EQ(text_of_id("notification-status"), "Nudges appear here and as desktop notifications.");
  const std::size_t shown_before = bus().notifications().size();

  // The page's own nudge: its posture report asks for one, the core grants it.
  auto flushed = driver->execute_async(R"(
    const done = arguments[0];
    import('/assets/screens/posture-monitor.js').then((monitor) => monitor.flushPosture(true)).then(
      () => done('sent'), (error) => done(String(error)));)");
  ASSERT_TRUE(flushed.ok()) << flushed.error();
  ASSERT_EQ(flushed.value(), Json("sent"));
  EXPECT_EQ(config_json("posture-stats.json")["nudges"], 1);

  const std::string prefix = "Desktop notification unavailable: ";
  const std::string suffix = ". In-app reminders still work.";
  ASSERT_TRUE(eventually([&] { return text_of_id("notification-status").starts_with(prefix); }))
      << text_of_id("notification-status");
  const std::string status = text_of_id("notification-status");
  EXPECT_TRUE(status.ends_with(suffix)) << status;
  // The reason the bus gave: nobody provides the notification service.
  EXPECT_THAT(status, HasSubstr("org.freedesktop.Notifications")) << status;
  const std::vector<Json> errors = payloads_of("notification-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(status, prefix + errors[0].get<std::string>() + suffix);
  // The reminder in the window still shows.
  EXPECT_TRUE(shown("posture-nudge"));
  EXPECT_EQ(bus().notifications().size(), shown_before);
}

}  // namespace
}  // namespace kinetta::e2e
