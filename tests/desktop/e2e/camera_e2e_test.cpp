// The pose landmarker in the app's own web view on a real clip: the test
// camera plays a photo of a person moving up and down, the workout camera is
// started from the page, the pose is found and drawn, and the camera stops
// and starts again cleanly, also after many starts and stops; push-ups of the
// person in a clip are counted, reported to the core one by one and open the
// gate when the set is done. Without any camera, every place that opens one
// tells the user so in the page's own words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"

namespace kinetta::e2e {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

// Pixels of the skeleton overlay drawn fully opaque in the colour of a
// valid frame and in that of a frame the counter could not use.
constexpr const char* kSkeletonPixels = R"(
  const canvas = document.getElementById('skeleton');
  if (!canvas.width || !canvas.height) return { valid: 0, invalid: 0 };
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let valid = 0;
  let invalid = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] !== 255) continue;
    if (data[i] === 0xb8 && data[i + 1] === 0xed && data[i + 2] === 0x93) valid += 1;
    else if (data[i] === 0xfd && data[i + 1] === 0xe9 && data[i + 2] === 0xa0) invalid += 1;
  }
  return { valid, invalid };)";

// Records every command the page sends through the bridge, with the debug
// readout at the moment it was sent and, once it comes, the core's answer.
// Returns whether the page's own calls now go through the recorder.
constexpr const char* kRecordCommands = R"(
  const handler = window.webkit.messageHandlers.kinetta;
  if (!window.__e2eCommands) {
    window.__e2eCommands = [];
    const post = handler.postMessage.bind(handler);
    const recorder = (message) => {
      const entry = {
        command: message.command,
        args: message.args,
        readout: document.getElementById('debug-readout').textContent,
      };
      window.__e2eCommands.push(entry);
      return Promise.resolve(post(message)).then(
        (value) => { entry.reply = value; return value; },
        (error) => { entry.error = String((error && error.message) || error); throw error; });
    };
    handler.postMessage = recorder;
    window.__e2eRecorder = recorder;
  }
  return window.webkit.messageHandlers.kinetta.postMessage === window.__e2eRecorder;)";

// Marks the page; the mark is gone if the page is loaded again (as the app
// does when its web process ended).
constexpr const char* kMarkPage = "window.__e2eMarker = 'first load'; return window.__e2eMarker;";

// The camera's picture plays in the video element.
constexpr const char* kPicturePlays = R"(
  const video = document.getElementById('webcam');
  return video.srcObject !== null && video.readyState >= 2 && !video.paused;)";

// The camera is off, its stream is out of the video element and the page
// offers a new start.
constexpr const char* kStoppedAndLetGo = R"(
  return document.getElementById('camera-state').textContent === 'CAMERA OFF' &&
    document.getElementById('webcam').srcObject === null &&
    !document.getElementById('start-camera').hidden;)";

// Settings for a set of push-ups only, `target` of them.
Json pushup_set(int target) {
  return {{"defaultsApplied", true},
          {"blockedApps", Json::array()},
          {"blockedSites", {"news.example"}},
          {"targetReps", target},
          {"exercises", {{{"exercise", "pushups"}, {"target", target}}}},
          {"unlockMode", "any"}};
}

class CameraAppTest : public AppTest {
 protected:
  void start_with_clip(const std::string& clip) {
    const Path frames = camera_clip(clip);
    ASSERT_TRUE(std::filesystem::exists(frames / "frame-000.jpg"))
        << frames << " is missing: scripts/tests/60-app.sh makes it (tests/desktop/e2e/make-camera-clips.sh)";
    AppOptions options;
    options.cameraFrames = (frames / "frame-%03d.jpg").string();
    start_driven(options);
  }

  // The recorded calls of one command, in the order the page sent them.
  std::vector<Json> commands_sent(const std::string& command) {
    std::vector<Json> out;
    const Json sent = page("return window.__e2eCommands || [];");
    if (!sent.is_array()) return out;
    for (const Json& entry : sent) {
      if (entry.is_object() && entry.value("command", std::string()) == command) out.push_back(entry);
    }
    return out;
  }

  // What the page shows of the camera, or why the page does not answer
  // (a web process that hung or crashed).
  std::string camera_status() {
    auto shown = driver->execute(
        "return document.getElementById('camera-state').textContent + ' / ' + "
        "document.getElementById('camera-error').textContent + "
        "(window.__e2eMarker === undefined ? ' (page loaded again)' : '');");
    if (!shown.ok()) return "the page does not answer: " + shown.error();
    return shown.value().is_string() ? shown.value().get<std::string>() : shown.value().dump();
  }

  std::string tray_camera_line(const TrayItem& item) {
    const auto lines = labels(item);
    return lines.size() == 7 ? lines[3] : "";
  }
};

TEST_F(CameraAppTest, TheWorkoutCameraFindsThePersonInARealClipAndStopsCleanly) {
  start_with_clip("standing");
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(click_id("debug-toggle"));
  ASSERT_TRUE(shown("debug-readout"));

  // Two runs: a stop must leave the web process able to start again.
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));

    ASSERT_TRUE(click_id("start-camera"));
    ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "ON DEVICE"; }))
        << text_of_id("camera-state") << " / " << text_of_id("camera-error");
    // The counter follows the arm of the person in the clip.
    ASSERT_TRUE(eventually([&] { return text_of_id("debug-readout").find("\u00b7 tracking") != std::string::npos; }))
        << text_of_id("debug-readout");
    const std::string readout = text_of_id("debug-readout");
    EXPECT_THAT(readout, HasSubstr("Visible (\u22650.50): "));
    EXPECT_THAT(readout, HasSubstr("shoulder"));
    EXPECT_THAT(readout, HasSubstr("elbow"));
    EXPECT_TRUE(page("return document.getElementById('feedback-dot').classList.contains('valid');") == Json(true));
    // The skeleton is drawn over the picture in the colour of a valid frame.
    EXPECT_TRUE(eventually([&] { return page(kSkeletonPixels)["valid"].get<int>() > 200; }))
        << page(kSkeletonPixels).dump();
    // The page reported the workout camera: the tray says so.
    EXPECT_TRUE(eventually([&] {
      return tray_camera_line(*item) == std::string("Posture paused ") + kDot + " workout camera ON";
    })) << tray_camera_line(*item);

    ASSERT_TRUE(click_id("stop-camera"));
    EXPECT_TRUE(eventually([&] {
      return text_of_id("camera-state") == "CAMERA OFF" &&
             text_of_id("feedback") == "Camera stopped. Your counted reps are saved.";
    }));
    // The stream is let go: the video shows nothing and the overlay is empty.
    EXPECT_TRUE(eventually([&] {
      return page("return document.getElementById('webcam').srcObject === null;") == Json(true);
    }));
    EXPECT_EQ(plain(page(kSkeletonPixels)), plain({{"valid", 0}, {"invalid", 0}}));
    EXPECT_TRUE(eventually([&] {
      return tray_camera_line(*item) == std::string("Posture off ") + kDot + " camera off";
    })) << tray_camera_line(*item);
  }
  EXPECT_TRUE(shown("start-camera"));
  EXPECT_FALSE(shown("camera-error")) << text_of_id("camera-error");
}

TEST_F(CameraAppTest, PushUpsOfThePersonInARealClipAreCountedReportedAndOpenTheGate) {
  constexpr int kTarget = 3;
  write_config("settings.json", pushup_set(kTarget));
  start_with_clip("pushups");
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(text_of_id("target-count"), std::to_string(kTarget));
  ASSERT_EQ(text_of_id("rep-count"), "0");
  Json gate_before = config_json("gate-state.json");
  ASSERT_EQ(gate_before["locked"], true) << gate_before.dump();
  ASSERT_EQ(gate_before["cycleReps"], 0) << gate_before.dump();
  const Json revision = gate_before["revision"];
  ASSERT_THAT(get_status_document(), HasSubstr(R"("locked":true,)"));
  ASSERT_TRUE(eventually([&] { return hosts_have_section(); }));

  ASSERT_EQ(page(kMarkPage), Json("first load"));
  ASSERT_EQ(page(kRecordCommands), Json(true));
  ASSERT_TRUE(click_id("debug-toggle"));
  ASSERT_TRUE(click_id("start-camera"));
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "ON DEVICE"; }))
      << camera_status();

  // The person goes down and up once every 2.4 s; the third repetition
  // completes the set, and the page stops the camera by itself.
  ASSERT_TRUE(eventually([&] { return commands_sent("record_rep").size() >= static_cast<std::size_t>(kTarget); }))
      << text_of_id("debug-readout") << "\n" << page("return window.__e2eCommands;").dump();
  ASSERT_TRUE(eventually([&] {
    return text_of_id("camera-state") == "CAMERA OFF" &&
           text_of_id("feedback") == "Set complete. Your distractions are unlocked.";
  })) << text_of_id("camera-state") << " / " << text_of_id("feedback");

  // One report per repetition, numbered in order, each answered by the core
  // with its state after that repetition. The clip moves the shoulders and
  // keeps the arm straight, but which signal completes a repetition first is
  // not the clip's alone: on a loaded machine the landmarker sees fewer
  // frames, and the arm's measured angle may swing far enough first. Either
  // counts the repetition once.
  const std::vector<Json> reports = commands_sent("record_rep");
  ASSERT_EQ(reports.size(), static_cast<std::size_t>(kTarget)) << page("return window.__e2eCommands;").dump();
  for (int rep = 1; rep <= kTarget; ++rep) {
    SCOPED_TRACE("repetition " + std::to_string(rep));
    Json report = reports[rep - 1];
    EXPECT_EQ(plain(report["args"]),
              plain({{"revision", revision}, {"expected", rep}, {"exercise", "pushups"}}));
    EXPECT_THAT(report["readout"].get<std::string>(),
                AnyOf(HasSubstr("Last rep: shoulders \u00b7 count " + std::to_string(rep)),
                      HasSubstr("Last rep: angle \u00b7 count " + std::to_string(rep))));
    ASSERT_TRUE(report.contains("reply")) << report.dump();
    Json gate = report["reply"]["gate"];
    EXPECT_EQ(gate["cycleReps"], rep) << gate.dump();
    EXPECT_EQ(gate["repsToday"], rep) << gate.dump();
    EXPECT_EQ(plain(gate["exerciseReps"]), plain({{"pushups", rep}})) << gate.dump();
    EXPECT_EQ(gate["revision"], revision) << gate.dump();
    EXPECT_EQ(gate["locked"], rep < kTarget) << gate.dump();
    EXPECT_EQ(report["reply"]["storageError"], Json(nullptr)) << report.dump();
  }

  // The core holds the finished set: the endpoint, the saved gate and the
  // tray agree, and the blocked sites are let go.
  Json document = Json::parse(get_status_document(), nullptr, false);
  ASSERT_TRUE(document.is_object()) << get_status_document();
  EXPECT_EQ(document["locked"], false) << document.dump();
  EXPECT_EQ(document["cycleReps"], kTarget) << document.dump();
  EXPECT_EQ(document["repsToday"], kTarget) << document.dump();
  EXPECT_EQ(plain(document["exerciseReps"]), plain({{"pushups", kTarget}})) << document.dump();
  Json gate_after = config_json("gate-state.json");
  EXPECT_EQ(gate_after["locked"], false) << gate_after.dump();
  EXPECT_EQ(gate_after["cycleReps"], kTarget) << gate_after.dump();
  EXPECT_EQ(plain(gate_after["exerciseReps"]), plain({{"pushups", kTarget}})) << gate_after.dump();
  EXPECT_TRUE(eventually([&] { return !hosts_have_section(); })) << read_file_text(folders.hosts);
  EXPECT_TRUE(eventually([&] { return labels(*item).size() == 7 && labels(*item)[0] == status_line(false, kTarget); }))
      << ::testing::PrintToString(labels(*item));
  // The page shows the set as done and offers no new start; the completion
  // is scrolled into the window at its starting size, and the note that
  // invites a first repetition is gone.
  EXPECT_EQ(text_of_id("rep-count"), std::to_string(kTarget));
  EXPECT_FALSE(shown("start-camera"));
  EXPECT_TRUE(eventually([&] {
    return page("const box = document.getElementById('feedback').getBoundingClientRect();"
                "return box.top >= 0 && box.bottom <= window.innerHeight;") == Json(true);
  })) << page("return [document.getElementById('feedback').getBoundingClientRect().bottom, window.innerHeight];");
  EXPECT_EQ(page("return document.querySelector('#pushups-view .sticky').hidden;"), Json(true));
  EXPECT_FALSE(shown("camera-error")) << text_of_id("camera-error");
}

TEST_F(CameraAppTest, TwentyStartsAndStopsOfTheWorkoutCameraLeaveTheWebProcessWorking) {
  // A set far out of reach: the sway of the person in this clip is enough
  // to count push-ups now and then, and the cycles must never finish the set.
  write_config("settings.json", pushup_set(100));
  start_with_clip("standing");
  ASSERT_EQ(page(kMarkPage), Json("first load"));
  ASSERT_TRUE(click_id("debug-toggle"));

  // Every cycle opens the camera and plays its picture. Odd cycles stop it
  // as soon as the picture plays (in the first cycle the landmarker is still
  // loading; the page keeps it for the cycles after), even ones once the
  // landmarker works on the picture.
  constexpr int kCycles = 20;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    ASSERT_TRUE(click_id("start-camera"));
    if (cycle % 2 == 1) {
      ASSERT_TRUE(eventually([&] { return page(kPicturePlays) == Json(true); }))
          << camera_status();
    } else {
      ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "ON DEVICE"; }))
          << camera_status();
    }
    ASSERT_TRUE(click_id("stop-camera"));
    // Stopped, and the stream let go of.
    ASSERT_TRUE(eventually([&] { return page(kStoppedAndLetGo) == Json(true); }))
        << camera_status();
  }

  // The same page in the same web process: the camera starts again and the
  // landmarker follows the person afresh.
  EXPECT_EQ(page("return window.__e2eMarker;"), Json("first load"));
  ASSERT_EQ(page("document.getElementById('debug-readout').textContent = ''; return true;"), Json(true));
  ASSERT_EQ(page(kSkeletonPixels)["valid"], 0);
  ASSERT_TRUE(click_id("start-camera"));
  ASSERT_TRUE(eventually([&] { return text_of_id("camera-state") == "ON DEVICE"; }))
      << camera_status();
  EXPECT_TRUE(eventually([&] { return text_of_id("debug-readout").find("\u00b7 tracking") != std::string::npos; }))
      << text_of_id("debug-readout");
  EXPECT_TRUE(eventually([&] { return page(kSkeletonPixels)["valid"].get<int>() > 200; }))
      << page(kSkeletonPixels).dump();
  // The page still answers and reaches the core.
  Json snapshot = invoke("get_snapshot");
  EXPECT_EQ(snapshot["ok"], true) << snapshot.dump();
  EXPECT_EQ(snapshot["value"]["gate"]["locked"], true) << snapshot.dump();
  ASSERT_TRUE(click_id("stop-camera"));
  EXPECT_TRUE(eventually([&] { return text_of_id("camera-state") == "CAMERA OFF"; }));
  EXPECT_EQ(page("return window.__e2eMarker;"), Json("first load"));
  EXPECT_FALSE(shown("camera-error")) << text_of_id("camera-error");
  EXPECT_TRUE(app->running());
}

// The camera texts the page may show when the web view finds no camera at all
// (WebKitGTK then refuses the request as over-constrained).
constexpr const char* kNoCompatibleFeed =
    "No compatible camera feed is available. Connect a camera or try emergency unlock in Settings.";
constexpr const char* kNoCamera = "No camera found. Connect one and try again, or use emergency unlock in Settings.";

bool is_no_camera_text(const std::string& text) { return text == kNoCompatibleFeed || text == kNoCamera; }

TEST_F(CameraAppTest, WithoutACameraTheWorkoutTheSearchAndThePostureCameraSayNoCameraIsThere) {
  start_driven();  // no test camera: the web view lists none
  ASSERT_EQ(page(kMarkPage), Json("first load"));

  ASSERT_TRUE(click_id("start-camera"));
  ASSERT_TRUE(eventually([&] { return shown("camera-error"); })) << camera_status();
  const std::string workout = text_of_id("camera-error");
  EXPECT_TRUE(is_no_camera_text(workout)) << workout;
  EXPECT_EQ(text_of_id("camera-state"), "CAMERA OFF");
  EXPECT_TRUE(shown("start-camera"));

  ASSERT_TRUE(click_id("find-preview-cameras"));
  ASSERT_TRUE(eventually([&] { return shown("camera-notice"); })) << camera_status();
  const std::string search = text_of_id("camera-notice");
  EXPECT_TRUE(is_no_camera_text(search)) << search;
  EXPECT_EQ(text_of_id("settings-camera-notice"), search);

  // Posture mode on: its camera fails the same way and waits for the retry button.
  ASSERT_TRUE(click_id("nav-posture"));
  ASSERT_TRUE(click_id("posture-enabled"));
  ASSERT_TRUE(eventually([&] { return shown("retry-posture"); })) << text_of_id("posture-state");
  const std::string posture = text_of_id("posture-state");
  EXPECT_TRUE(is_no_camera_text(posture)) << posture;
  EXPECT_EQ(text_of_id("camera-error"), posture);
  EXPECT_EQ(text_of_id("camera-state"), "CAMERA OFF");
  EXPECT_EQ(config_json("settings.json")["posture"]["enabled"], true);

  // The retry meets the same answer, and the page is the same page throughout.
  ASSERT_TRUE(page("document.getElementById('posture-state').textContent = ''; return true;") == Json(true));
  ASSERT_TRUE(click_id("retry-posture"));
  ASSERT_TRUE(eventually([&] { return is_no_camera_text(text_of_id("posture-state")); }))
      << text_of_id("posture-state");
  EXPECT_EQ(page("return window.__e2eMarker;"), Json("first load"));
}

}  // namespace
}  // namespace kinetta::e2e
