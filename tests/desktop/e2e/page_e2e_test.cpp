// The page in the real program as the user meets it: at start-up it shows
// what the core holds, the settings form saves through the core into
// settings.json (a refused save points at its field), an error the core
// pushes shows as the page's global error, and each view is pictured at the
// window's starting size.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.h"

namespace kinetta::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exercises the picker offers, in order.
constexpr const char* kPickerExercises =
    "return [...document.querySelectorAll('#exercise-picker [data-exercise]')].map((b) => b.dataset.exercise);";

// A form field set as the user leaves it: value, then the events a user's edit sends.
constexpr const char* kSetField = R"(
  const [id, value] = arguments;
  const field = document.getElementById(id);
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
  return field.value;)";

TEST_F(AppTest, StartUpShowsWhatTheCoreHolds) {
  write_config("settings.json", {
                                    {"targetReps", 12},
                                    {"exercises", {{{"exercise", "squats"}, {"target", 12}},
                                                   {{"exercise", "jacks"}, {"target", 30}}}},
                                    {"unlockMode", "all"},
                                    {"lockTime", "05:45"},
                                    {"defaultsApplied", true},
                                    {"blockedApps", {"Steam", "Discord"}},
                                    {"blockedSites", {"news.example"}},
                                });
  write_config("posture-stats.json",
               {{"day", local_day()}, {"goodSeconds", 90}, {"badSeconds", 30}, {"nudges", 3}, {"sinceBreak", 0}});
  start_driven();

  // The workout view: the set, its mode, the lock time and what is blocked.
  EXPECT_EQ(text_of_id("gate-status"), "\u25cf Gate locked");
  EXPECT_EQ(text_of_id("set-mode"), "MIXED SET \u00b7 COMPLETE EVERY EXERCISE");
  EXPECT_EQ(page(kPickerExercises), Json::array({"squats", "jacks"}));
  EXPECT_EQ(text_of_id("rep-count"), "0");
  EXPECT_EQ(text_of_id("target-count"), "12");
  EXPECT_EQ(text_of_id("rep-caption"), "squats to unlock");
  EXPECT_EQ(text_of_id("lock-time"), "05:45");
  EXPECT_EQ(text_of_id("blocking-summary"), "2 apps \u00b7 1 site selected for blocking");
  EXPECT_EQ(text_of_id("today-count"), "0");

  // The statuses come from the core as they are.
  const Json snapshot = invoke("get_snapshot")["value"];
  EXPECT_EQ(text_of_id("site-status"), snapshot["siteStatus"].get<std::string>());
  EXPECT_THAT(text_of_id("site-status"), StartsWith("Hosts blocking active"));
  EXPECT_EQ(text_of_id("app-status"), snapshot["appStatus"].get<std::string>());
  EXPECT_EQ(text_of_id("endpoint"), "http://127.0.0.1:17843/status");
  EXPECT_EQ(text_of_id("config-dir"), folders.app_config().string());
  EXPECT_EQ(text_of_id("emergency-sentence"), snapshot["emergencySentence"].get<std::string>());

  // Today's posture figures from posture-stats.json.
  EXPECT_EQ(text_of_id("posture-percent"), "75%");
  EXPECT_EQ(text_of_id("posture-time"), "2 min tracked \u00b7 3 nudges today \u00b7 visible, calibrated time only");

  // The settings form is filled from the same settings (the lists as the core keeps them).
  const Json form = page(R"(
    const v = (id) => document.getElementById(id);
    return [v('unlock-mode').value, v('lock-time-input').value, v('enable-pushups').checked, v('enable-squats').checked,
            v('enable-jacks').checked, v('target-squats').value, v('target-jacks').value, v('apps').value,
            v('sites').value];)");
  EXPECT_EQ(form, Json::array({"all", "05:45", false, true, true, "12", "30", "Discord\nSteam", "news.example"}));

  // The endpoint reads the same core.
  const std::string document = get_status_document();
  EXPECT_THAT(document, HasSubstr(R"("blockedSites":["news.example"])"));
  EXPECT_THAT(document, HasSubstr(
                            R"("exercises":[{"exercise":"squats","target":12},{"exercise":"jacks","target":30}],)"
                            R"("locked":true,)"));
  EXPECT_THAT(document, HasSubstr(R"("unlockMode":"all")"));
  EXPECT_THAT(read_file_text(folders.hosts), HasSubstr("news.example"));
}

TEST_F(AppTest, TheSettingsFormSavesThroughTheCoreIntoSettingsJson) {
  start_driven();
  ASSERT_TRUE(click_id("nav-settings"));
  ASSERT_TRUE(shown("settings-view"));
  const Json before = config_json("settings.json");
  ASSERT_EQ(before["lockTime"], "06:00");

  // The user ticks squats, sets its target and the lock time, and adds a site.
  ASSERT_TRUE(click_id("enable-squats"));
  EXPECT_EQ(page(kSetField, Json::array({"target-squats", "25"})), Json("25"));
  EXPECT_EQ(page(kSetField, Json::array({"lock-time-input", "21:45"})), Json("21:45"));
  auto lists = driver->find("details.custom-lists summary");
  ASSERT_TRUE(lists.ok()) << lists.error();
  ASSERT_TRUE(driver->click(lists.value()).ok());
  auto sites = driver->find("#sites");
  ASSERT_TRUE(sites.ok()) << sites.error();
  ASSERT_TRUE(driver->type(sites.value(), ", Focus-Killer.Example").ok());
  ASSERT_TRUE(click_id("save-settings"));
  ASSERT_TRUE(eventually([&] { return text_of_id("save-status") == "Saved on this device."; }))
      << text_of_id("save-status");

  const Json saved = config_json("settings.json");
  EXPECT_EQ(saved["lockTime"], "21:45");
  EXPECT_EQ(plain(saved["exercises"]), plain(Json::array({{{"exercise", "pushups"}, {"target", 10}},
                                                          {{"exercise", "squats"}, {"target", 25}}})));
  EXPECT_EQ(saved["unlockMode"], "any");
  // Lower-cased by the page, kept sorted by the core.
  Json expected_sites = before["blockedSites"];
  expected_sites.push_back("focus-killer.example");
  std::vector<std::string> sorted = expected_sites.get<std::vector<std::string>>();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(saved["blockedSites"], Json(sorted));
  EXPECT_EQ(saved["blockedApps"], before["blockedApps"]);
  EXPECT_EQ(saved["posture"], before["posture"]);

  // The core applies what it saved: the endpoint and the blocked hosts follow.
  const std::string document = get_status_document();
  EXPECT_THAT(document, HasSubstr(R"("exercises":[{"exercise":"pushups","target":10},{"exercise":"squats","target":25}])"));
  EXPECT_THAT(document, HasSubstr(R"("focus-killer.example")"));
  EXPECT_THAT(read_file_text(folders.hosts), HasSubstr("focus-killer.example"));
  EXPECT_EQ(text_of_id("lock-time"), "21:45");

  // An address with a scheme is stopped by the page: nothing reaches the file.
  const std::string file_before = read_file_text(folders.app_config() / "settings.json");
  ASSERT_TRUE(driver->type(sites.value(), ", https://bad.example/path").ok());
  ASSERT_TRUE(click_id("save-settings"));
  ASSERT_TRUE(eventually([&] { return text_of_id("save-status") != "Saved on this device."; }));
  EXPECT_THAT(text_of_id("save-status"), StartsWith("Enter hostnames such as "));
  EXPECT_THAT(text_of_id("save-status"), HasSubstr(", without URLs or wildcards."));
  EXPECT_EQ(read_file_text(folders.app_config() / "settings.json"), file_before);
  // The refusal looks like one and takes the user to the entry at fault.
  EXPECT_EQ(page(R"(
    const status = document.getElementById('save-status');
    const field = document.activeElement;
    return [status.className, field.id, field.getAttribute('aria-invalid'),
            field.value.slice(field.selectionStart, field.selectionEnd)];)"),
            Json::array({"save-status notice error", "sites", "true", "https://bad.example/path"}));
}

// Width and height of a PNG image, from its header (0 by 0 when it is none).
std::pair<int, int> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto number = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  return {number(16), number(20)};
}

TEST_F(AppTest, EachViewIsPicturedAtTheWindowsStartingSizeForAPersonToLookAt) {
  start_driven();
  const char* output = std::getenv("KINETTA_TEST_OUTPUT");
  const Path folder = Path(output != nullptr ? output : "build/test-output") / "screenshots";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(page("return [window.innerWidth, window.innerHeight];"), Json::array({1120, 860}));

  for (const std::string view : {"pushups", "settings", "posture"}) {
    SCOPED_TRACE(view);
    ASSERT_TRUE(click_id("nav-" + view));
    ASSERT_TRUE(shown(view + "-view"));
    ASSERT_EQ(page("window.scrollTo(0, 0); return window.scrollY;"), Json(0));
    auto picture = driver->screenshot();
    ASSERT_TRUE(picture.ok()) << picture.error();
    EXPECT_EQ(png_size(picture.value()), std::make_pair(1120, 860));
    testing::write_text(folder / ("app-" + view + ".png"), picture.value());
  }
}

// Every change the page's document goes through from now on, as
// "type #id attribute" lines in window.__e2eMutations.
constexpr const char* kWatchDocument = R"(
  window.__e2eMutations = [];
  const describe = (record) => {
    const node = record.target.nodeType === 1 ? record.target : record.target.parentElement;
    const where = node.id ? '#' + node.id : node.tagName.toLowerCase() + '.' + node.className;
    return [record.type, where, record.attributeName].filter(Boolean).join(' ');
  };
  window.__e2eObserver = new MutationObserver((records) => window.__e2eMutations.push(...records.map(describe)));
  window.__e2eObserver.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  return true;)";

// The refresh loop pushes the state every 2 seconds whether or not it
// changed; at rest the page must not be touched by it.
TEST_F(AppTest, TheStateTheRefreshLoopPushesUnchangedLeavesThePageUntouchedInEveryView) {
  start_driven();
  for (const char* view : {"pushups", "settings", "posture"}) {
    SCOPED_TRACE(view);
    ASSERT_TRUE(click_id(std::string("nav-") + view));
    // One push after the view was shown, so that only the pushes that follow are watched.
    ASSERT_TRUE(next_gate_state(payloads_of("gate-state").size(), [](const Json&) { return true; }));
    const std::size_t before = payloads_of("gate-state").size();
    ASSERT_EQ(page(kWatchDocument), Json(true));
    ASSERT_TRUE(eventually([&] { return payloads_of("gate-state").size() >= before + 2; }));
    const Json mutations = page("window.__e2eObserver.disconnect(); return window.__e2eMutations;");
    const auto pushed = payloads_of("gate-state");
    // The premise: what arrived while watching equals what was shown.
    for (std::size_t i = before; i < pushed.size(); ++i) EXPECT_EQ(plain(pushed[i]), plain(pushed[before - 1]));
    EXPECT_EQ(mutations, Json::array()) << mutations.dump();
  }
}

TEST_F(AppTest, AGateErrorFromTheCoreShowsAsThePagesGlobalError) {
  start_driven();
  auto item = wait_for_tray();
  ASSERT_TRUE(item.has_value());
  ASSERT_TRUE(eventually([&] { return hosts_have_section(); }));
  EXPECT_FALSE(shown("global-error"));
  ASSERT_EQ(app->in_namespace("mount -o remount,bind,ro /etc/hosts"), 0);

  // "Quit" from the tray cannot take the section out: the exit is cancelled.
  auto quit = entry_labelled(*item, "Quit");
  ASSERT_TRUE(quit.has_value());
  ASSERT_TRUE(bus().click(*item, quit->id).ok());
  ASSERT_TRUE(eventually([&] { return shown("global-error"); })) << recorded_events().dump();
  EXPECT_THAT(text_of_id("global-error"), StartsWith("Could not restore hosts: "));
  EXPECT_EQ(payloads_of("gate-error"), std::vector<Json>{Json(text_of_id("global-error"))});
  EXPECT_TRUE(app->running());
  // The window shows the settings view.
  EXPECT_TRUE(shown("settings-view"));
  EXPECT_FALSE(shown("pushups-view"));
  EXPECT_EQ(text_of_id("page-title"), "Make a little room for focus.");
  EXPECT_EQ(page("return document.getElementById('nav-settings').classList.contains('active');"), Json(true));
  EXPECT_TRUE(main_window_viewable());
  // Later renders leave the message in place.
  const std::size_t seen = payloads_of("gate-state").size();
  ASSERT_TRUE(next_gate_state(seen, [](const Json&) { return true; }));
  EXPECT_THAT(text_of_id("global-error"), StartsWith("Could not restore hosts: "));

  ASSERT_EQ(app->in_namespace("mount -o remount,bind,rw /etc/hosts"), 0);
  ASSERT_TRUE(bus().click(*item, quit->id).ok());
  EXPECT_EQ(app->wait_for_exit(), 0) << app->stderr_text();
  EXPECT_EQ(read_file_text(folders.hosts), kOriginalHosts);
}

}  // namespace
}  // namespace kinetta::e2e
