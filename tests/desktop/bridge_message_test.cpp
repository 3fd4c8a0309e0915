// The bridge's message rules: what a posted command must look like, the
// refusals that name what is wrong, and the scripts that deliver events.
#include "desktop/bridge_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kinetta::desktop {
namespace {

using ::testing::HasSubstr;

TEST(BridgeMessage, ReadsTheCommandAndItsArguments) {
  auto call = parse_bridge_message(R"({"command":"record_rep","args":{"revision":3,"expected":1,"exercise":"squats"}})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->command, "record_rep");
  EXPECT_EQ(call->args, Json::parse(R"({"revision":3,"expected":1,"exercise":"squats"})"));
}

TEST(BridgeMessage, MissingOrNullArgumentsMeanNone) {
  for (const char* text : {R"({"command":"get_snapshot"})", R"({"command":"get_snapshot","args":null})"}) {
    auto call = parse_bridge_message(text);
    ASSERT_TRUE(call.ok()) << text;
    EXPECT_EQ(call->args, Json::object()) << text;
  }
}

TEST(BridgeMessage, RefusesMalformedMessagesNamingWhatIsWrong) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "Invalid command message: expected an object with `command` and `args`"},
      {"[1,2]", "Invalid command message: expected an object with `command` and `args`"},
      {"\"get_snapshot\"", "Invalid command message: expected an object with `command` and `args`"},
      {R"({"args":{}})", "Invalid command message: missing `command`"},
      {R"({"command":7})", "Invalid command message: `command` must be a string"},
      {R"({"command":null})", "Invalid command message: `command` must be a string"},
      {R"({"command":"lock_now","args":[1]})", "Invalid arguments for lock_now: `args` must be an object"},
      {R"({"command":"camera_state","args":"off"})", "Invalid arguments for camera_state: `args` must be an object"},
  };
  for (const Case& c : cases) {
    auto call = parse_bridge_message(c.text);
    ASSERT_FALSE(call.ok()) << c.text;
    EXPECT_EQ(call.error(), c.message) << c.text;
  }
}

TEST(EventScript, CallsTheDispatcherWithTheNameAndPayloadWhenThePageHasOne) {
  EXPECT_EQ(event_script("navigate", Json("settings")),
            "if (typeof window.__kinettaDispatch === 'function') window.__kinettaDispatch(\"navigate\", \"settings\");");
  EXPECT_EQ(event_script("camera-stop", Json(nullptr)),
            "if (typeof window.__kinettaDispatch === 'function') window.__kinettaDispatch(\"camera-stop\", null);");
}

TEST(EventScript, PayloadTextIsEscapedForAScript) {
  const std::string script =
      event_script("gate-error", Json("Could not restore hosts: \"x\"\n</script>\xE2\x80\xA8\xE2\x80\xA9 \xC2\xB7"));
  EXPECT_THAT(script, HasSubstr(R"("Could not restore hosts: \"x\"\n</script>\u2028\u2029 )"
                                "\xC2\xB7\");"));
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
}

TEST(EventScript, ObjectsKeepTheirMembersInOrder) {
  Json payload = Json::object();
  payload["zeta"] = 1;
  payload["alpha"] = Json::array({true, 2.5});
  EXPECT_THAT(event_script("gate-state", payload), HasSubstr(R"(("gate-state", {"zeta":1,"alpha":[true,2.5]});)"));
}

TEST(ShellFlag, DefinesTheFlagWithTheVersion) {
  EXPECT_EQ(shell_flag_script("0.4.0"),
            "Object.defineProperty(window, '__KINETTA_SHELL__', { value: Object.freeze({ version: \"0.4.0\" }), "
            "enumerable: true });");
}

}  // namespace
}  // namespace kinetta::desktop
