#include "page_view.h"

#include <libsoup/soup.h>

#include "core/service.h"
#include "desktop/bridge_message.h"
#include "desktop/page_assets.h"
#include "desktop/page_policy.h"

namespace kinetta::desktop {
namespace {

constexpr std::string_view kNotFound = "Not found";

// Seconds between WebKit's measurements of the web process's memory.
constexpr double kMemoryPollSeconds = 300;

void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
             std::span<const unsigned char> bytes) {
  // Static bytes: the stream reads them in place.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  const std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Once a response has headers of its own, WebKit takes Content-Type only
  // from them: without it styles, classic scripts, workers and streamed
  // WebAssembly are refused.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) { serve_page_request(request); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The window shows the app and nothing else.
  if (uri == nullptr || !is_app_uri(uri, kPageOrigin)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  webkit_policy_decision_use(decision);
  return TRUE;
}

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::Other;
  if (webkit_user_media_permission_is_for_display_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) {
    return PermissionKind::DisplayCapture;
  }
  return PermissionKind::UserMedia;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  if (grants_permission(kind_of(request), uri != nullptr ? uri : "", kPageOrigin)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// window.close() from the page (or a WebDriver closing its window) must not
// end the view: the app lives on in the tray.
void on_close(WebKitWebView*, gpointer) {}

void disable_feature(WebKitSettings* settings, std::string_view identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (identifier == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

WebKitUserContentManager* page_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string flag = shell_flag_script(kAppVersion);
  const std::string origin_pattern = std::string(kPageOrigin) + "/*";
  const char* allow_list[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(flag.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  return manager;
}

}  // namespace

void prepare_web_engine() {
  // JavaScriptCore's in-place WebAssembly interpreter, the first tier of
  // WebKitGTK 2.50, ends the web process (it reads a function's bytecode
  // through a null pointer) now and then after camera starts and stops,
  // each of which builds a new pose landmarker. Without it WebAssembly
  // starts in the tiers after it; the landmarker's steady pace is that of
  // the optimising tier either way. Web processes inherit the environment;
  // a value the user set is kept.
  g_setenv("JSC_useWasmIPInt", "false", FALSE);
}

WebKitWebContext* create_page_context(const Path& data_folder, const Path& cache_folder) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                                                   "base-cache-directory", cache_folder.c_str(),
                                                                   nullptr);
  // WebKit measures each web process's memory by reading its whole smaps
  // file, every 30 s by default: the largest part of what the idle page
  // costs. One local page of known size needs that check far less often.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  // One local page: no page cache or disk cache worth keeping.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kPageScheme.data(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme.data());
  return context;
}

WebKitWebView* create_page_view(WebKitWebContext* context, bool for_automation) {
  // Compositing without GPU acceleration: with software GL (the common case
  // on these machines) drawing the live camera video costs far less CPU all
  // day long, and the pose landmarker still gets WebGL2 on a page canvas
  // (figures in BENCHMARKS.md, "Page: camera and pose").
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
      "enable-media-stream", TRUE,
      "enable-mock-capture-devices", FALSE,
      "media-playback-requires-user-gesture", FALSE,
      "enable-developer-extras", FALSE,
      "javascript-can-open-windows-automatically", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      nullptr);
  // Posture sampling runs every 500 ms, also while the window is closed to
  // the tray; WebKit would hold the timers of a hidden page to one a second.
  disable_feature(settings, "HiddenPageDOMTimerThrottling");
  // WebKit holds a hidden page's camera request until the page is shown, so
  // a page started in the tray (or loaded again there after its web process
  // ended) would never begin posture monitoring.
  disable_feature(settings, "GetUserMediaRequiresFocus");
  // The page's sounds are synthesised; without this its audio never starts.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitUserContentManager* content = page_content_manager();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                            "web-context", context,
                                            "settings", settings,
                                            "user-content-manager", content,
                                            "website-policies", policies,
                                            "is-controlled-by-automation", for_automation ? TRUE : FALSE,
                                            nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
  return view;
}

void load_page(WebKitWebView* view, std::string_view open) {
  webkit_web_view_load_uri(view, page_start_uri(kPageStartUri, open).c_str());
}

void serve_page_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto path = asset_path_for_uri(uri != nullptr ? uri : "", kPageOrigin);
  const auto asset = path ? find_page_asset(*path) : std::nullopt;
  if (!asset) {
    const auto* text = reinterpret_cast<const unsigned char*>(kNotFound.data());
    respond(request, 404, "text/plain; charset=utf-8", {text, kNotFound.size()});
    return;
  }
  respond(request, 200, content_type_for_path(asset->path), asset->bytes);
}

}  // namespace kinetta::desktop
