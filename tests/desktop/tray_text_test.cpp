// The tray's status line, posture line and tooltip for every camera label.
#include "desktop/tray_text.h"

#include <gtest/gtest.h>

namespace kinetta::desktop {
namespace {

// Sets just the three fields these tests vary; the rest of the snapshot keeps its defaults.
Snapshot snapshot_with(bool locked, std::uint32_t reps_today, bool posture_enabled) {
  Snapshot snapshot;
  snapshot.gate.locked = locked;
  snapshot.gate.repsToday = reps_today;
  snapshot.settings.posture.enabled = posture_enabled;
  return snapshot;
}

TEST(TrayTexts, LockedDayWithPostureEnabledAndNoCamera) {
  const TrayTexts texts = tray_texts(snapshot_with(true, 3, true), "off");
  EXPECT_EQ(texts.status, "Locked \u00b7 3 reps today");
  EXPECT_EQ(texts.posture, "Posture enabled \u00b7 camera off");
  // The tooltip is the program name, the status line and the posture line joined by middle dots,
  // so a change to either line shows up here too.
  EXPECT_EQ(texts.tooltip, "Kinetta \u00b7 Locked \u00b7 3 reps today \u00b7 Posture enabled \u00b7 camera off");
}

TEST(TrayTexts, UnlockedDayWithPostureOff) {
  const TrayTexts texts = tray_texts(snapshot_with(false, 12, false), "off");
  EXPECT_EQ(texts.status, "Unlocked \u00b7 12 reps today");
  EXPECT_EQ(texts.posture, "Posture off \u00b7 camera off");
  EXPECT_EQ(texts.tooltip, "Kinetta \u00b7 Unlocked \u00b7 12 reps today \u00b7 Posture off \u00b7 camera off");
}

// The labels posture, workout and unknown fix the whole line, whatever the setting says. For the
// other labels here the setting picks between "Posture enabled" and "Posture off". Labels match by
// exact case: "Posture" with the setting on gives the camera off line.
TEST(TrayTexts, PostureLineFollowsTheCameraLabel) {
  struct Case {
    const char* label;
    bool postureEnabled;
    const char* line;
  };
  const Case cases[] = {
      {"posture", false, "Posture \u00b7 CAMERA ON \u00b7 2 fps"},
      {"posture", true, "Posture \u00b7 CAMERA ON \u00b7 2 fps"},
      {"workout", true, "Posture paused \u00b7 workout camera ON"},
      {"workout", false, "Posture paused \u00b7 workout camera ON"},
      {"unknown", true, "Camera status unavailable \u00b7 open app"},
      {"off", true, "Posture enabled \u00b7 camera off"},
      {"off", false, "Posture off \u00b7 camera off"},
      {"", false, "Posture off \u00b7 camera off"},
      {"Posture", true, "Posture enabled \u00b7 camera off"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray_texts(snapshot_with(true, 0, c.postureEnabled), c.label).posture, c.line)
        << c.label << " " << c.postureEnabled;
  }
}

// 4294967295 is the largest 32-bit unsigned value. Passed through a signed 32-bit integer it would
// come out as -1.
TEST(TrayTexts, CountsAreWrittenInFull) {
  EXPECT_EQ(tray_texts(snapshot_with(true, 4294967295u, false), "off").status, "Locked \u00b7 4294967295 reps today");
  EXPECT_EQ(tray_texts(snapshot_with(false, 0, false), "off").status, "Unlocked \u00b7 0 reps today");
}

// The status label equals what tray_texts gives for a locked day with 0 reps. The posture label
// does not: it leaves out "enabled" or "off", and so matches neither camera off line of
// tray_texts.
TEST(TrayTexts, CreationLabelsAreTheDocumentedOnes) {
  EXPECT_EQ(kStatusLabelAtStart, "Locked \u00b7 0 reps today");
  EXPECT_EQ(kPostureLabelAtStart, "Posture \u00b7 camera off");
  EXPECT_EQ(kTooltipAtStart, "Kinetta");
}

}  // namespace
}  // namespace kinetta::desktop
