/*
 * Checks how program names are normalized and matched, and which processes a blocking pass ends or
 * spares. The Enforce tests run the real ProcessBlocker on two fakes that share one process list:
 * the table copies it out at each refresh, and the ender removes a process from it. A process
 * ended in one pass is therefore gone in the next, while a refused one is found again. Tests
 * change the list between passes and judge the result by the status text and the recorded
 * attempts.
 */
#include "core/app_blocker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace kinetta {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Lowers ASCII letters and takes off one .exe or .app suffix, no more: "game.exe.exe" keeps its
// inner ".exe", and "exe" without a dot is left as it is.
TEST(NormalizeAppName, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Game.EXE", "game"},
      {"game.exe", "game"},
      {"game", "game"},
      {"GAME.exe", "game"},
      {"game.exe.exe", "game.exe"},
      {"Game.App", "game"},
      {"game.app.exe", "game.app"},
      {"exe", "exe"},
      {".exe", ""},  // longer than 3 bytes, so the suffix goes
      {"game.ex", "game.ex"},
      {" Game.exe ", " game.exe "},  // nothing is trimmed
      {"\xC3\x84GYPTEN.EXE", "\xC3\x84gypten"},  // only ASCII letters change
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(normalize_app_name(name), expected) << name;
  }
}

// The name and path describe a running process; entry is what the user put on the list.
struct MatchCase {
  const char* name;
  std::optional<std::string> path;
  const char* entry;
  bool matches;
};

// An entry has to equal a whole normalized name, never a part of one or a pattern. It is compared
// with the process name, the file name at the end of the path, and a folder in the path that ends
// in .app.
TEST(AppMatches, Cases) {
  const std::optional<std::string> none;
  const MatchCase cases[] = {
      {"game.exe", none, "Game.EXE", true},
      {"game.exe", none, "game", true},
      {"game.exe", none, "GAME.exe", true},
      {"game", none, "game.exe", true},
      {"gamebar.exe", none, "game", false},
      {"my-game.exe", none, "game", false},
      {"game", none, "gam", false},
      {"game", none, "*", false},
      {"launcher", std::string("/Applications/Game.app/Contents/MacOS/launcher"), "game", true},
      {"launcher", std::string("/Applications/GAME.APP/Contents/MacOS/launcher"), "Game.app", true},
      {"launcher", std::string("/Applications/Game.app/Contents/MacOS/launcher"), "launcher", true},
      {"launcher", std::string("/Applications/Games.app/Contents/MacOS/launcher"), "game", false},
      {"launcher", std::string("/opt/game/bin/launcher"), "game", false},  // a plain folder is no bundle
      {"launcher", std::string("/opt/game.app.d/launcher"), "game", false},
      {"renamed", std::string("/usr/games/game"), "game", true},  // the path's file name
      {"renamed", std::string("/usr/games/game.exe"), "Game", true},
      {"renamed", std::string("/usr/games/game/"), "game", false},  // no file name
      {"renamed", std::string("/usr/games/gamebar"), "game", false},
      {"renamed", std::string(""), "game", false},
      {"renamed", std::string("/usr/games/game"), "/usr/games/game", false},  // paths are no entries
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.path.value_or("(no path)") + " vs " + c.entry);
    EXPECT_EQ(app_matches(c.name, c.path, c.entry), c.matches);
  }
}

// A process list the test sets up, handed to the blocker like the system's.
class FakeProcessTable final : public ProcessTable {
 public:
  explicit FakeProcessTable(ProcessId own) : own_(own) {}

  // Tests edit this directly; the blocker sees a change at its next refresh.
  ProcessList running;
  int refreshes = 0;
  // Kept to compare addresses between passes, not to read the list through it.
  const ProcessList* last_list = nullptr;
  std::size_t entries_found_at_refresh = 0;  // what the list held from the pass before

  void refresh(ProcessList& list) override {
    ++refreshes;
    last_list = &list;
    // Has to be read before the assignment below replaces what the previous pass left.
    entries_found_at_refresh = list.size();
    list = running;
  }
  ProcessId own_process_id() const override { return own_; }

 private:
  ProcessId own_;
};

class FakeEnder final : public ProcessEnder {
 public:
  explicit FakeEnder(FakeProcessTable& table) : table_(table) {}

  // Every call in order, refused ones included, because the id is recorded before the refusal is
  // decided.
  std::vector<ProcessId> attempts;
  std::set<ProcessId> refuse;

  Status end_process(ProcessId id) override {
    attempts.push_back(id);
    if (refuse.count(id) != 0) return fail("Operation not permitted (os error 1)");
    // Erases from the table's own list. The blocker works on the copy made by refresh, so its pass
    // is not disturbed.
    table_.running.erase(id);
    return Status::success();
  }

 private:
  FakeProcessTable& table_;
};

class Enforce : public ::testing::Test {
 protected:
  static constexpr ProcessId kOwn = 500;

  // The blocker takes ownership of both fakes, so plain pointers are taken before the move. They
  // stay good as long as blocker_ lives.
  Enforce() {
    auto table = std::make_unique<FakeProcessTable>(kOwn);
    auto ender = std::make_unique<FakeEnder>(*table);
    table_ = table.get();
    ender_ = ender.get();
    blocker_ = std::make_unique<ProcessBlocker>(std::move(table), std::move(ender));
    // init (1) > session (10) > shell (20) > this application (500).
    add(1, std::nullopt, "systemd", "/usr/lib/systemd/systemd");
    add(10, 1, "session", std::nullopt);
    add(20, 10, "bash", "/usr/bin/bash");
    add(kOwn, 20, "kinetta", "/opt/kinetta/kinetta");
  }

  // Adding an id that is already there replaces that process.
  void add(ProcessId id, std::optional<ProcessId> parent, std::string name, std::optional<std::string> path) {
    table_->running[id] = ProcessInfo{parent, std::move(name), std::move(path)};
  }

  FakeProcessTable* table_ = nullptr;
  FakeEnder* ender_ = nullptr;
  std::unique_ptr<ProcessBlocker> blocker_;
};

// A matching game.exe is running, so the empty entry list alone explains why no refresh and no
// attempt happens.
TEST_F(Enforce, EmptyListAsksNothingOfTheSystem) {
  add(30, 1, "game.exe", std::nullopt);
  EXPECT_EQ(blocker_->enforce({}), "No apps selected");
  EXPECT_EQ(table_->refreshes, 0);
  EXPECT_THAT(ender_->attempts, IsEmpty());
}

// Both names contain "game" without being equal to it. The refresh count shows that the system was
// asked and simply had no match.
TEST_F(Enforce, NothingMatchingIsWatching) {
  add(30, 1, "gamebar.exe", std::nullopt);
  add(31, 1, "my-game.exe", std::nullopt);
  EXPECT_EQ(blocker_->enforce({"game"}), "Watching selected apps every 2 seconds");
  EXPECT_EQ(table_->refreshes, 1);
  EXPECT_THAT(ender_->attempts, IsEmpty());
}

// 31 is a child of 30 and still gets its own attempt. The second pass finds none of the three, so
// the attempts stay at 3.
TEST_F(Enforce, ThreeCopiesStoppedThenWatching) {
  add(30, 1, "game.exe", std::nullopt);
  add(31, 30, "game.exe", std::nullopt);
  add(32, 1, "Game.EXE", std::string("C:/Games/Game.EXE"));
  add(33, 1, "gamebar.exe", std::nullopt);
  EXPECT_EQ(blocker_->enforce({"Game.EXE"}), "Stopped 3 blocked process(es)");
  EXPECT_THAT(ender_->attempts, UnorderedElementsAre(30, 31, 32));
  EXPECT_EQ(blocker_->enforce({"Game.EXE"}), "Watching selected apps every 2 seconds");
  EXPECT_EQ(ender_->attempts.size(), 3u);
}

// All three entries normalize to "game", and the process fits by its name as well as by its bundle
// folder.
TEST_F(Enforce, OneAttemptPerProcessWhateverTheNumberOfMatchingEntries) {
  add(30, 1, "game.exe", std::string("/Applications/Game.app/Contents/MacOS/game.exe"));
  EXPECT_EQ(blocker_->enforce({"game", "Game.exe", "GAME.app"}), "Stopped 1 blocked process(es)");
  EXPECT_THAT(ender_->attempts, ElementsAre(30));
}

// The first pass ends 30 and 40 but reports only the refusal of 31. The next two passes try 31
// alone, which gives 30, 31, 40, 31, 31; once it is no longer refused, it counts as stopped.
TEST_F(Enforce, FailuresWinOverStoppedAndAreRetriedEveryPass) {
  add(30, 1, "game.exe", std::nullopt);
  add(31, 1, "game.exe", std::nullopt);
  add(40, 1, "chat", std::nullopt);
  ender_->refuse = {31};
  EXPECT_EQ(blocker_->enforce({"game", "chat"}), "Could not stop 1 process(es); check permissions");
  EXPECT_THAT(ender_->attempts, UnorderedElementsAre(30, 31, 40));
  EXPECT_EQ(blocker_->enforce({"game", "chat"}), "Could not stop 1 process(es); check permissions");
  EXPECT_EQ(blocker_->enforce({"game", "chat"}), "Could not stop 1 process(es); check permissions");
  EXPECT_THAT(ender_->attempts, ElementsAre(30, 31, 40, 31, 31));
  ender_->refuse.clear();
  EXPECT_EQ(blocker_->enforce({"game", "chat"}), "Stopped 1 blocked process(es)");
}

// Twelve processes run, 1000 to 1011, and eleven are refused. 1011 ends in the first pass without
// being mentioned, so eleven are left for the last pass to stop.
TEST_F(Enforce, CountsAreWrittenInFull) {
  for (ProcessId id = 1000; id < 1012; ++id) add(id, 1, "game", std::nullopt);
  ender_->refuse = {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010};
  EXPECT_EQ(blocker_->enforce({"game"}), "Could not stop 11 process(es); check permissions");
  EXPECT_EQ(blocker_->enforce({"game"}), "Could not stop 11 process(es); check permissions");
  ender_->refuse.clear();
  EXPECT_EQ(blocker_->enforce({"game"}), "Stopped 11 blocked process(es)");
}

// The entries match 1, 10, 20 and 21. The chain upwards from 500 is 20, 10, 1, so only 21 is
// outside it.
TEST_F(Enforce, OwnProcessAndAncestorsAreSpared) {
  // Another copy of the shell that is no ancestor is ended.
  add(21, 1, "bash", "/usr/bin/bash");
  EXPECT_EQ(blocker_->enforce({"systemd", "session", "bash"}), "Stopped 1 blocked process(es)");
  EXPECT_THAT(ender_->attempts, ElementsAre(21));
}

// None of the four is an ancestor, so the name alone protects them. Spared processes count neither
// as stopped nor as failed, and the status stays at watching.
TEST_F(Enforce, OwnProgramNamesAreNeverEnded) {
  add(30, 1, "kinetta", std::nullopt);         // a second copy, no ancestor
  add(31, 1, "Kinetta.exe", std::nullopt);
  add(32, 1, "tallylock.exe", std::nullopt);  // the former version
  add(33, 1, "TallyLock", std::nullopt);
  EXPECT_EQ(blocker_->enforce({"kinetta", "Kinetta.exe", "tallylock"}), "Watching selected apps every 2 seconds");
  EXPECT_THAT(ender_->attempts, IsEmpty());
}

// 30 would be spared if the rule looked at bundle folders in the path, as app_matches does.
TEST_F(Enforce, OwnNameRuleLooksAtTheNameOnly) {
  // A program in a folder named like the application is not the application.
  add(30, 1, "game", std::string("/opt/kinetta.app/game"));
  EXPECT_EQ(blocker_->enforce({"game"}), "Stopped 1 blocked process(es)");
}

TEST_F(Enforce, AncestorWalkStopsAtLoopsAndUnknownParents) {
  // The session's parent is the shell: a loop the system could report while
  // ids are reused. The walk must end and spare only the chain.
  table_->running[1].parent = 20;
  // The walk now goes 500, 20, 10, 1 and back to 20. The bash at 20 and the session at 10 stay
  // spared, while this one is ended.
  add(30, 1, "bash", std::nullopt);  // no relative of this application
  EXPECT_EQ(blocker_->enforce({"bash", "session"}), "Stopped 1 blocked process(es)");
  EXPECT_THAT(ender_->attempts, ElementsAre(30));

  // A parent that is not in the list ends the walk: the rest is fair game.
  table_->running[1].parent = std::nullopt;
  // The walk now spares 500 and 20 and stops at the unknown 9999, so 10 and 1 lose their
  // protection.
  table_->running[20].parent = 9999;
  // Cleared so that the check below sees the second pass alone.
  ender_->attempts.clear();
  EXPECT_EQ(blocker_->enforce({"session", "systemd"}), "Stopped 2 blocked process(es)");
  EXPECT_THAT(ender_->attempts, ElementsAre(1, 10));
}

// Descent is followed through parents over more than one step: 601 leads to 600 and then to 500.
TEST_F(Enforce, TheApplicationsOwnDescendantsAreSpared) {
  // The web view's processes: a child and a grandchild of this application,
  // named like entries a user may well block.
  add(600, kOwn, "msedgewebview2.exe", std::string("C:/Program Files (x86)/Microsoft/EdgeWebView/msedgewebview2.exe"));
  add(601, 600, "msedgewebview2.exe", std::nullopt);
  add(602, kOwn, "WebKitWebProcess", std::string("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"));
  // The same programs started by someone else are ended.
  add(700, 1, "msedgewebview2.exe", std::nullopt);
  add(701, 700, "msedgewebview2.exe", std::nullopt);
  // Its parent is the shell that started this application. Sharing an ancestor with the
  // application protects nothing.
  add(702, 20, "WebKitWebProcess", std::nullopt);
  // A loop that never reaches this application ends its walk.
  add(800, 801, "msedgewebview2.exe", std::nullopt);
  add(801, 800, "msedgewebview2.exe", std::nullopt);
  EXPECT_EQ(blocker_->enforce({"msedgewebview2", "webkitwebprocess"}), "Stopped 5 blocked process(es)");
  EXPECT_THAT(ender_->attempts, UnorderedElementsAre(700, 701, 702, 800, 801));
}

TEST_F(Enforce, ProcessListLivesBetweenPasses) {
  add(30, 1, "game", std::nullopt);
  // Refusing 30 keeps five processes running through both passes, so the size left by the first
  // can be compared with the running list after the second.
  ender_->refuse = {30};
  (void)blocker_->enforce({"game"});
  const ProcessList* first = table_->last_list;
  (void)blocker_->enforce({"game"});
  // The same address shows that the blocker hands over one list again and again, which lets a
  // table reuse the entries it finds there.
  EXPECT_EQ(table_->last_list, first);
  EXPECT_EQ(table_->entries_found_at_refresh, table_->running.size());
}

}  // namespace
}  // namespace kinetta
