/*
 * Runs the page's commands against the service and settles the page's promise with each result.
 * handle() refuses or parses a message on the main thread, then either runs the command there or
 * queues it for on_worker(), which posts the answer back through the main queue. Both paths end in
 * answer() followed by after_command(). Events travel the other way, from emit() through the same
 * queue.
 */
#include "page_bridge.h"

#include <memory>

#include "bridge_message.h"
#include "core/posture_stats.h"
#include "page_policy.h"

namespace kinetta::desktop {
namespace {

// The two commands that run on a worker never wait for each other's results,
// so a small pool is enough.
constexpr int kWorkerThreads = 2;

std::string message_text(JSCValue* message) {
  char* json = jsc_value_to_json(message, 0);
  // The JSON pointer may be null, which std::string cannot be built from; the text is then empty
  // and left to the parser.
  std::string text = json != nullptr ? json : "";
  g_free(json);
  return text;
}

}  // namespace

// Made in handle() and deleted by on_worker(). It has no destructor of its own, so deleting it
// does not release the two references.
struct PageBridge::WorkerCall {
  BridgeCall call;
  WebKitScriptMessageReply* reply;  // owned reference
  JSCContext* context;              // owned reference
};

PageBridge::PageBridge(MainQueue& queue, Notifier& notifier) : queue_(queue), notifier_(notifier) {
  workers_ = g_thread_pool_new(&PageBridge::on_worker, this, kWorkerThreads, FALSE, nullptr);
}

// The pool is freed in the body, before the mutex and condition variable that on_worker() uses are
// destroyed.
PageBridge::~PageBridge() {
  // Lets queued commands run to the end; their replies go nowhere.
  g_thread_pool_free(workers_, FALSE, TRUE);
}

void PageBridge::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName.data(),
                                                                         nullptr);
  // The signal detail after "::" limits on_message to messages sent to this one handler.
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&PageBridge::on_message), this);
}

void PageBridge::set_service(Service* service) { service_ = service; }

void PageBridge::emit(std::string_view name, const Json& payload) {
  // The script is built on the calling thread, so the payload need not outlive the call. view_ is
  // read only when the posted task runs, on the main thread.
  std::string script = event_script(name, payload);
  queue_.post([this, script = std::move(script)] {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

void PageBridge::wait_for_worker_commands() {
  std::unique_lock lock(worker_mutex_);
  // The count covers queued calls too: with three pushed and two threads, it starts at 3 and the
  // wait lasts until the third has finished.
  worker_idle_.wait(lock, [this] { return worker_calls_ == 0; });
}

gboolean PageBridge::on_message(WebKitUserContentManager* manager, JSCValue* message,
                                WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->handle(manager, message, reply);
  return TRUE;
}

void PageBridge::handle(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The message carries no origin: it is trusted only from the current view
  // while it shows the app's own page.
  const bool from_app = view_ != nullptr && webkit_web_view_get_user_content_manager(view_) == manager &&
                        is_app_uri(webkit_web_view_get_uri(view_) ? webkit_web_view_get_uri(view_) : "");
  if (!from_app) {
    webkit_script_message_reply_return_error_message(reply, kForeignPageMessage.data());
    return;
  }
  if (closing_) {
    webkit_script_message_reply_return_error_message(reply, kClosingMessage.data());
    return;
  }
  Service* service = service_.load();
  if (service == nullptr) {
    webkit_script_message_reply_return_error_message(reply, kNotReadyMessage.data());
    return;
  }
  auto call = parse_bridge_message(message_text(message));
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return;
  }
  JSCContext* context = jsc_value_get_context(message);
  // Commands that stay on the main thread are answered before this call returns, so they need no
  // extra references.
  if (!runs_on_worker_thread(call->command)) {
    const CommandReply result = run_command(*service, call->command, call->args);
    answer(reply, context, result);
    after_command(result);
    return;
  }
  {
    std::lock_guard lock(worker_mutex_);
    // Counted before the push; otherwise a quick worker could count down first and take the number
    // below zero.
    ++worker_calls_;
  }
  // The signal only lends the reply and the context, so the worker path takes its own references
  // to keep them alive until the answer is given.
  auto* work = new WorkerCall{std::move(call).value(), webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(context))};
  g_thread_pool_push(workers_, work, nullptr);
}

void PageBridge::on_worker(gpointer data, gpointer self) {
  auto* bridge = static_cast<PageBridge*>(self);
  std::unique_ptr<WorkerCall> work(static_cast<WorkerCall*>(data));
  // The program may have begun to end since the command was queued.
  Service* service = bridge->service_.load();
  CommandReply result = service != nullptr ? run_command(*service, work->call.command, work->call.args)
                                           : CommandReply{false, Json(std::string(kClosingMessage)), false};
  // Copied out because the WorkerCall is deleted when this function returns; the posted task now
  // owns both references and drops them after answering.
  WebKitScriptMessageReply* reply = work->reply;
  JSCContext* context = work->context;
  // The reply and the JavaScript context belong to the main thread.
  bridge->queue_.post([bridge, reply, context, result = std::move(result)] {
    bridge->answer(reply, context, result);
    bridge->after_command(result);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  {
    std::lock_guard lock(bridge->worker_mutex_);
    // Counted down after the post, so once the wait ends the answers of all counted commands are
    // already in the main queue.
    --bridge->worker_calls_;
  }
  bridge->worker_idle_.notify_all();
}

void PageBridge::answer(WebKitScriptMessageReply* reply, JSCContext* context, const CommandReply& result) {
  if (!result.ok) {
    // A string is sent as plain text, without the quotes JSON would add; any other value is sent
    // as JSON text.
    const std::string message = result.value.is_string() ? result.value.get<std::string>() : write_json(result.value, -1);
    webkit_script_message_reply_return_error_message(reply, message.c_str());
    return;
  }
  const std::string json = write_json(result.value, -1);
  // The value is created in the context the message came from and released here once the reply has
  // been given it.
  JSCValue* value = jsc_value_new_from_json(context, json.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// Called after answer(), so the page's reply does not wait for the notification. A failure to show
// it goes back to the page as an event.
void PageBridge::after_command(const CommandReply& result) {
  if (!result.showNudge) return;
  // The service lock was released when the command returned.
  notifier_.show(std::string(kNudgeTitle), std::string(kNudgeBody),
                 [this](const std::string& message) { emit("notification-error", Json(message)); });
}

}  // namespace kinetta::desktop
