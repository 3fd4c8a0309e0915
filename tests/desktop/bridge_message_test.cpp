// The bridge's message rules: what a posted command must look like, the
// refusals that name what is wrong, and the scripts that deliver events.
#include "desktop/bridge_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kinetta::desktop {
namespace {

using ::testing::HasSubstr;

// Success is asserted before `call->` is used, because a refused message has no command to read.
// The arguments are compared as parsed JSON, so the check does not depend on spacing in the posted
// text.
TEST(BridgeMessage, ReadsTheCommandAndItsArguments) {
  auto call = parse_bridge_message(R"({"command":"record_rep","args":{"revision":3,"expected":1,"exercise":"squats"}})");
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call->command, "record_rep");
  EXPECT_EQ(call->args, Json::parse(R"({"revision":3,"expected":1,"exercise":"squats"})"));
}

// An absent `args` and an explicit null both come back as an empty object, never as JSON null, so
// a reader of `args` finds an object in either case.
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
  // The rows follow the refusals from the outside in: the message's shape, then `command`, then
  // `args`. Text that is no JSON gets the same answer as JSON of the wrong kind. A null `command`
  // counts as present with the wrong type, whereas a null `args` counts as none. Refusals about
  // `args` name the command, so `command` has to be read first.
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
  // The `typeof` guard makes the script do nothing, instead of throwing, on a page that has not
  // defined the dispatcher.
  EXPECT_EQ(event_script("navigate", Json("settings")),
            "if (typeof window.__kinettaDispatch === 'function') window.__kinettaDispatch(\"navigate\", \"settings\");");
  // A null payload is still written out as the second argument, not left off.
  EXPECT_EQ(event_script("camera-stop", Json(nullptr)),
            "if (typeof window.__kinettaDispatch === 'function') window.__kinettaDispatch(\"camera-stop\", null);");
}

TEST(EventScript, PayloadTextIsEscapedForAScript) {
  // The bytes E2 80 A8 and E2 80 A9 are U+2028 and U+2029, which JSON allows raw in strings but
  // older JavaScript treats as line ends, which would break the literal. C2 B7 is an ordinary
  // non-ASCII character.
  const std::string script =
      event_script("gate-error", Json("Could not restore hosts: \"x\"\n</script>\xE2\x80\xA8\xE2\x80\xA9 \xC2\xB7"));
  // The first piece is a raw literal, so its backslashes are characters expected in the script;
  // the second holds real UTF-8 bytes, showing that the middle dot passes through unescaped.
  EXPECT_THAT(script, HasSubstr(R"("Could not restore hosts: \"x\"\n</script>\u2028\u2029 )"
                                "\xC2\xB7\");"));
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
}

TEST(EventScript, ObjectsKeepTheirMembersInOrder) {
  Json payload = Json::object();
  // Added before `alpha` on purpose: an object that sorted its keys would put `alpha` first and
  // fail the check.
  payload["zeta"] = 1;
  payload["alpha"] = Json::array({true, 2.5});
  EXPECT_THAT(event_script("gate-state", payload), HasSubstr(R"(("gate-state", {"zeta":1,"alpha":[true,2.5]});)"));
}

TEST(ShellFlag, DefinesTheFlagWithTheVersion) {
  // `defineProperty` leaves the property read-only and not deletable unless told otherwise, and
  // `freeze` does the same for `version` inside it. `enumerable` is spelled out because it too
  // defaults to false.
  EXPECT_EQ(shell_flag_script("0.4.0"),
            "Object.defineProperty(window, '__KINETTA_SHELL__', { value: Object.freeze({ version: \"0.4.0\" }), "
            "enumerable: true });");
}

TEST(WebMessage, ACommandNamesItsRequestWithAnInteger) {
  struct Case {
    const char* text;
    std::optional<Json> id;
  };
  // Zero is a valid id and must stay distinct from no id. A numeric string, a fraction and null
  // are not converted, and text that is no object or no JSON gives an empty result.
  const Case cases[] = {
      {R"({"id":7,"command":"get_snapshot","args":{}})", Json(7)},
      {R"({"id":0,"command":"get_snapshot"})", Json(0)},
      {R"({"command":"get_snapshot","args":{}})", std::nullopt},
      {R"({"id":"7","command":"get_snapshot"})", std::nullopt},
      {R"({"id":1.5,"command":"get_snapshot"})", std::nullopt},
      {R"({"id":null,"command":"get_snapshot"})", std::nullopt},
      {"[7]", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(request_id_of(c.text), c.id) << c.text;
  // The request id is no argument of the command.
  auto call = parse_bridge_message(R"({"id":7,"command":"camera_state","args":{"mode":"off"}})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->args, Json::parse(R"({"mode":"off"})"));
}

TEST(WebMessage, RepliesCarryTheRequestIdAndTheCoresMessageUnchanged) {
  // The first field of the reply selects both `ok` and the member that follows: `value` on
  // success, `error` on failure.
  EXPECT_EQ(reply_message(Json(3), CommandReply{true, Json::parse(R"({"gate":{"locked":true}})"), false}),
            R"({"id":3,"ok":true,"value":{"gate":{"locked":true}}})");
  // A command with nothing to return still sends `value`, as null.
  EXPECT_EQ(reply_message(Json(4), CommandReply{true, Json(nullptr), false}), R"({"id":4,"ok":true,"value":null})");
  EXPECT_EQ(reply_message(Json(5), CommandReply{false, Json("Rep was too fast. Use a steady pace."), false}),
            R"({"id":5,"ok":false,"error":"Rep was too fast. Use a steady pace."})");
  // A failure that is no string still reaches the page as one.
  EXPECT_EQ(reply_message(Json(6), CommandReply{false, Json::parse(R"({"code":1})"), false}),
            R"({"id":6,"ok":false,"error":"{\"code\":1}"})");
}

TEST(WebMessage, EventsCarryTheirNameAndPayload) {
  // Events carry neither `id` nor `ok`, the members found in replies.
  EXPECT_EQ(event_message("navigate", Json("posture")), R"({"event":"navigate","payload":"posture"})");
  EXPECT_EQ(event_message("camera-stop", Json(nullptr)), R"({"event":"camera-stop","payload":null})");
  // Quotes and the newline are escaped, while the middle dot stays as it is.
  EXPECT_EQ(event_message("gate-error", Json("Could not restore hosts: \"x\"\n\u00b7")),
            "{\"event\":\"gate-error\",\"payload\":\"Could not restore hosts: \\\"x\\\"\\n\u00b7\"}");
}

}  // namespace
}  // namespace kinetta::desktop
