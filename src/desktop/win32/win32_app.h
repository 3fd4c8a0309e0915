// The Windows program: the single-instance check, the main window with the
// page in WebView2, the tray icon, and the toolkit's side of everything the
// application controller does.
#pragma once

#include <windows.h>

#include <functional>

#include "desktop/app_controller.h"
#include "desktop/start_options.h"
#include "webview_host.h"

namespace kinetta::desktop::win32 {

// Where the web view comes from: WebView2Loader.dll in the program, fakes in
// the test build.
using WebView2Loader = std::function<Result<EnvironmentFactory>()>;

// The program's options from its command line.
StartOptions start_options_of_this_process();

// Runs the program and returns its exit status.
int run(HINSTANCE instance, const WebView2Loader& load_webview2, StartOptions options);

}  // namespace kinetta::desktop::win32
