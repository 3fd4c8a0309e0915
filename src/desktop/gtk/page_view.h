// The web view that shows the page: the app's own URI scheme serving the
// embedded files under the content security policy, the settings the page
// needs (camera, sounds), and the rules for what it may do (stay at its own
// origin, use the camera, nothing else).
#pragma once

#include <webkit2/webkit2.h>

#include "core/file_system.h"

namespace kinetta::desktop {

// Settles the web engine's own options that only its environment carries;
// called at the start of main, before any thread or web process exists.
void prepare_web_engine();

// One web context for the process: the scheme handler and the storage
// folders (local storage keeps the chosen camera across starts).
WebKitWebContext* create_page_context(const Path& data_folder, const Path& cache_folder);

// A view showing the page. `for_automation` makes a view that a WebDriver
// session may drive (the automation build only).
WebKitWebView* create_page_view(WebKitWebContext* context, bool for_automation);

// Starts loading the page.
void load_page(WebKitWebView* view, std::string_view open = {});

// Answers one request of the scheme: the file with its Content-Type and the
// policy, or a 404 with the same headers.
void serve_page_request(WebKitURISchemeRequest* request);

}  // namespace kinetta::desktop
