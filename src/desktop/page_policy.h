// What the main window may load and from where: the app's own origin, the
// content security policy sent with every page response, and the content
// type of each packaged file. No GTK here, so the rules are tested directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kinetta::desktop {

// The page is served from assets compiled into the program at an origin of
// the app's own. WebKitGTK serves it through a URI scheme of the app's.
inline constexpr std::string_view kPageScheme = "kinetta";
inline constexpr std::string_view kPageOrigin = "kinetta://app";
inline constexpr std::string_view kPageStartUri = "kinetta://app/index.html";
// WebView2 answers the requests of an https origin itself: an https page is a
// secure context (camera, WebAssembly streaming) without registering a
// scheme, and a reserved name (".example") can never reach a real server
// should a request slip past the interception.
inline constexpr std::string_view kWebView2PageOrigin = "https://kinetta.example";
inline constexpr std::string_view kWebView2PageStartUri = "https://kinetta.example/index.html";

// The page's start address `start_uri`, opening `view` when one is named
// (the page reads its first view from the query).
std::string page_start_uri(std::string_view start_uri, std::string_view view);

// The policy text: one directive per kind of resource, joined with "; ".
const std::string& content_security_policy();

// True for addresses at the app's own origin `origin` (scheme and host exactly).
bool is_app_uri(std::string_view uri, std::string_view origin);

// The packaged file an app address asks for ("/" is "/index.html"; the query
// and the fragment are not part of it; %XX escapes are decoded). Nothing for
// addresses elsewhere or paths that cannot be a packaged file.
std::optional<std::string> asset_path_for_uri(std::string_view uri, std::string_view origin);

// What the page can ask the window for.
enum class PermissionKind {
  UserMedia,        // camera (or microphone) capture
  DisplayCapture,   // screen or window capture
  Other,            // location, notifications, pointer lock, device details, ...
};

// The window grants its own page the camera and nothing else.
bool grants_permission(PermissionKind kind, std::string_view page_uri, std::string_view origin);

// The Content-Type of a packaged file, by its extension.
std::string_view content_type_for_path(std::string_view path);

}  // namespace kinetta::desktop
