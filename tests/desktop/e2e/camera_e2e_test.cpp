// The pose landmarker in the app's own web view on a real clip: the test
// camera plays a photo of a person moving up and down, the workout camera is
// started from the page, the pose is found and drawn, and the camera stops
// and starts again cleanly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app_fixture.h"

namespace kinetta::e2e {
namespace {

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

}  // namespace
}  // namespace kinetta::e2e
