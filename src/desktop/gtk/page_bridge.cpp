#include "page_bridge.h"

#include <memory>

#include "desktop/bridge_message.h"

namespace kinetta::desktop {
namespace {

std::string message_text(JSCValue* message) {
  char* json = jsc_value_to_json(message, 0);
  std::string text = json != nullptr ? json : "";
  g_free(json);
  return text;
}

// A command's reply and the JavaScript context its result is made in; both
// belong to the main thread and are let go of when the reply has been sent
// (or never will be, at the end).
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const CommandReply& result) {
    if (!result.ok) {
      const std::string message =
          result.value.is_string() ? result.value.get<std::string>() : write_json(result.value, -1);
      webkit_script_message_reply_return_error_message(reply_, message.c_str());
      return;
    }
    const std::string json = write_json(result.value, -1);
    JSCValue* value = jsc_value_new_from_json(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

void PageBridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName.data(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&PageBridge::on_message), this);
}

void PageBridge::deliver(std::string_view name, const Json& payload) {
  if (view_ == nullptr) return;
  const std::string script = event_script(name, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean PageBridge::on_message(WebKitUserContentManager* manager, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->handle(manager, message, reply);
  return TRUE;
}

void PageBridge::handle(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The message carries no origin: it is trusted only from the current view,
  // and the controller checks that the view shows the app's own page.
  const bool current_view = view_ != nullptr && webkit_web_view_get_user_content_manager(view_) == manager;
  const char* uri = current_view ? webkit_web_view_get_uri(view_) : nullptr;
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  controller_.handle_message(uri != nullptr ? uri : "", message_text(message),
                             [pending](const CommandReply& result) { pending->answer(result); });
}

}  // namespace kinetta::desktop
