#include "page_bridge.h"

#include <cstdio>
#include <memory>

#include "desktop/bridge_message.h"
#include "page_view.h"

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

// What an event's answer needs to find its watchdog.
struct Ticket {
  std::weak_ptr<PageWatchdog> watchdog;
  std::uint64_t number;
};

}  // namespace

void PageBridge::attach(WebKitWebView* view) {
  view_ = view;
  watchdog_->restart();
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName.data(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&PageBridge::on_message), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&PageBridge::on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&PageBridge::on_load_changed), this);
}

void PageBridge::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  if (view != bridge->view_) return;
  // An end the watchdog asked for was said when it asked.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) std::fprintf(stderr, "The page's web process crashed.\n");
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) {
    std::fprintf(stderr, "The page's web process was ended for using too much memory.\n");
  }
  // The new web process starts owing nothing.
  bridge->watchdog_->restart();
  // A crashed web process leaves a blank window: start the page again,
  // unless it keeps failing (the controller tells the user then).
  if (bridge->controller_.page_failed()) load_page(view);
}

void PageBridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  // The new document is in place and none of its scripts has run yet:
  // replies and events meant for the earlier one go nowhere from now on.
  if (view == bridge->view_ && event == WEBKIT_LOAD_COMMITTED) bridge->controller_.page_replaced();
}

void PageBridge::deliver(std::string_view name, const Json& payload) {
  if (view_ == nullptr) return;
  const auto now = PageWatchdog::Clock::now();
  if (watchdog_->hung(now)) {
    std::fprintf(stderr, "The page has not answered for %lld s; its web process is ended and the page loaded again.\n",
                 static_cast<long long>(PageWatchdog::kPatience.count()));
    watchdog_->restart();
    webkit_web_view_terminate_web_process(view_);
  }
  const std::string script = event_script(name, payload);
  auto* ticket = new Ticket{watchdog_, watchdog_->sent(now)};
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, &PageBridge::on_evaluated, ticket);
}

void PageBridge::on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
  // Whether the script ran or failed (a page still loading, a web process
  // that ended), the page has answered.
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) g_object_unref(value);
  if (auto watchdog = ticket->watchdog.lock()) watchdog->answered(ticket->number, PageWatchdog::Clock::now());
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
