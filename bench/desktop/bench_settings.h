// Settings for the whole-program benchmarks that run posture monitoring: a
// baseline calibrated by the page on the test camera's seated clip, no quiet
// hours, and a set too long to end during a run, so workouts never open the
// gate part-way.
#pragma once

#include "core/json.h"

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

}  // namespace kinetta::e2e
