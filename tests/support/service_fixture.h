// A service over a temporary configuration folder, a manual clock and
// recording blockers.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/service.h"
#include "platform/platform.h"
#include "support/manual_clock.h"
#include "support/recording_blockers.h"
#include "support/temp_dir.h"

namespace kinetta::testing {

class ServiceFixture : public ::testing::Test {
 protected:
  TempDir root;
  Path config = root / "velmar.tovari.kinetta";
  ManualClock clock;
  std::unique_ptr<FileSystem> fs = platform::make_file_system();
  std::shared_ptr<BlockerLog> log = std::make_shared<BlockerLog>();
  std::unique_ptr<Service> service;

  Result<std::unique_ptr<Service>> create() { return Service::create(config, clock, *fs, recording_blockers(log)); }

  // Creates the service or fails the test.
  Service& start() {
    auto created = create();
    if (!created.ok()) ADD_FAILURE() << created.error();
    service = std::move(created).value();
    return *service;
  }

  void write_config_file(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(config);
    write_text(config / name, text);
  }
  std::string config_file(const std::string& name) { return read_text(config / name); }
  bool config_file_exists(const std::string& name) { return std::filesystem::exists(config / name); }

  // Saves settings changed by `change` from the current ones.
  template <typename Change>
  Result<Snapshot> save(Change change) {
    Settings settings = service->get_snapshot().settings;
    change(settings);
    return service->save_settings(settings);
  }

  // Makes writes into the configuration folder fail: a folder stands where
  // the gate file must go (root cannot override this, unlike file modes).
  void break_gate_writes() {
    std::filesystem::remove(config / "gate-state.json");
    std::filesystem::create_directories(config / "gate-state.json" / "blocker");
  }
  void mend_gate_writes() { std::filesystem::remove_all(config / "gate-state.json"); }
};

}  // namespace kinetta::testing
