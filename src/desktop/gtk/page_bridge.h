// The WebKitGTK side of the page bridge. Commands arrive through the script
// message handler "kinetta" and are answered through its reply, so the
// page's postMessage() returns a Promise; events reach the page by calling
// window.__kinettaDispatch. What a command does is the controller's.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string_view>

#include "core/json.h"
#include "desktop/app_controller.h"
#include "desktop/page_watchdog.h"

namespace kinetta::desktop {

class PageBridge {
 public:
  explicit PageBridge(AppController& controller) : controller_(controller) {}
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Main thread. Serves the commands of this view's page and sends events to
  // it from now on. The view must stay alive until another is attached or
  // the bridge is detached.
  void attach(WebKitWebView* view);

  // Main thread. Events are dropped and commands refused from now on.
  void detach() { view_ = nullptr; }

  // Main thread. Hands one event to the page of the attached view. A page
  // that has answered no event for the watchdog's patience is hung: its web
  // process is ended, and the view's handler for that loads the page again.
  void deliver(std::string_view name, const Json& payload);

 private:
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer ticket);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply);

  AppController& controller_;
  WebKitWebView* view_ = nullptr;
  // Shared with the answers still on their way, which may come after the
  // bridge is gone.
  std::shared_ptr<PageWatchdog> watchdog_ = std::make_shared<PageWatchdog>();
};

}  // namespace kinetta::desktop
