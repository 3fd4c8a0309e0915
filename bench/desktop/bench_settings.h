// Settings and start options for the whole-program benchmarks. The settings
// run posture monitoring with a baseline calibrated by the page on the test
// camera's seated clip, no quiet hours, and a set too long to end during a
// run, so workouts never open the gate part-way.
#pragma once

#include <string>

#include "app_harness.h"
#include "core/json.h"
#include "webdriver.h"

namespace kinetta::e2e {

inline Json calibrated_posture_settings() {
  return {{"defaultsApplied", true},
          {"targetReps", 500},
          {"exercises", {{{"exercise", "pushups"}, {"target", 500}}}},
          {"posture",
           {{"enabled", true},
            {"baseline", {{"noseHeight", 0.52}, {"earOffsets", {-0.12, 0.31}}, {"tilt", 0.25}, {"width", 0.25}}},
            {"quietStart", "13:00"},
            {"quietEnd", "13:00"}}}};
}

// The automation build (or `program`, when not empty) with a WebDriver port,
// the test camera playing one of make-camera-clips.sh's clips.
inline AppOptions driven_options(const std::string& clip, const std::string& program) {
  AppOptions options;
  options.cameraFrames = (camera_clip(clip) / "frame-%03d.jpg").string();
  options.automation = true;
  options.program = program;
  options.inspectorPort = free_local_port();
  return options;
}

}  // namespace kinetta::e2e
