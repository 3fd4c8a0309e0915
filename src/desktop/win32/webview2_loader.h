// Where WebView2 comes from. The program loads WebView2Loader.dll from its
// own folder with LoadLibraryW and checks that a runtime is installed, so
// that a missing loader or runtime is a message naming the WebView2 Runtime
// and where to get it, not a crash (webview2_loader.cpp). The Windows test
// build links a loader of fake web views instead and is never shipped.
#pragma once

#include <string>

#include "core/result.h"
#include "webview_host.h"

namespace kinetta::desktop::win32 {

inline constexpr const char* kRuntimeDownload = "https://developer.microsoft.com/microsoft-edge/webview2/";

// "<what went wrong>. Kinetta shows its window with the Microsoft Edge
// WebView2 Runtime: install the Evergreen WebView2 Runtime from <address> and
// start Kinetta again."
std::string runtime_help(const std::string& what_went_wrong);

// The environment factory, or why there is none (already worded with
// runtime_help).
Result<EnvironmentFactory> load_webview2();

}  // namespace kinetta::desktop::win32
