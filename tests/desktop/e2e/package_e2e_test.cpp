// The program as the Debian package installs it: scripts/tests/70-package.sh
// builds the package, unpacks it with dpkg-deb and names the unpacked
// /usr/bin/kinetta in KINETTA_PACKAGED_APP. The other suites leave these
// tests out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture.h"

namespace kinetta::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class PackagedApp : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    const char* program = std::getenv("KINETTA_PACKAGED_APP");
    ASSERT_NE(program, nullptr) << "KINETTA_PACKAGED_APP names no unpacked program (run scripts/tests/70-package.sh)";
    packaged = program;
    ASSERT_TRUE(std::filesystem::is_regular_file(packaged)) << packaged;
  }

  std::string packaged;
};

TEST_F(PackagedApp, StartsWithItsTrayAndAnswersOnTheStatusEndpoint) {
  start({.program = packaged});
  ASSERT_TRUE(wait_for_tray().has_value()) << app->stderr_text();
  std::string document;
  ASSERT_TRUE(eventually([&] {
    document = get_status_document();
    return document.find("\"locked\":true") != std::string::npos;
  })) << document << "\n" << app->stderr_text();
  EXPECT_THAT(document, StartsWith("{\"blockedSites\":["));
  EXPECT_THAT(document, HasSubstr("\"version\":\"0.4.0\"}"));
  // The page came from the packaged program: its window shows.
  EXPECT_TRUE(eventually([&] { return main_window_viewable(); })) << app->stderr_text();
  // The section is in the hosts file the program sees while the gate is locked.
  EXPECT_TRUE(eventually([&] { return read_file_text(folders.hosts).find(kSectionBegin) != std::string::npos; }));
}

}  // namespace
}  // namespace kinetta::e2e
