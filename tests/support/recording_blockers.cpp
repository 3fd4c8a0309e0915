/*
 * Both blockers append each call's arguments to one shared log and return the answer stored there,
 * so a test can set answers and inspect the calls.
 */
#include "recording_blockers.h"

namespace kinetta::testing {
namespace {

class RecordingSiteBlocker final : public SiteBlocker {
 public:
  explicit RecordingSiteBlocker(std::shared_ptr<BlockerLog> log) : log_(std::move(log)) {}
  BlockerOutcome apply(bool active, const std::vector<std::string>& sites) override {
    // The lock lasts until the returned answer has been copied, so the log entry and the answer
    // belong to one step.
    std::lock_guard lock(log_->mutex);
    log_->siteCalls.push_back({active, sites});
    return log_->siteAnswer;
  }

 private:
  std::shared_ptr<BlockerLog> log_;
};

class RecordingAppBlocker final : public AppBlocker {
 public:
  explicit RecordingAppBlocker(std::shared_ptr<BlockerLog> log) : log_(std::move(log)) {}
  std::string enforce(const std::vector<std::string>& entries) override {
    std::lock_guard lock(log_->mutex);
    log_->appCalls.push_back(entries);
    return log_->appAnswer;
  }

 private:
  std::shared_ptr<BlockerLog> log_;
};

}  // namespace

BlockerFactory recording_blockers(std::shared_ptr<BlockerLog> log) {
  // Capturing the shared pointer by value keeps the log alive as long as the factory.
  return [log](const Path&) {
    return Blockers{std::make_unique<RecordingSiteBlocker>(log), std::make_unique<RecordingAppBlocker>(log)};
  };
}

}  // namespace kinetta::testing
