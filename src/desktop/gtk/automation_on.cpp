// The automation build for the end-to-end tests: WebKit's inspector server
// stays as the environment asks, and a WebDriver session may take the window
// over. WebKit starts such a session only for a driver that reached the
// inspector server.
#include <utility>

#include "gtk_app.h"
#include "automation.h"
#include "page_view.h"

namespace kinetta::desktop {

namespace {

struct Offer {
  WebKitWebContext* context;
  ViewSwap swap;
  bool driven = false;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  // One window for one session: further windows are refused.
  if (offer->driven) return nullptr;
  WebKitWebView* view = create_page_view(offer->context, true);
  if (!offer->swap(view)) {
    g_object_ref_sink(view);
    g_object_unref(view);
    return nullptr;
  }
  offer->driven = true;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_application_info_set_version(info, 0, 4, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

void prepare_environment() {}

void offer_automation(WebKitWebContext* context, ViewSwap swap) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // Lives as long as the context, which lives as long as the program.
  auto* offer = new Offer{context, std::move(swap)};
  g_object_set_data_full(G_OBJECT(context), "kinetta-automation-offer", offer,
                         [](gpointer data) { delete static_cast<Offer*>(data); });
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), offer);
}

}  // namespace kinetta::desktop
