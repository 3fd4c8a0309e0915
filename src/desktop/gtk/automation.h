// The only difference between the program and its automation build
// (`kinetta-automation`, the same sources that the end-to-end tests drive
// through WebDriver). The program links automation_off.cpp, the automation
// build automation_on.cpp.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace kinetta::desktop {

// Called first thing in `main`, before any WebKit object exists. WebKit opens
// an unauthenticated inspector port on loopback whenever WEBKIT_INSPECTOR_SERVER
// or WEBKIT_INSPECTOR_HTTP_SERVER is set, through which any local user could
// drive the page and call its commands: the program removes both.
void prepare_environment();

// Puts a view in place of the window's one and loads the page in it; false
// when there is no window to put it in.
using ViewSwap = std::function<bool(WebKitWebView*)>;

// Called once the web context exists. The automation build lets one WebDriver
// session take the window over with a view of its own; the program does nothing.
void offer_automation(WebKitWebContext* context, ViewSwap swap);

}  // namespace kinetta::desktop
