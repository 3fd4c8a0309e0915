// The process list and taskkill.exe on real processes: children of the test
// that only wait, each under a name of its own, so that tests running side
// by side never end each other's children.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "core/app_blocker.h"
#include "platform/platform.h"
#include "platform/system_blockers.h"
#include "platform/windows/win32.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using ::testing::EndsWith;
using platform::win32::Handle;

constexpr DWORD kSleeperExitCode = 42;  // the sleeper ran out without being ended

Path own_program() {
  std::wstring buffer(32768, L'\0');
  buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return buffer;
}

// A started copy of the sleeper; ended by the test, or at the latest when the
// test is over.
struct Child {
  Handle process;
  ProcessId id = 0;

  Child() = default;
  Child(Child&&) = default;
  Child& operator=(Child&&) = default;
  ~Child() {
    if (process.valid()) ::TerminateProcess(process.get(), 1);
  }

  DWORD wait_for_exit() const {
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
  }
};

class WindowsProcessTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // A name no other test uses: the sleeper copied under a random name.
  std::string program_name = "kinetta-sleeper-" + std::to_string(std::random_device()()) + ".exe";
  Path program = dir / program_name;

  void SetUp() override {
    const Path sleeper = own_program().parent_path() / KINETTA_TEST_SLEEPER;
    ASSERT_TRUE(::CopyFileW(sleeper.c_str(), program.c_str(), TRUE)) << display_path(sleeper);
  }

  Child start_child(const wchar_t* argument = L"") {
    std::wstring command_line = L"\"" + program.native() + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    Child child;
    // No console at all: under wine a console child that is ended from
    // outside leaves its console host running, holding the test's output
    // streams open.
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                          nullptr, &startup, &started)) {
      ADD_FAILURE() << "could not start the sleeper: " << platform::os_error_text(::GetLastError());
      return child;
    }
    ::CloseHandle(started.hThread);
    child.process.reset(started.hProcess);
    child.id = started.dwProcessId;
    return child;
  }
};

TEST_F(WindowsProcessTest, TaskkillEndsAChildProcess) {
  Child child = start_child();
  ASSERT_TRUE(child.process.valid());

  const Status ended = platform::make_process_ender()->end_process(child.id);

  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_NE(child.wait_for_exit(), kSleeperExitCode);
}

TEST_F(WindowsProcessTest, TaskkillOfAProcessThatDoesNotExistFails) {
  // Process ids are multiples of four: this one is never handed out.
  const Status ended = platform::make_process_ender()->end_process(0xFFFFFFF5u);
  EXPECT_FALSE(ended.ok());
}

TEST_F(WindowsProcessTest, TheListHoldsThisProcessAndItsChildWithNameParentAndPath) {
  Child child = start_child();
  ASSERT_TRUE(child.process.valid());
  auto table = platform::make_process_table(::GetCurrentProcessId());
  ProcessList list;

  table->refresh(list);

  EXPECT_EQ(table->own_process_id(), ::GetCurrentProcessId());
  ASSERT_TRUE(list.contains(::GetCurrentProcessId()));
  const ProcessInfo& own = list.at(::GetCurrentProcessId());
  EXPECT_EQ(normalize_app_name(own.name), normalize_app_name(display_path(own_program().filename())));
  ASSERT_TRUE(own.executable_path.has_value());
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(*own.executable_path), own_program()));

  ASSERT_TRUE(list.contains(child.id));
  const ProcessInfo& listed = list.at(child.id);
  EXPECT_EQ(normalize_app_name(listed.name), normalize_app_name(program_name));
  EXPECT_EQ(listed.parent, std::optional<ProcessId>(::GetCurrentProcessId()));
  ASSERT_TRUE(listed.executable_path.has_value());
  EXPECT_THAT(*listed.executable_path, EndsWith(program_name));
}

TEST_F(WindowsProcessTest, ARefreshDropsProcessesThatHaveEnded) {
  Child child = start_child();
  ASSERT_TRUE(child.process.valid());
  auto table = platform::make_process_table(::GetCurrentProcessId());
  ProcessList list;
  table->refresh(list);
  ASSERT_TRUE(list.contains(child.id));

  ::TerminateProcess(child.process.get(), 7);
  ASSERT_EQ(child.wait_for_exit(), 7u);
  // The id stays reserved while the handle is open, so no newcomer takes it.
  table->refresh(list);

  EXPECT_FALSE(list.contains(child.id));
  EXPECT_TRUE(list.contains(::GetCurrentProcessId()));
}

TEST_F(WindowsProcessTest, ABlockerPassEndsEveryRunningCopyOfABlockedProgram) {
  // The pass runs as a third copy would: the blocker spares its own process's
  // descendants (the web view's processes), and the copies it must end are
  // children of the test, not of that copy. The stand-in survives the pass.
  Child stand_in = start_child();
  Child first = start_child();
  Child second = start_child();
  ASSERT_TRUE(stand_in.process.valid() && first.process.valid() && second.process.valid());
  std::string entry = program_name.substr(0, program_name.size() - 4);
  for (char& c : entry) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ProcessBlocker blocker(platform::make_process_table(stand_in.id), platform::make_process_ender());

  EXPECT_EQ(blocker.enforce({"not-running-anywhere", entry + ".EXE"}), "Stopped 2 blocked process(es)");
  EXPECT_NE(first.wait_for_exit(), kSleeperExitCode);
  EXPECT_NE(second.wait_for_exit(), kSleeperExitCode);

  EXPECT_EQ(blocker.enforce({entry}), "Watching selected apps every 2 seconds");
  EXPECT_EQ(::WaitForSingleObject(stand_in.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
}  // namespace kinetta
