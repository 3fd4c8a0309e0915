// The page's side of the bridge as text: what a posted command message must
// look like, and the script that delivers an event. Kept apart from WebKit so
// that the rules are tested without a web view.
#pragma once

#include <string>
#include <string_view>

#include <optional>

#include "core/commands.h"
#include "core/json.h"
#include "core/result.h"

namespace kinetta::desktop {

// The name the page posts to: window.webkit.messageHandlers.kinetta.
inline constexpr std::string_view kMessageHandlerName = "kinetta";

// A command as the page sends it: { command: name, args: { ... } }.
struct BridgeCall {
  std::string command;
  Json args = Json::object();  // a missing or null `args` means no arguments
};

// Reads the JSON text of a posted message. Failures are the bridge's own
// messages, naming what is wrong.
Result<BridgeCall> parse_bridge_message(std::string_view json_text);

// A script that hands one event to window.__kinettaDispatch(name, payload).
// Before the page has installed its dispatcher the event is dropped: the page
// asks for the state itself when it starts.
std::string event_script(std::string_view name, const Json& payload);

// WebView2 carries the commands, their answers and the events as web
// messages. A command names its request, { id: number, command, args }, and
// its answer names the same request: { id, ok: true, value } or
// { id, ok: false, error: message }. An event is { event: name, payload }.
//
// The request id of a command message: an integer, or nothing when the
// message has none (such a message cannot be answered).
std::optional<Json> request_id_of(std::string_view json_text);

// The answer to request `id`. A failure's message is the core's string,
// unchanged.
std::string reply_message(const Json& id, const CommandReply& reply);

// One event for the page.
std::string event_message(std::string_view name, const Json& payload);

// The flag the page looks for to know it runs inside the app window, run
// before any of the page's own scripts.
std::string shell_flag_script(std::string_view version);

}  // namespace kinetta::desktop
