// The single-instance fallback: the lock file decides who runs, the socket
// beside it carries "started again" to the running instance.
#include "platform/linux/single_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "support/temp_dir.h"

namespace kinetta::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

// Nothing in the fixture creates the folder, which lies two levels below the temporary root.
// claim_instance has to make it, and tests that need it without a claim create it themselves.
class SingleInstance : public ::testing::Test {
 protected:
  testing::TempDir root;
  // Initialised from root, so it must stay declared after it.
  Path folder = root / "runtime" / "velmar.tovari.kinetta";
};

TEST_F(SingleInstance, TheFirstClaimHoldsTheLockAndASecondFindsItTaken) {
  auto first = claim_instance(folder);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first.value(), nullptr);
  auto second = claim_instance(folder);
  ASSERT_TRUE(second.ok()) << second.error();
  // A taken lock is a successful result holding null, not an error, so a caller has to check both
  // ok() and the pointer. The first claim must still be alive here.
  EXPECT_EQ(second.value(), nullptr);
}

TEST_F(SingleInstance, TheLockIsFreeAgainOnceItsHolderIsGone) {
  {
    auto first = claim_instance(folder);
    ASSERT_NE(first.value(), nullptr);
  }
  auto again = claim_instance(folder);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value(), nullptr);
}

TEST_F(SingleInstance, TheFolderIsTheOwnersAlone) {
  auto lock = claim_instance(folder);
  ASSERT_TRUE(lock.ok());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. What is left must be 0700:
  // everything for the owner, nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SingleInstance, ALaterStartReachesTheRunningInstance) {
  auto lock = claim_instance(folder);
  ASSERT_NE(lock.value(), nullptr);
  // Atomic because the callback runs while this thread is still waiting inside
  // notify_running_instance.
  std::atomic<int> heard = 0;
  ASSERT_TRUE(lock.value()->listen([&] {
    ++heard;
    return true;
  }).ok());

  EXPECT_TRUE(notify_running_instance(folder, 5s).ok());
  EXPECT_TRUE(notify_running_instance(folder, 5s).ok());
  // The acknowledgement is sent after the running instance has heard.
  EXPECT_EQ(heard, 2);
}

TEST_F(SingleInstance, ALaterStartWaitsForAnInstanceThatIsStillStarting) {
  auto lock = claim_instance(folder);
  ASSERT_NE(lock.value(), nullptr);
  // std::launch::async is needed here: a deferred call would first run in get(), after listen, and
  // the wait for a late listener would go untested.
  auto notified = std::async(std::launch::async, [&] { return notify_running_instance(folder, 20s); });
  // Gives the notifier time to find no socket yet. Its 20 s patience leaves ample room for listen
  // to follow.
  std::this_thread::sleep_for(100ms);
  std::atomic<int> heard = 0;
  ASSERT_TRUE(lock.value()->listen([&] {
    ++heard;
    return true;
  }).ok());
  EXPECT_TRUE(notified.get().ok());
  EXPECT_EQ(heard, 1);
}

TEST_F(SingleInstance, NobodyListeningIsReportedOnceThePatienceIsUsedUp) {
  // The folder is there but no socket is in it, so the error text carries ENOENT, number 2, rather
  // than a plain timeout message.
  std::filesystem::create_directories(folder);
  const Status status = notify_running_instance(folder, 150ms);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Could not reach the running instance: No such file or directory (os error 2)");
}

TEST_F(SingleInstance, ASocketLeftByACrashedInstanceIsReplaced) {
  std::filesystem::create_directories(folder);
  // An ordinary file is enough to stand in for the leftover: binding a Unix socket fails on any
  // path that already exists, so listen has to clear it first.
  testing::write_text(folder / kInstanceSocketFile, "stale");
  auto lock = claim_instance(folder);
  ASSERT_NE(lock.value(), nullptr);
  std::atomic<int> heard = 0;
  ASSERT_TRUE(lock.value()->listen([&] {
    ++heard;
    return true;
  }).ok());
  EXPECT_TRUE(notify_running_instance(folder, 5s).ok());
  EXPECT_EQ(heard, 1);
}

TEST_F(SingleInstance, TheSocketGoesAwayWithTheRunningInstance) {
  {
    auto lock = claim_instance(folder);
    ASSERT_TRUE(lock.value()->listen([] { return true; }).ok());
    EXPECT_TRUE(std::filesystem::exists(folder / kInstanceSocketFile));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / kInstanceSocketFile));
  EXPECT_FALSE(notify_running_instance(folder, 50ms).ok());
}

TEST_F(SingleInstance, AnInstanceThatIsEndingDoesNotTakeTheStartOver) {
  auto lock = claim_instance(folder);
  std::atomic<int> heard = 0;
  ASSERT_TRUE(lock.value()->listen([&] {
    ++heard;
    // Returning false refuses the start. The callback has run, so heard is 1, yet the caller gets
    // an error instead of an acknowledgement.
    return false;
  }).ok());
  const Status status = notify_running_instance(folder, 5s);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "The running instance did not answer");
  EXPECT_EQ(heard, 1);
}

TEST_F(SingleInstance, AnInstanceThatStoppedListeningStillHoldsTheLock) {
  auto lock = claim_instance(folder);
  ASSERT_TRUE(lock.value()->listen([] { return true; }).ok());
  // Ends only the listening. The lock stays with its holder, so in this state a later start can
  // neither claim the folder nor reach the instance.
  lock.value()->stop_listening();
  EXPECT_FALSE(std::filesystem::exists(folder / kInstanceSocketFile));
  EXPECT_FALSE(notify_running_instance(folder, 50ms).ok());
  auto second = claim_instance(folder);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), nullptr);
}

TEST_F(SingleInstance, AnUnusableFolderIsAnError) {
  // A regular file in the parent's place makes creating the folder below it fail.
  testing::write_text(root / "runtime", "a file where the folder should be");
  auto lock = claim_instance(folder);
  ASSERT_FALSE(lock.ok());
  EXPECT_THAT(lock.error(), StartsWith("Could not create " + folder.string() + ": "));
}

}  // namespace
}  // namespace kinetta::platform
