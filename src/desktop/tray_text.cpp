/*
 * Builds the tray's three texts from one snapshot and the camera label.
 */
#include "tray_text.h"

namespace kinetta::desktop {
namespace {

constexpr std::string_view kSeparator = " \u00b7 ";

std::string posture_line(const Snapshot& snapshot, std::string_view camera_label) {
  if (camera_label == "posture") return "Posture \u00b7 CAMERA ON \u00b7 2 fps";
  if (camera_label == "workout") return "Posture paused \u00b7 workout camera ON";
  if (camera_label == "unknown") return "Camera status unavailable \u00b7 open app";
  // Reached for "off" and for a label not matched above; only here does the posture setting count,
  // so a running camera is reported even with posture disabled.
  return snapshot.settings.posture.enabled ? "Posture enabled \u00b7 camera off" : "Posture off \u00b7 camera off";
}

}  // namespace

TrayTexts tray_texts(const Snapshot& snapshot, std::string_view camera_label) {
  TrayTexts texts;
  texts.status = std::string(snapshot.gate.locked ? "Locked" : "Unlocked") + std::string(kSeparator) +
                 std::to_string(snapshot.gate.repsToday) + " reps today";
  texts.posture = posture_line(snapshot, camera_label);
  // Built last because it joins the two lines above, as in "Kinetta · Unlocked · 12 reps today ·
  // Posture off · camera off".
  texts.tooltip = "Kinetta" + std::string(kSeparator) + texts.status + std::string(kSeparator) + texts.posture;
  return texts;
}

}  // namespace kinetta::desktop
