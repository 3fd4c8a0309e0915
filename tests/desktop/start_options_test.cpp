/*
 * Checks how command-line arguments decide whether the program starts with its window hidden, and
 * how an argument is recognised as a kinetta: address. The two are linked: a single such address
 * anywhere in the list cancels --hidden.
 */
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
  // Near misses of the option count as absent. In the row before the last, the scheme's final
  // letter is a Cyrillic look-alike, so it is no kinetta: address and --hidden still holds.
  const Case cases[] = {
      {{}, false},
      {{"--hidden"}, true},
      {{"somefile", "--hidden"}, true},
      {{"--Hidden"}, false},
      {{"--hidden=1"}, false},
      {{"-hidden"}, false},
      {{"hidden"}, false},
      {{"--gapplication-service"}, false},
      // A start from a kinetta: address is a plain start, whatever the
      // address holds or whatever stands beside it.
      {{"kinetta://open"}, false},
      {{"kinetta:--hidden"}, false},
      {{"kinetta://open", "--hidden"}, false},
      {{"--hidden", "KINETTA://open?x=--hidden"}, false},
      {{"--hidden", "Kinetta:"}, false},
      {{"--hidden", "kinetta"}, true},
      {{"--hidden", "kinettа://open"}, true},
      {{"--hidden", "https://news.example/?kinetta:"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_start_options(c.arguments).hidden, c.hidden)
        << (c.arguments.empty() ? std::string("(none)") : c.arguments.front());
  }
}

TEST(StartOptions, KinettaAddressesAreRecognisedByTheirSchemeInAnyCase) {
  for (const char* url : {"kinetta:", "kinetta://open", "KINETTA://open", "KiNeTtA:x"}) {
    EXPECT_TRUE(is_kinetta_url(url)) << url;
  }
  // The scheme must start the text and end in its colon; a leading space or a mere host name does
  // not count.
  for (const char* other : {"", "kinetta", "kinetta//open", "xkinetta:", " kinetta:", "https://kinetta.example/"}) {
    EXPECT_FALSE(is_kinetta_url(other)) << other;
  }
}

}  // namespace
}  // namespace kinetta::desktop
