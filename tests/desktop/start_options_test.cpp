#include "desktop/start_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kinetta::desktop {
namespace {

TEST(StartOptions, OnlyTheExactHiddenOptionHidesTheWindow) {
  struct Case {
    std::vector<std::string> arguments;
    bool hidden;
  };
  const Case cases[] = {
      {{}, false},
      {{"--hidden"}, true},
      {{"somefile", "--hidden"}, true},
      {{"--Hidden"}, false},
      {{"--hidden=1"}, false},
      {{"-hidden"}, false},
      {{"hidden"}, false},
      {{"--gapplication-service"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_start_options(c.arguments).hidden, c.hidden)
        << (c.arguments.empty() ? std::string("(none)") : c.arguments.front());
  }
}

}  // namespace
}  // namespace kinetta::desktop
