// The status endpoint of a freshly started service, for the test that asks
// it with curl from outside wine (endpoint_curl_test.sh). It listens on a
// free loopback port, prints "port N" and the endpoint status text, and
// serves until its standard input ends.
//
// The service runs in a temporary configuration folder on a fixed day,
// 2026-03-14, with blockers that only record: the system's hosts file and
// processes are never touched.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/service.h"
#include "core/status_endpoint.h"
#include "platform/platform.h"
#include "support/manual_clock.h"
#include "support/recording_blockers.h"
#include "support/temp_dir.h"

int main() {
  using namespace kinetta;
  testing::TempDir root;
  testing::ManualClock clock(testing::ManualClock::at(2026, 3, 14, 12, 0));
  auto fs = platform::make_file_system();
  auto log = std::make_shared<testing::BlockerLog>();
  auto service = Service::create(root / "velmar.tovari.kinetta", clock, *fs, testing::recording_blockers(log));
  if (!service) {
    std::cerr << "service: " << service.error() << "\n";
    return 1;
  }
  std::unique_ptr<StatusEndpoint> endpoint = start_status_endpoint(**service, 0);
  if (endpoint == nullptr) {
    std::cerr << (*service)->get_snapshot().endpointStatus << "\n";
    return 1;
  }
  std::cout << "port " << endpoint->port() << "\n" << (*service)->get_snapshot().endpointStatus << std::endl;

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}
