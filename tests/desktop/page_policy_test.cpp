// What the window may load: the policy text, the app's origin, the mapping
// of addresses to packaged files and their content types.
#include "desktop/page_policy.h"

#include <gtest/gtest.h>

namespace kinetta::desktop {
namespace {

// The whole text is compared, so a changed order, space or source fails. 'wasm-unsafe-eval' lets
// WebAssembly compile without allowing eval in scripts.
TEST(ContentSecurityPolicy, ListsEveryDirectiveInOrderJoinedBySemicolons) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; "
            "script-src 'self' 'wasm-unsafe-eval'; "
            "style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; "
            "font-src 'self'; "
            "media-src 'self' blob:; "
            "connect-src 'self' ipc:; "
            "worker-src 'self' blob:; "
            "object-src 'none'; "
            "frame-src 'none'; "
            "base-uri 'self'");
}

TEST(AppOrigin, AcceptsOnlyTheAppsOwnSchemeAndHost) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"kinetta://app/index.html", true},
      {"kinetta://app/", true},
      {"kinetta://app", true},
      {"kinetta://app/index.html?view=settings", true},
      {"kinetta://app#top", true},
      {"kinetta://apple/index.html", false},
      {"kinetta://app:80/index.html", false},
      {"kinetta://user@app/index.html", false},
      {"kinetta://other/index.html", false},
      {"KINETTA://app/index.html", false},
      {"https://app/index.html", false},
      {"http://127.0.0.1:17843/status", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_uri(c.uri, kPageOrigin), c.own) << c.uri;
}

// The row ending in .example.com begins with the whole origin, so it fails only if the end of the
// host is checked.
TEST(AppOrigin, TheWebView2OriginIsAsStrict) {
  struct Case {
    const char* uri;
    bool own;
  };
  const Case cases[] = {
      {"https://kinetta.example/index.html", true},
      {"https://kinetta.example/", true},
      {"https://kinetta.example", true},
      {"https://kinetta.example/index.html?view=posture", true},
      {"https://kinetta.example.com/index.html", false},
      {"https://kinetta.example:8443/index.html", false},
      {"https://user@kinetta.example/index.html", false},
      {"http://kinetta.example/index.html", false},
      {"https://other.example/index.html", false},
      {"kinetta://app/index.html", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_app_uri(c.uri, kWebView2PageOrigin), c.own) << c.uri;
  // The start addresses must pass the check for their own origin, or the app would not recognise
  // its own first page.
  EXPECT_TRUE(is_app_uri(kWebView2PageStartUri, kWebView2PageOrigin));
  EXPECT_TRUE(is_app_uri(kPageStartUri, kPageOrigin));
}

// The query and fragment are dropped, an empty path or a lone slash becomes /index.html, and
// percent escapes are decoded, so a%20b gives "a b". A bad escape (%zz), a cut-off one (%2) and an
// encoded NUL (%00) give no file, as does a foreign origin.
TEST(AssetPath, MapsAddressesToPackagedFiles) {
  struct Case {
    const char* uri;
    const char* path;  // null: no file
  };
  const Case cases[] = {
      {"kinetta://app/", "/index.html"},
      {"kinetta://app", "/index.html"},
      {"kinetta://app?view=posture", "/index.html"},
      {"kinetta://app/?view=posture", "/index.html"},
      {"kinetta://app/index.html?view=settings#x", "/index.html"},
      {"kinetta://app/assets/main.js", "/assets/main.js"},
      {"kinetta://app/mediapipe/wasm/vision_wasm_internal.wasm", "/mediapipe/wasm/vision_wasm_internal.wasm"},
      {"kinetta://app/fonts/a%20b.woff2", "/fonts/a b.woff2"},
      {"kinetta://app/fonts/%zz.woff2", nullptr},
      {"kinetta://app/fonts/x%2", nullptr},
      {"kinetta://app/x%00y", nullptr},
      {"kinetta://elsewhere/index.html", nullptr},
      {"https://example.com/index.html", nullptr},
  };
  for (const Case& c : cases) {
    const auto path = asset_path_for_uri(c.uri, kPageOrigin);
    if (c.path == nullptr) {
      // The path is printed on failure, to show what a refused address was mapped to.
      EXPECT_FALSE(path.has_value()) << c.uri << " gave " << path.value_or("");
    } else {
      // The placeholder turns a missing path into a failed comparison that names the address,
      // rather than access to an empty optional.
      EXPECT_EQ(path.value_or("<none>"), c.path) << c.uri;
    }
  }
  EXPECT_EQ(asset_path_for_uri("https://kinetta.example/assets/main.js?v=1", kWebView2PageOrigin).value_or(""),
            "/assets/main.js");
  EXPECT_EQ(asset_path_for_uri("https://kinetta.example/", kWebView2PageOrigin).value_or(""), "/index.html");
  // The same address is accepted above with kPageOrigin; the origin passed in decides, so the two
  // are not interchangeable.
  EXPECT_FALSE(asset_path_for_uri("kinetta://app/index.html", kWebView2PageOrigin).has_value());
}

TEST(StartAddress, NamesTheViewToOpenInTheQuery) {
  // An empty view adds no query at all, not an empty view parameter.
  EXPECT_EQ(page_start_uri(kPageStartUri, ""), "kinetta://app/index.html");
  EXPECT_EQ(page_start_uri(kPageStartUri, "settings"), "kinetta://app/index.html?view=settings");
  EXPECT_EQ(page_start_uri(kWebView2PageStartUri, "posture"), "https://kinetta.example/index.html?view=posture");
  // Ties the two functions together: the view in the query must not change which file is served.
  EXPECT_EQ(asset_path_for_uri(page_start_uri(kPageStartUri, "posture"), kPageOrigin), "/index.html");
}

// Both conditions must hold: the kind is UserMedia and the address belongs to the given origin.
// The app's own page is still refused display capture, and an empty address gets nothing.
TEST(Permissions, OnlyTheAppsOwnPageGetsTheCameraAndNothingElse) {
  struct Case {
    PermissionKind kind;
    const char* uri;
    bool granted;
  };
  const Case cases[] = {
      {PermissionKind::UserMedia, "kinetta://app/index.html", true},
      {PermissionKind::UserMedia, "kinetta://app/index.html?view=posture", true},
      {PermissionKind::DisplayCapture, "kinetta://app/index.html", false},
      {PermissionKind::Other, "kinetta://app/index.html", false},
      {PermissionKind::UserMedia, "https://example.com/", false},
      {PermissionKind::UserMedia, "kinetta://apple/index.html", false},
      {PermissionKind::UserMedia, "", false},
  };
  for (const Case& c : cases) {
    // The kind is cast to a number so that the failure message can print it.
    EXPECT_EQ(grants_permission(c.kind, c.uri, kPageOrigin), c.granted) << static_cast<int>(c.kind) << " " << c.uri;
  }
  // Each origin accepts its own page and not the other's, even though both belong to the app.
  EXPECT_TRUE(grants_permission(PermissionKind::UserMedia, "https://kinetta.example/index.html", kWebView2PageOrigin));
  EXPECT_FALSE(grants_permission(PermissionKind::UserMedia, "kinetta://app/index.html", kWebView2PageOrigin));
}

// Case is ignored, so /ICON.PNG is a PNG. The extension is taken from the last path segment: in
// /assets.v2/README the dot belongs to the directory and doesn't count. Unknown or missing
// extensions fall back to application/octet-stream.
TEST(ContentType, FollowsTheExtensionOfTheFile) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/main.js", "text/javascript; charset=utf-8"},
      {"/mediapipe/vision_bundle.mjs", "text/javascript; charset=utf-8"},
      {"/assets/style.css", "text/css; charset=utf-8"},
      {"/mediapipe/wasm/vision_wasm_internal.wasm", "application/wasm"},
      {"/kinetta-icon.png", "image/png"},
      {"/kinetta-mark.svg", "image/svg+xml"},
      {"/fonts/jakarta.woff2", "font/woff2"},
      {"/data/defaults.json", "application/json"},
      {"/ICON.PNG", "image/png"},
      {"/mediapipe/pose_landmarker_lite.task", "application/octet-stream"},
      {"/assets.v2/README", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for_path(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace kinetta::desktop
