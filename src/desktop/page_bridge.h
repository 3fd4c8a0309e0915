// The native side of the page bridge. Commands arrive through the WebKit
// script message handler "kinetta" and are answered through its reply, so the
// page's postMessage() returns a Promise; events reach the page by calling
// window.__kinettaDispatch through the main loop, in the order they were sent.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "core/commands.h"
#include "core/json.h"
#include "main_queue.h"
#include "notifier.h"

namespace kinetta::desktop {

// Refusals of the bridge itself (the command never reached the service).
inline constexpr std::string_view kNotReadyMessage = "Kinetta is still starting. Try again in a moment.";
inline constexpr std::string_view kForeignPageMessage = "Commands are only accepted from the Kinetta page.";
inline constexpr std::string_view kClosingMessage = "Kinetta is closing.";

class PageBridge {
 public:
  PageBridge(MainQueue& queue, Notifier& notifier);
  // Waits for commands still running on the worker threads.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Main thread. Serves the commands of this view's page and sends events to
  // it from now on. The view must stay alive until another is attached or
  // the bridge is destroyed.
  void attach(WebKitWebView* view);

  // Main thread. Events are dropped from now on.
  void detach() { view_ = nullptr; }

  // Main thread, once set-up has created the service. Before that every
  // command is refused with kNotReadyMessage.
  void set_service(Service* service);

  // Main thread, once the exit has been let through: later commands are
  // refused with kClosingMessage.
  void close() { closing_ = true; }

  // Any thread. Delivered on the main loop, after everything posted earlier.
  void emit(std::string_view name, const Json& payload);

  // Main thread. Returns once no command runs on a worker thread; used by the
  // exit request so that nothing touches the hosts file after it is restored.
  void wait_for_worker_commands();

 private:
  struct WorkerCall;

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_worker(gpointer call, gpointer self);

  void handle(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply);
  void answer(WebKitScriptMessageReply* reply, JSCContext* context, const CommandReply& result);
  void after_command(const CommandReply& result);

  MainQueue& queue_;
  Notifier& notifier_;
  WebKitWebView* view_ = nullptr;
  std::atomic<Service*> service_ = nullptr;
  bool closing_ = false;
  GThreadPool* workers_ = nullptr;

  std::mutex worker_mutex_;
  std::condition_variable worker_idle_;
  int worker_calls_ = 0;
};

}  // namespace kinetta::desktop
