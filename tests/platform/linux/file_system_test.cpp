// Atomic writes over a file its owner made read-only. A rename needs only the
// folder's write access, so the write must check the file's own mark. Root
// passes every access check, so as root the writes run in a child that has
// become an ordinary user owning the folder.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "blocker_sandbox.h"
#include "core/storage.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace kinetta {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr uid_t kNobody = 65534;

// In a forked child: the caller's identity when it is an ordinary user,
// otherwise "nobody". Returns "" or why not.
std::string become_ordinary_user() {
  if (::geteuid() != 0) return "";
  if (::setgroups(0, nullptr) != 0) return testing::errno_text("setgroups");
  if (::setresgid(kNobody, kNobody, kNobody) != 0) return testing::errno_text("setresgid");
  if (::setresuid(kNobody, kNobody, kNobody) != 0) return testing::errno_text("setresuid");
  return "";
}

TEST(ReadOnlyTarget, AWriteOverAReadOnlyFileFailsAndKeepsItsBytesAWritableOneIsReplaced) {
  const struct {
    mode_t mode;
    std::string expected;
  } cases[] = {
      {0444, "Permission denied (os error 13)\n{\n  \"locked\": true\n}\nmode 444"},
      {0644, "written\n{\n  \"locked\": false\n}\nmode 644"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const Path target = dir / "settings.json";
    write_text(target, "{\n  \"locked\": true\n}");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);

    const testing::ChildOutcome outcome = testing::run_in_child([&]() -> std::string {
      if (std::string failed = become_ordinary_user(); !failed.empty()) return failed;
      ::umask(022);  // the mode a replaced file gets
      auto fs = platform::make_file_system();
      Json record = Json::object();
      record["locked"] = false;
      const Status status = write_json_atomic(*fs, target, record);
      struct stat info {};
      if (::stat(target.c_str(), &info) != 0) return testing::errno_text("stat");
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 0777));
      return (status.ok() ? std::string("written") : status.error()) + "\n" + read_text(target) + "\nmode " + mode;
    });
    EXPECT_EQ(outcome.output, c.expected) << "mode " << std::oct << c.mode;
  }
}

}  // namespace
}  // namespace kinetta
