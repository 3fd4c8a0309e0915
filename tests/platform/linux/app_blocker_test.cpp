// The application blocker with real processes. Passes that end processes
// run inside a private PID namespace where only the test's own processes
// exist, so a program of the same name elsewhere on the machine is safe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "blocker_sandbox.h"
#include "core/app_blocker.h"
#include "platform/system_blockers.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using testing::ChildGuard;
using testing::ChildOutcome;
using testing::TempDir;
using testing::ended_by_sigkill;
using testing::make_program;
using testing::spawn;
using testing::still_running;

std::string own_program_name() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).filename().string();
}

// The state letter of /proc/PID/stat ('Z' for ended but not collected), or
// '-' when the process is gone.
char process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return '-';
  return text[close + 2];
}

// For processes that are not our children: waits until one has ended.
bool has_ended(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const char state = process_state(pid);
    if (state == 'Z' || state == '-') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool alive(pid_t pid) {
  const char state = process_state(pid);
  return state != 'Z' && state != '-';
}

// Runs a blocker pass in a process of its own. The blocker spares the
// program's own descendants (its web view's processes), so the programs a
// test starts to be ended must not descend from the process that runs the
// pass: they are started by the test and the pass runs beside them.
std::string pass_beside(const std::function<std::string()>& pass) {
  const ChildOutcome outcome = testing::run_in_child(pass);
  return outcome.exited_normally ? outcome.output : "the pass crashed: " + outcome.output;
}

// The real ender, with a record of whom it was asked to end.
class RecordingEnder final : public ProcessEnder {
 public:
  explicit RecordingEnder(std::vector<ProcessId>& attempts)
      : real_(platform::make_process_ender()), attempts_(attempts) {}
  Status end_process(ProcessId id) override {
    attempts_.push_back(id);
    return real_->end_process(id);
  }

 private:
  std::unique_ptr<ProcessEnder> real_;
  std::vector<ProcessId>& attempts_;
};

class RefusingEnder final : public ProcessEnder {
 public:
  Status end_process(ProcessId) override { return fail("Operation not permitted (os error 1)"); }
};

class RealProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::namespaces_unavailable()) GTEST_SKIP() << *reason;
    // The namespace keeps the passes from reaching outside, not the other
    // way round: a program running on the machine (the app itself, a
    // benchmark or end-to-end test beside this suite) ends whatever its list
    // names, in here too. So the programs ended here are named after nothing
    // a list would hold, not after a real application.
    for (const char* name : {"timesink", "my-timesink", "kinetta", "tallylock.exe"}) {
      ASSERT_TRUE(make_program(dir_ / name)) << name;
    }
  }

  Path program(const std::string& name) const { return dir_ / name; }

  TempDir dir_;
};

TEST_F(RealProcesses, ThreeCopiesStoppedThenWatching) {
  const ChildOutcome outcome = testing::run_in_process_namespace([] {}, [&]() -> std::string {
    ChildGuard guard;
    std::vector<pid_t> copies;
    for (int i = 0; i < 3; ++i) copies.push_back(guard.add(spawn(program("timesink"), {"timesink", "300"})));
    const pid_t lookalike = guard.add(spawn(program("my-timesink"), {"my-timesink", "300"}));

    std::ostringstream out;
    out << pass_beside([&]() -> std::string {
      // The factory the application uses; the hosts path plays no part here.
      Blockers blockers = platform::make_system_blockers(dir_ / "hosts")(dir_.path());
      std::ostringstream passes;
      passes << blockers.apps->enforce({"Timesink"}) << "\n";
      // The ended copies are not collected yet (the test, their parent, has
      // not waited for them): the next pass must not count them again.
      for (const pid_t copy : copies) {
        if (!has_ended(copy)) return "a copy outlived the pass\n";
      }
      passes << blockers.apps->enforce({"Timesink"}) << "\n";
      return passes.str();
    });
    for (const pid_t copy : copies) out << (ended_by_sigkill(copy) ? "ended " : "alive ");
    out << "\nmy-timesink " << (still_running(lookalike) ? "running" : "gone") << "\n";
    return out.str();
  });
  EXPECT_EQ(outcome.output,
            "Stopped 3 blocked process(es)\n"
            "Watching selected apps every 2 seconds\n"
            "ended ended ended \n"
            "my-timesink running\n");
}

// A command installed as a link to a versioned file: the entry may name
// either the command or the file.
TEST_F(RealProcesses, AProgramStartedThroughALinkIsStoppedByEitherName) {
  const Path versioned = dir_ / "versions" / "2.0.14";
  std::filesystem::create_directories(versioned.parent_path());
  ASSERT_TRUE(make_program(versioned));
  std::filesystem::create_symlink(versioned, dir_ / "coder");
  const ChildOutcome outcome = testing::run_in_process_namespace([] {}, [&]() -> std::string {
    std::ostringstream out;
    for (const char* entry : {"Coder", "2.0.14"}) {
      ChildGuard guard;
      const pid_t linked = guard.add(spawn(dir_ / "coder", {"coder", "300"}));
      const std::string status = pass_beside([&] {
        Blockers blockers = platform::make_system_blockers(dir_ / "hosts")(dir_.path());
        return blockers.apps->enforce({entry});
      });
      out << entry << ": " << status << ", " << (ended_by_sigkill(linked) ? "ended" : "alive") << "\n";
    }
    return out.str();
  });
  EXPECT_EQ(outcome.output,
            "Coder: Stopped 1 blocked process(es), ended\n"
            "2.0.14: Stopped 1 blocked process(es), ended\n");
}

TEST_F(RealProcesses, OwnProcessAndAncestorsSurviveTheirListedNames) {
  pid_t sibling = 0;
  pid_t own_named = 0;
  pid_t former_named = 0;
  const ChildOutcome outcome = testing::run_in_process_namespace(
      [&] {
        // Started by the ancestor: another copy of this very program that
        // is no ancestor, and programs named like the application.
        sibling = ::fork();
        if (sibling == 0) {
          while (true) ::pause();
        }
        own_named = spawn(program("kinetta"), {"kinetta", "300"});
        former_named = spawn(program("tallylock.exe"), {"tallylock.exe", "300"});
      },
      [&]() -> std::string {
        std::map<ProcessId, std::string> roles = {{static_cast<ProcessId>(::getpid()), "own"},
                                                  {static_cast<ProcessId>(::getppid()), "ancestor"},
                                                  {1, "first"},
                                                  {static_cast<ProcessId>(sibling), "sibling"},
                                                  {static_cast<ProcessId>(own_named), "kinetta"},
                                                  {static_cast<ProcessId>(former_named), "tallylock"}};
        std::vector<ProcessId> attempts;
        ProcessBlocker blocker(platform::make_process_table(static_cast<ProcessId>(::getpid())),
                               std::make_unique<RecordingEnder>(attempts));

        std::ostringstream out;
        out << blocker.enforce({own_program_name(), "kinetta", "Tallylock"}) << "\n";
        out << "attempted:";
        for (const ProcessId id : attempts) out << " " << (roles.count(id) ? roles[id] : std::to_string(id));
        out << "\n";
        out << "sibling " << (has_ended(sibling) ? "ended" : "alive") << "\n";
        for (const char* role : {"ancestor", "kinetta", "tallylock"}) {
          for (const auto& [id, name] : roles) {
            if (name == role) out << role << " " << (alive(static_cast<pid_t>(id)) ? "alive" : "ended") << "\n";
          }
        }
        return out.str();
      });
  EXPECT_EQ(outcome.output,
            "Stopped 1 blocked process(es)\n"
            "attempted: sibling\n"
            "sibling ended\n"
            "ancestor alive\n"
            "kinetta alive\n"
            "tallylock alive\n");
}

TEST_F(RealProcesses, EnderThatFailsGivesTheCouldNotStopText) {
  const ChildOutcome outcome = testing::run_in_process_namespace([] {}, [&]() -> std::string {
    ChildGuard guard;
    const pid_t first = guard.add(spawn(program("timesink"), {"timesink", "300"}));
    const pid_t second = guard.add(spawn(program("timesink"), {"timesink", "300"}));
    std::ostringstream out;
    out << pass_beside([] {
      ProcessBlocker blocker(platform::make_process_table(static_cast<ProcessId>(::getpid())),
                             std::make_unique<RefusingEnder>());
      std::ostringstream passes;
      passes << blocker.enforce({"timesink"}) << "\n";
      passes << blocker.enforce({"timesink"}) << "\n";
      return passes.str();
    });
    out << (still_running(first) && still_running(second) ? "both running" : "one ended") << "\n";
    return out.str();
  });
  EXPECT_EQ(outcome.output,
            "Could not stop 2 process(es); check permissions\n"
            "Could not stop 2 process(es); check permissions\n"
            "both running\n");
}

TEST_F(RealProcesses, SignalRefusedBySystemCountsAsFailed) {
  const ChildOutcome outcome = testing::run_in_process_namespace([] {}, [&]() -> std::string {
    ChildGuard guard;
    std::vector<pid_t> copies;
    for (int i = 0; i < 3; ++i) copies.push_back(guard.add(spawn(program("timesink"), {"timesink", "300"})));
    // An unprivileged pass over root's processes: it still finds them by
    // their command lines, and the system refuses the signal.
    const ChildOutcome pass = testing::run_in_child([]() -> std::string {
      if (std::string failed = testing::become_nobody(); !failed.empty()) return failed;
      Blockers blockers = platform::make_system_blockers("/nonexistent/hosts")("/nonexistent");
      return blockers.apps->enforce({"timesink"});
    });
    std::ostringstream out;
    out << pass.output << "\n";
    for (const pid_t copy : copies) out << (still_running(copy) ? "running " : "ended ");
    return out.str();
  });
  EXPECT_EQ(outcome.output, "Could not stop 3 process(es); check permissions\nrunning running running ");
}

TEST(LinuxProcessTable, NamesPathsAndParents) {
  TempDir dir;
  const Path long_name = dir / "averyveryverylongprogramname";  // longer than the kernel's 15-byte name
  const Path not_utf8 = dir / "disc\xFFord";
  const Path removed = dir / "removed-game";
  const Path zombie = dir / "zombie-game";
  const Path versioned = dir / "versions" / "2.0.14";
  std::filesystem::create_directories(versioned.parent_path());
  for (const Path& path : {long_name, not_utf8, removed, zombie, versioned}) ASSERT_TRUE(make_program(path));
  // A command installed as a link to a versioned file.
  const Path command = dir / "bin" / "coder";
  std::filesystem::create_directories(command.parent_path());
  std::filesystem::create_symlink(versioned, command);

  ChildGuard guard;
  const pid_t long_pid = guard.add(spawn(long_name, {long_name.string(), "300"}));
  const pid_t renamed_pid = guard.add(spawn(long_name, {"/somewhere/else/argv-name", "300"}));
  const pid_t not_utf8_pid = guard.add(spawn(not_utf8, {"x", "300"}));
  const pid_t removed_pid = guard.add(spawn(removed, {"removed-game", "300"}));
  const pid_t zombie_pid = guard.add(spawn(zombie, {"zombie-game", "300"}));
  const pid_t linked_pid = guard.add(spawn(command, {"coder", "300"}));
  ASSERT_GT(linked_pid, 0);
  ASSERT_GT(long_pid, 0);
  ASSERT_GT(renamed_pid, 0);
  ASSERT_GT(not_utf8_pid, 0);
  ASSERT_GT(removed_pid, 0);
  ASSERT_GT(zombie_pid, 0);
  std::filesystem::remove(removed);
  ::kill(zombie_pid, SIGKILL);
  ASSERT_TRUE(ended_by_sigkill(zombie_pid));  // ended, not collected: a zombie

  const auto self = static_cast<ProcessId>(::getpid());
  auto table = platform::make_process_table(self);
  EXPECT_EQ(table->own_process_id(), self);
  ProcessList list;
  table->refresh(list);

  struct Expected {
    pid_t pid;
    std::string name;
    std::string path;
  };
  const Expected expected[] = {
      {long_pid, "averyveryverylongprogramname", long_name.string()},
      {renamed_pid, "averyveryverylongprogramname", long_name.string()},  // the file, not argv[0]
      {not_utf8_pid, "disc\xEF\xBF\xBDord", (dir / "disc\xEF\xBF\xBDord").string()},
      {removed_pid, "removed-game", removed.string()},
      {linked_pid, "coder", versioned.string()},  // started as the link, running the file
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    const auto found = list.find(static_cast<ProcessId>(e.pid));
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->second.name, e.name);
    EXPECT_EQ(found->second.executable_path, e.path);
    EXPECT_EQ(found->second.parent, self);
  }
  EXPECT_EQ(list.count(static_cast<ProcessId>(zombie_pid)), 0u) << "a zombie is not running";
  ASSERT_EQ(list.count(self), 1u);
  EXPECT_EQ(list.at(self).name, own_program_name());

  // Refreshed in place: an ended process leaves, the others stay.
  ::kill(long_pid, SIGKILL);
  ::waitpid(long_pid, nullptr, 0);
  table->refresh(list);
  EXPECT_EQ(list.count(static_cast<ProcessId>(long_pid)), 0u);
  EXPECT_EQ(list.count(static_cast<ProcessId>(renamed_pid)), 1u);
}

TEST(LinuxProcessTable, WithoutTheExecutableLinkNamesComeFromCommandLineThenKernelName) {
  TempDir dir;
  const Path long_name = dir / "averyveryverylongprogramname";
  ASSERT_TRUE(make_program(long_name));
  ChildGuard guard;
  const pid_t by_command_line = guard.add(spawn(long_name, {"/opt/tools/argv-name", "300"}));
  const pid_t by_kernel_name = guard.add(spawn(long_name, {"", "300"}));  // empty first word
  ASSERT_GT(by_command_line, 0);
  ASSERT_GT(by_kernel_name, 0);

  // An unprivileged reader may not follow the link of root's processes.
  const ChildOutcome outcome = testing::run_in_child([&]() -> std::string {
    if (::geteuid() != 0) return "not root";
    if (std::string failed = testing::become_nobody(); !failed.empty()) return failed;
    auto table = platform::make_process_table(static_cast<ProcessId>(::getpid()));
    ProcessList list;
    table->refresh(list);
    std::string out;
    for (const pid_t pid : {by_command_line, by_kernel_name}) {
      const auto found = list.find(static_cast<ProcessId>(pid));
      if (found == list.end()) return "missing " + std::to_string(pid);
      out += found->second.name + (found->second.executable_path ? " with path\n" : " without path\n");
    }
    return out;
  });
  if (outcome.output == "not root") GTEST_SKIP() << "needs root to start processes another user cannot inspect";
  EXPECT_EQ(outcome.output, "argv-name without path\naveryveryverylo without path\n");
}

// A known process is not read again while it stays the same program; each
// way it can stop being that is seen by the next refresh of the same table.
TEST(LinuxProcessTable, ARefreshSeesExecReparentingAndEndsOfKnownProcesses) {
  TempDir dir;
  const Path later = dir / "later-game";
  const Path orphan = dir / "orphan-game";
  const Path zombie = dir / "zombie-game";
  for (const Path& path : {later, orphan, zombie}) ASSERT_TRUE(make_program(path));

  // In a child: it becomes the subreaper that takes in orphans, and every
  // process it starts ends with it.
  const ChildOutcome outcome = testing::run_in_child([&]() -> std::string {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return testing::errno_text("prctl");
    const pid_t self = ::getpid();
    ChildGuard guard;
    std::string out;
    const auto show = [&](const ProcessList& list, pid_t pid) {
      const auto found = list.find(static_cast<ProcessId>(pid));
      if (found == list.end()) return std::string("gone");
      const ProcessInfo& info = found->second;
      const std::string parent = !info.parent ? "none" : *info.parent == static_cast<ProcessId>(self) ? "self"
                                                                                                       : "other";
      return info.name + " parent " + parent;
    };

    // Runs the test program until told to run later-game instead.
    int go[2];
    if (::pipe(go) != 0) return testing::errno_text("pipe");
    const pid_t execs = guard.add(::fork());
    if (execs == 0) {
      char byte = 0;
      (void)!::read(go[0], &byte, 1);
      ::execl(later.c_str(), "later-game", "300", nullptr);
      ::_exit(127);
    }
    // A middle process that starts orphan-game and then waits to be ended.
    int told[2];
    if (::pipe(told) != 0) return testing::errno_text("pipe");
    const pid_t middle = guard.add(::fork());
    if (middle == 0) {
      const pid_t grandchild = testing::spawn(orphan, {"orphan-game", "300"});
      (void)!::write(told[1], &grandchild, sizeof grandchild);
      ::pause();
      ::_exit(0);
    }
    pid_t grandchild = -1;
    if (::read(told[0], &grandchild, sizeof grandchild) != sizeof grandchild || grandchild <= 0) return "no grandchild";
    guard.add(grandchild);
    const pid_t dies = guard.add(testing::spawn(zombie, {"zombie-game", "300"}));

    auto table = platform::make_process_table(static_cast<ProcessId>(self));
    ProcessList list;
    table->refresh(list);
    out += "before: " + show(list, execs) + ", " + show(list, grandchild) + ", " + show(list, dies) + "\n";

    (void)!::write(go[1], "x", 1);
    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    ::kill(dies, SIGKILL);
    if (!testing::ended_by_sigkill(dies)) return "zombie-game did not end";
    // Wait until the exec and the new parent have happened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::read_symlink("/proc/" + std::to_string(execs) + "/exe") != later ||
           !std::filesystem::exists("/proc/" + std::to_string(grandchild)) ||
           testing::parent_of(grandchild) != self) {
      if (std::chrono::steady_clock::now() > deadline) return "exec or reparenting never happened";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    table->refresh(list);
    out += "after: " + show(list, execs) + ", " + show(list, grandchild) + ", " + show(list, dies) + "\n";
    return out;
  });
  EXPECT_EQ(outcome.output, "before: " + own_program_name() +
                                " parent self, orphan-game parent other, zombie-game parent self\n"
                                "after: later-game parent self, orphan-game parent self, gone\n");
}

// Kernel threads have no executable and no command line: they are listed
// under their kernel name, without a path, as the kernel reports them.
TEST(LinuxProcessTable, KernelThreadsKeepTheirKernelNames) {
  std::ifstream stat_file("/proc/2/stat");
  std::string stat;
  std::getline(stat_file, stat);
  if (stat.find("(kthreadd)") == std::string::npos) GTEST_SKIP() << "no kernel threads in this PID namespace";
  std::map<ProcessId, std::string> threads;  // the kernel threads started by kthreadd
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "PID (NAME) STATE PPID ...": started by kthreadd when PPID is 2.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || line.size() < close + 6 || line.compare(close + 3, 3, " 2 ") != 0) continue;
    const std::size_t open = line.find('(');
    // Workqueue threads rename themselves as they take up other work.
    if (line.compare(open + 1, 7, "kworker") == 0) continue;
    threads[static_cast<ProcessId>(std::stoul(line))] = line.substr(open + 1, close - open - 1);
  }
  ASSERT_FALSE(threads.empty());

  auto table = platform::make_process_table(static_cast<ProcessId>(::getpid()));
  ProcessList list;
  table->refresh(list);
  ASSERT_EQ(list.count(2), 1u);
  EXPECT_EQ(list.at(2).name, "kthreadd");
  EXPECT_EQ(list.at(2).executable_path, std::nullopt);
  EXPECT_EQ(list.at(2).parent, std::nullopt);
  int checked = 0;
  for (const auto& [id, name] : threads) {
    // Ended meanwhile, its id perhaps another process's by now.
    const auto found = list.find(id);
    if (found == list.end() || found->second.parent != std::optional<ProcessId>(2)) continue;
    EXPECT_EQ(found->second.name, name);
    EXPECT_EQ(found->second.executable_path, std::nullopt);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(LinuxProcessEnder, EndsWithSigkillAndReportsRefusal) {
  TempDir dir;
  ASSERT_TRUE(make_program(dir / "victim"));
  ChildGuard guard;
  const pid_t victim = guard.add(spawn(dir / "victim", {"victim", "300"}));
  ASSERT_GT(victim, 0);
  auto ender = platform::make_process_ender();
  EXPECT_TRUE(ender->end_process(static_cast<ProcessId>(victim)).ok());
  EXPECT_TRUE(ended_by_sigkill(victim));

  // Id 0 would mean "my process group" to kill(2); it must never be sent.
  const Status zero = ender->end_process(0);
  EXPECT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "No such process (os error 3)");
}

}  // namespace
}  // namespace kinetta
