// The Windows single-instance rules that need no second process: which start
// takes over by the two instances' rights, and a mutex that an instance with
// administrator rights made and a start without them may not open.
#include "desktop/win32/single_instance.h"

#include <gtest/gtest.h>

namespace kinetta::desktop::win32 {
namespace {

TEST(HandOver, OnlyAStartWithAdministratorRightsTakesOverFromOneWithout) {
  struct Case {
    bool this_elevated;
    std::optional<bool> running_elevated;
    HandOver expected;
  };
  const Case cases[] = {
      {false, false, HandOver::BringForward},
      {false, true, HandOver::BringForward},  // the elevated window comes forward
      {true, true, HandOver::BringForward},
      {true, false, HandOver::TakeOver},  // websites can be blocked only this way
      {true, std::nullopt, HandOver::BringForward},  // unknown: never two instances
      {false, std::nullopt, HandOver::BringForward},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hand_over(c.this_elevated, c.running_elevated), c.expected)
        << "this elevated " << c.this_elevated << ", running elevated "
        << (c.running_elevated ? (*c.running_elevated ? "yes" : "no") : "unknown");
  }
}

TEST(ClaimInstance, AMutexThisUserMayNotOpenMeansKinettaRuns) {
  struct Case {
    const char* what;
    bool made;  // the call returns a handle
    DWORD error;
    bool fails;
    bool claimed;
  };
  const Case cases[] = {
      {"first start", true, ERROR_SUCCESS, false, true},
      {"another instance holds it", true, ERROR_ALREADY_EXISTS, false, false},
      {"an instance with administrator rights holds it", false, ERROR_ACCESS_DENIED, false, false},
      {"the system refuses", false, ERROR_NOT_ENOUGH_MEMORY, true, false},
  };
  for (const Case& c : cases) {
    auto claimed = claim_instance([&](LPCWSTR name) -> HANDLE {
      EXPECT_STREQ(name, kInstanceMutexName);
      HANDLE handle = c.made ? ::CreateEventW(nullptr, FALSE, FALSE, nullptr) : nullptr;
      ::SetLastError(c.error);
      return handle;
    });
    ASSERT_EQ(!claimed.ok(), c.fails) << c.what;
    if (c.fails) {
      EXPECT_NE(claimed.error().find(" (os error "), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(claimed.value() != nullptr, c.claimed) << c.what;
  }
}

}  // namespace
}  // namespace kinetta::desktop::win32
