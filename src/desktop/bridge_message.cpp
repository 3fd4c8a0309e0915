/*
 * Turns the page's JSON messages into calls, and replies and events into text for the page. The
 * functions share no state. Values placed in a script go through as_script_literal, while web
 * messages are written as plain JSON. A parse failure carries the text that handle_message sends
 * back as its refusal.
 */
#include "bridge_message.h"

namespace kinetta::desktop {
namespace {

constexpr std::string_view kBadMessage = "Invalid command message: expected an object with `command` and `args`";

// JSON text is a JavaScript expression, apart from two line separators that
// older engines refuse inside string literals.
std::string as_script_literal(const Json& value) {
  std::string text = write_json(value, -1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Near the end of the text compare sees fewer than three bytes and cannot match. On a match, i
    // += 2 and the loop's own step skip all three bytes of the character.
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

Result<BridgeCall> parse_bridge_message(std::string_view json_text) {
  auto parsed = parse_json_strict(json_text);
  if (!parsed || !parsed->value.is_object()) return fail(std::string(kBadMessage));
  const Json& message = parsed->value;

  const auto command = message.find("command");
  if (command == message.end()) return fail("Invalid command message: missing `command`");
  if (!command->is_string()) return fail("Invalid command message: `command` must be a string");

  BridgeCall call;
  call.command = command->get<std::string>();
  const auto args = message.find("args");
  // Returning here keeps the empty object that args starts with; an array or a number is refused
  // below.
  if (args == message.end() || args->is_null()) return call;
  if (!args->is_object()) return fail("Invalid arguments for " + call.command + ": `args` must be an object");
  call.args = *args;
  return call;
}

std::string event_script(std::string_view name, const Json& payload) {
  return "if (typeof window.__kinettaDispatch === 'function') window.__kinettaDispatch(" +
         as_script_literal(Json(std::string(name))) + ", " + as_script_literal(payload) + ");";
}

std::optional<Json> request_id_of(std::string_view json_text) {
  auto parsed = parse_json_strict(json_text);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  const auto id = parsed->value.find("id");
  // An id sent as the string "7" counts as none.
  if (id == parsed->value.end() || !id->is_number_integer()) return std::nullopt;
  return *id;
}

std::string reply_message(const Json& id, const CommandReply& reply) {
  Json message = Json::object();
  message["id"] = id;
  message["ok"] = reply.ok;
  if (reply.ok) {
    message["value"] = reply.value;
  } else {
    // The error is always a string: a null value becomes the text "null".
    message["error"] = reply.value.is_string() ? reply.value : Json(write_json(reply.value, -1));
  }
  return write_json(message, -1);
}

std::string event_message(std::string_view name, const Json& payload) {
  Json message = Json::object();
  message["event"] = std::string(name);
  message["payload"] = payload;
  return write_json(message, -1);
}

std::string shell_flag_script(std::string_view version) {
  // A property defined this way is read-only and cannot be redefined, and the freeze does the same
  // for the version inside it.
  return "Object.defineProperty(window, '__KINETTA_SHELL__', { value: Object.freeze({ version: " +
         as_script_literal(Json(std::string(version))) + " }), enumerable: true });";
}

}  // namespace kinetta::desktop
