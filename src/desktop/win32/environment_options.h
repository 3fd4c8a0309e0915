// The options WebView2's environment is made with. The SDK's own
// implementation (WebView2EnvironmentOptions.h) is built on WRL, which
// mingw-w64 lacks, so the shell implements the one options interface it
// needs, declared by WebView2.h.
#pragma once

#include <string_view>

#include "webview2.h"

namespace kinetta::desktop::win32 {

// Options with `browser_arguments` and the runtime version the SDK was made
// for as the oldest one that may serve.
ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(std::wstring_view browser_arguments);

}  // namespace kinetta::desktop::win32
