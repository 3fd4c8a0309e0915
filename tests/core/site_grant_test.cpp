// grant_site_admin with a site blocker that can be granted the right to write
// the hosts file (an installed privileged helper on Linux).
#include <gtest/gtest.h>

#include <future>

#include "core/hosts_blocker.h"
#include "support/service_fixture.h"

namespace kinetta {
namespace {

constexpr const char* kCannotAdd = "Sites not blocked: grant admin. Hosts file unchanged; app blocking still works.";
constexpr const char* kBlocking = "Hosts blocking active (exact hosts + www)";

// Grantable until a question has been answered; what the question does
// while the system would show its prompt is up to the test.
class GrantableSites final : public SiteBlocker {
 public:
  std::function<std::optional<std::string>()> asking = [] { return std::optional<std::string>("written\t\n"); };
  int prepared = 0;

  BlockerOutcome apply(bool, const std::vector<std::string>&) override {
    return granted_ ? BlockerOutcome{true, kBlocking} : BlockerOutcome{false, kCannotAdd};
  }
  bool can_grant() const override { return !granted_; }
  Result<GrantQuestion> prepare_grant(bool active, const std::vector<std::string>&) override {
    ++prepared;
    EXPECT_TRUE(active) << "the first job is the section of the locked gate";
    return GrantQuestion(asking);
  }
  Status finish_grant(const std::optional<std::string>& answer) override {
    if (!answer) return fail(std::string(kSiteGrantRefused));
    granted_ = true;
    return Status::success();
  }

 private:
  bool granted_ = false;
};

class SiteGrant : public testing::ServiceFixture {
 protected:
  void SetUp() override {
    auto created = Service::create(config, clock, *fs, [this](const Path&) {
      Blockers blockers;
      auto sites = std::make_unique<GrantableSites>();
      sites_ = sites.get();
      blockers.sites = std::move(sites);
      return blockers;
    });
    ASSERT_TRUE(created.ok()) << created.error();
    service = std::move(created).value();
    (void)service->refresh();
  }

  GrantableSites* sites_ = nullptr;
};

TEST_F(SiteGrant, TheSnapshotOffersTheGrantUntilItIsGiven) {
  const Snapshot before = service->get_snapshot();
  EXPECT_TRUE(before.canGrantSiteAdmin);
  EXPECT_EQ(before.siteStatus, kCannotAdd);

  auto granted = service->grant_site_admin();
  ASSERT_TRUE(granted.ok()) << granted.error();
  EXPECT_FALSE(granted->canGrantSiteAdmin);
  EXPECT_EQ(granted->siteStatus, kBlocking) << "the blockers run again once the right is given";
  EXPECT_EQ(sites_->prepared, 1);

  // Nothing left to grant: the command says what it says everywhere else.
  EXPECT_EQ(service->grant_site_admin().error(),
            "Grant admin is available on macOS. On Windows/Linux, launch with hosts-file write permission.");
  EXPECT_EQ(sites_->prepared, 1);
}

TEST_F(SiteGrant, TheServiceIsNotHeldWhileTheSystemAsks) {
  // The prompt is open: another taker of the lock (the refresh loop, the
  // endpoint, a command) must get through meanwhile.
  // The other taker's future lives out here: were the lock held, it could
  // only finish once the question is over, and the test must not wait on
  // it from inside the question.
  std::future<bool> other;
  bool answered = false;
  sites_->asking = [&] {
    other = std::async(std::launch::async, [this] { return service->refresh().snapshot.canGrantSiteAdmin; });
    answered = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    return std::optional<std::string>("written\t\n");
  };
  auto granted = service->grant_site_admin();
  EXPECT_TRUE(answered) << "the service lock was held while the question was open";
  EXPECT_TRUE(other.get()) << "seen meanwhile: the grant was still to be given";
  ASSERT_TRUE(granted.ok()) << granted.error();
  EXPECT_FALSE(granted->canGrantSiteAdmin);
}

TEST_F(SiteGrant, ARefusedGrantIsTheCommandsFailureAndCanBeAskedAgain) {
  sites_->asking = [] { return std::nullopt; };
  auto refused = service->grant_site_admin();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kSiteGrantRefused);
  EXPECT_TRUE(service->get_snapshot().canGrantSiteAdmin);
  EXPECT_EQ(service->get_snapshot().siteStatus, kCannotAdd);
}

}  // namespace
}  // namespace kinetta
