/*
 * Exercises the settings, gate and posture-statistics storage on a real file system inside a
 * temporary directory, and compares the stored text byte for byte. A write is expected to go to a
 * neighbour of the target with ".tmp" added to its name and then be moved over the target, so
 * tests look at both names afterwards. Failures are staged with real obstacles, such as a folder
 * where the file must go, or with a wrapper that cuts each write short. The load tests plant raw
 * text first and then check the exact wording of the error.
 */
#include "core/storage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using ::testing::HasSubstr;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// GoogleTest builds a new fixture for each test, so tests can reuse names such as settings.json.
// The first-run test depends on this, because it needs that file to be absent.
class StorageTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<FileSystem> fs = platform::make_file_system();
};

TEST_F(StorageTest, SettingsFileIsByteExact) {
  Settings settings;
  // The fields not set here appear in the expected text with the defaults of Settings, for example
  // "any" for unlockMode, so changing a default breaks this test too.
  settings.exercises = {{Exercise::Pushups, 10}};
  // These numbers are exact in binary, so their decimal text is short and free of rounding. The
  // 1.0 shows that a whole double keeps its ".0", and the empty ear offset must come out as null.
  settings.posture.baseline = PostureBaseline{1.0, {0.25, std::nullopt}, -0.0625, 0.5};
  settings.blockedApps = {};
  settings.blockedSites = {"news.example"};
  settings.defaultsApplied = false;  // always written as true
  ASSERT_TRUE(write_settings_file(*fs, dir / "settings.json", settings).ok());

  // Key order, two-space indentation and the absence of a newline after the last brace are all
  // part of the format being pinned.
  const std::string expected =
      "{\n"
      "  \"targetReps\": 10,\n"
      "  \"exercises\": [\n"
      "    {\n"
      "      \"exercise\": \"pushups\",\n"
      "      \"target\": 10\n"
      "    }\n"
      "  ],\n"
      "  \"unlockMode\": \"any\",\n"
      "  \"posture\": {\n"
      "    \"enabled\": false,\n"
      "    \"baseline\": {\n"
      "      \"noseHeight\": 1.0,\n"
      "      \"earOffsets\": [\n"
      "        0.25,\n"
      "        null\n"
      "      ],\n"
      "      \"tilt\": -0.0625,\n"
      "      \"width\": 0.5\n"
      "    },\n"
      "    \"sensitivity\": 2,\n"
      "    \"delaySeconds\": 30,\n"
      "    \"sound\": false,\n"
      "    \"quietStart\": \"22:00\",\n"
      "    \"quietEnd\": \"07:00\",\n"
      "    \"escalation\": false,\n"
      "    \"nudgeLimit\": 3,\n"
      "    \"exercise\": \"squats\",\n"
      "    \"target\": 5\n"
      "  },\n"
      "  \"lockTime\": \"06:00\",\n"
      "  \"soundMuted\": false,\n"
      "  \"defaultsApplied\": true,\n"
      "  \"blockedApps\": [],\n"
      "  \"blockedSites\": [\n"
      "    \"news.example\"\n"
      "  ]\n"
      "}";
  EXPECT_EQ(read_text(dir / "settings.json"), expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST_F(StorageTest, GateAndStatisticsFilesAreByteExact) {
  // A default gate is locked with no repetitions. Only the two days and the revision are set, so
  // the other expected values are the defaults.
  Gate gate;
  gate.cycle = "2026-03-14";
  gate.calendarDay = "2026-03-14";
  gate.revision = 7;
  ASSERT_TRUE(write_json_atomic(*fs, dir / "gate-state.json", gate_to_json(gate)).ok());
  EXPECT_EQ(read_text(dir / "gate-state.json"),
            "{\n"
            "  \"cycle\": \"2026-03-14\",\n"
            "  \"calendarDay\": \"2026-03-14\",\n"
            "  \"locked\": true,\n"
            "  \"cycleReps\": 0,\n"
            "  \"exerciseReps\": {},\n"
            "  \"quickSet\": null,\n"
            "  \"repsToday\": 0,\n"
            "  \"emergencyUsed\": false,\n"
            "  \"revision\": 7\n"
            "}");

  // Jacks comes first here but pushups is expected first in the text, so the output must not
  // depend on the order in which the entries were given.
  gate.exerciseReps = {{Exercise::Jacks, 2}, {Exercise::Pushups, 3}};
  gate.quickSet = ExerciseTarget{Exercise::Squats, 5};
  EXPECT_THAT(write_json(gate_to_json(gate), 2),
              HasSubstr("  \"exerciseReps\": {\n"
            "    \"pushups\": 3,\n"
            "    \"jacks\": 2\n"
            "  },\n"
            "  \"quickSet\": {\n"
            "    \"exercise\": \"squats\",\n"
            "    \"target\": 5\n"
            "  },\n"
                        "  \"repsToday\": 0,\n"));

  // The values are positional: day, good seconds, bad seconds, nudges, then the count since the
  // break. Reordering the members of PostureStats would silently swap them.
  PostureStats stats{"2026-03-14", 1.0, 12.5, 2, 1};
  ASSERT_TRUE(write_json_atomic(*fs, dir / "posture-stats.json", posture_stats_to_json(stats)).ok());
  EXPECT_EQ(read_text(dir / "posture-stats.json"),
            "{\n"
            "  \"day\": \"2026-03-14\",\n"
            "  \"goodSeconds\": 1.0,\n"
            "  \"badSeconds\": 12.5,\n"
            "  \"nudges\": 2,\n"
            "  \"sinceBreak\": 1\n"
            "}");
}

TEST_F(StorageTest, WriteRecreatesAMissingFolderAndReusesAStaleTemporaryFile) {
  // Two folder levels are missing, so creating just the immediate parent would not be enough.
  const Path target = dir / "gone" / "deeper" / "gate-state.json";
  // The leftover is much longer than the two bytes written next. If the writer did not truncate
  // it, its tail would follow the "[]" in the finished file.
  write_text(dir / "stale.json.tmp", "half a file from an earlier failure, longer than the new one");
  ASSERT_TRUE(write_json_atomic(*fs, target, Json::object()).ok());
  EXPECT_EQ(read_text(target), "{}");
  ASSERT_TRUE(write_json_atomic(*fs, dir / "stale.json", Json::array()).ok());
  EXPECT_EQ(read_text(dir / "stale.json"), "[]");
  EXPECT_FALSE(std::filesystem::exists(dir / "stale.json.tmp"));
}

TEST_F(StorageTest, TargetWithoutParentIsRefused) {
  // A bare file name has an empty parent path. The last check uses a relative path because a stray
  // temporary file would land in the working directory, not in the test's folder.
  const Status status = write_json_atomic(*fs, Path("gate-state.json"), Json::object());
  EXPECT_EQ(status.error(), "Config file needs a parent directory");
  EXPECT_FALSE(std::filesystem::exists("gate-state.json.tmp"));
}

TEST_F(StorageTest, FailedRenameLeavesTheOldTargetAndTheTemporaryFile) {
  // A folder standing where the file must go: even root cannot rename over it.
  std::filesystem::create_directory(dir / "gate-state.json");
  // The file inside keeps the folder from being empty, so no rename can replace it, and it later
  // proves that the folder's content was left alone.
  write_text(dir / "gate-state.json" / "keep", "x");
  const Status status = write_json_atomic(*fs, dir / "gate-state.json", Json::object());
  ASSERT_FALSE(status.ok());
  // The system's wording differs between platforms, so just the shape is matched: some text
  // followed by the error number in brackets.
  EXPECT_THAT(status.error(), ::testing::MatchesRegex(".+ \\(os error [0-9]+\\)"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "gate-state.json"));
  EXPECT_EQ(read_text(dir / "gate-state.json" / "keep"), "x");
  EXPECT_EQ(read_text(dir / "gate-state.json.tmp"), "{}");
}

// The real file system, except that every write stops halfway with the
// full disk's error, as it does on a full disk once the first blocks are in.
class FullDisk final : public FileSystem {
 public:
  // Keeps a reference without owning it, so the wrapped file system must outlive this object.
  explicit FullDisk(FileSystem& real) : real_(real) {}
  Status create_directories(const Path& p) override { return real_.create_directories(p); }
  Status create_directory(const Path& p) override { return real_.create_directory(p); }
  Result<bool> exists(const Path& p) override { return real_.exists(p); }
  FileRead read_file(const Path& p) override { return real_.read_file(p); }
  // Half is rounded down, so 5 bytes would leave 2 on disk. The real write's own result is dropped
  // because the caller must see the full-disk error either way.
  Status write_file_flushed(const Path& p, std::string_view bytes) override {
    (void)real_.write_file_flushed(p, bytes.substr(0, bytes.size() / 2));
    return fail("No space left on device (os error 28)");
  }
  // Still forwarded, so a writer that ignored the failed write and went on to the move would
  // replace the target with half a file, and the test below would notice.
  Status replace_file(const Path& a, const Path& b) override { return real_.replace_file(a, b); }
  Status rename(const Path& a, const Path& b) override { return real_.rename(a, b); }
  Result<PathKind> kind_of(const Path& p) override { return real_.kind_of(p); }
  Result<std::vector<DirectoryEntry>> list_directory(const Path& p) override { return real_.list_directory(p); }
  Status copy_file(const Path& a, const Path& b) override { return real_.copy_file(a, b); }
  void remove_all(const Path& p) override { real_.remove_all(p); }

 private:
  FileSystem& real_;
};

TEST_F(StorageTest, FailedWriteKeepsTheTargetAndLeavesItsPartialTemporaryFileForTheNextWrite) {
  const Path target = dir / "gate-state.json";
  write_text(target, "{\n  \"locked\": true\n}");
  FullDisk full(*fs);
  Json record = Json::object();
  record["locked"] = false;
  record["cycle"] = "2026-03-14";

  const Status status = write_json_atomic(full, target, record);

  EXPECT_EQ(status.error(), "No space left on device (os error 28)");
  EXPECT_EQ(read_text(target), "{\n  \"locked\": true\n}");
  const std::string whole = write_json(record, 2);
  // This is the same cut that FullDisk makes, so it also shows that the writer passes the whole
  // text in a single call, indented by two spaces.
  EXPECT_EQ(read_text(dir / "gate-state.json.tmp"), whole.substr(0, whole.size() / 2));
  // The next write that gets through truncates and reuses it.
  ASSERT_TRUE(write_json_atomic(*fs, target, record).ok());
  EXPECT_EQ(read_text(target), whole);
  EXPECT_FALSE(std::filesystem::exists(dir / "gate-state.json.tmp"));
}

TEST_F(StorageTest, WriteSettingsFileValidatesBeforeTouchingTheDisk) {
  Settings settings = normalize_settings(default_settings());
  // The hour lacks its leading zero. Everything else is normalised, so the lock time is the one
  // rule that can fail.
  settings.lockTime = "7:30";
  EXPECT_EQ(write_settings_file(*fs, dir / "settings.json", settings).error(),
            "Lock time must be HH:MM (24-hour local time).");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST_F(StorageTest, LoadSettingsFirstRunGivesNormalisedDefaults) {
  // No file has been written, and that counts as a first run and not as an error.
  auto settings = load_settings(*fs, dir / "settings.json");
  ASSERT_TRUE(settings.ok());
  EXPECT_EQ(settings.value(), normalize_settings(default_settings()));
}

TEST_F(StorageTest, LoadSettingsParseFailuresNameLineColumnAndPath) {
  const Path path = dir / "settings.json";
  const std::string suffix = ". Fix " + display_path(path) + " or rename it to recover defaults.";
  const struct {
    const char* name;
    std::string text;
    const char* position;
  } cases[] = {
      {"empty file", "", "at line 1, column 1"},
      {"trailing comma", "{\n  \"targetReps\": 10,\n}", "at line 3, column 1"},
      {"second object", "{}\n{}", "at line 2, column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "at line 1, column 1"},
      {"unknown key", "{\n  \"x\": 1\n}", "at line 2, column 5"},
  };
  for (const auto& c : cases) {
    write_text(path, c.text);
    auto settings = load_settings(*fs, path);
    ASSERT_FALSE(settings.ok()) << c.name;
    EXPECT_THAT(settings.error(), ::testing::StartsWith("Settings JSON could not be read: ")) << c.name;
    EXPECT_THAT(settings.error(), ::testing::EndsWith(suffix)) << c.name;
    EXPECT_THAT(settings.error(), HasSubstr(c.position)) << c.name << ": " << settings.error();
    // A refused file must keep its bytes, since the message asks the user to fix or rename it.
    EXPECT_EQ(read_text(path), c.text) << c.name;
  }
}

TEST_F(StorageTest, LoadSettingsAcceptsSurroundingWhiteSpace) {
  // A single key is enough for a valid file.
  write_text(dir / "settings.json", " \r\n\t{\"targetReps\": 12}\n\n  ");
  auto settings = load_settings(*fs, dir / "settings.json");
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(settings->targetReps, 12u);
}

TEST_F(StorageTest, LoadSettingsValidationFailureIsTheRuleMessageAlone) {
  write_text(dir / "settings.json", R"({"lockTime": "7:30"})");
  // Full equality rules out the "could not be read" prefix and the path that parse errors carry.
  EXPECT_EQ(load_settings(*fs, dir / "settings.json").error(), "Lock time must be HH:MM (24-hour local time).");
}

TEST_F(StorageTest, LoadSettingsReadFailureCarriesTheSystemText) {
  // A folder of that name exists but cannot be read as a file, so the load must report an error
  // and not fall back to defaults as it does for a missing file.
  std::filesystem::create_directory(dir / "settings.json");
  auto settings = load_settings(*fs, dir / "settings.json");
  ASSERT_FALSE(settings.ok());
  EXPECT_THAT(settings.error(), ::testing::MatchesRegex("Could not load settings: .+ \\(os error [0-9]+\\)"));
}

}  // namespace
}  // namespace kinetta
