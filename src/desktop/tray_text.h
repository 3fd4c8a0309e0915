// The texts of the tray: the status line, the posture line and the tooltip,
// worked out from one refresh pass. Pure functions, so that every row of the
// posture table is tested without a tray.
#pragma once

#include <string>
#include <string_view>

#include "core/snapshot.h"

namespace kinetta::desktop {

// Menu labels as the menu is built; the first refresh pass replaces the
// status and posture lines at once.
inline constexpr std::string_view kStatusLabelAtStart = "Locked \u00b7 0 reps today";
inline constexpr std::string_view kPostureLabelAtStart = "Posture \u00b7 camera off";
inline constexpr std::string_view kTooltipAtStart = "Kinetta";

struct TrayTexts {
  std::string status;   // "Locked · 3 reps today"
  std::string posture;  // what the camera is doing
  std::string tooltip;  // "Kinetta · " status " · " posture

  bool operator==(const TrayTexts&) const = default;
};

// `camera_label` is the refresh loop's: "off", "workout", "posture" or "unknown".
TrayTexts tray_texts(const Snapshot& snapshot, std::string_view camera_label);

}  // namespace kinetta::desktop
