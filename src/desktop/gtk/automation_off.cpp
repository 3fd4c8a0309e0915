// The program: no inspector, no automation.
#include <glib.h>

#include "automation.h"

namespace kinetta::desktop {

void prepare_environment() {
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

void offer_automation(WebKitWebContext*, ViewSwap) {}

}  // namespace kinetta::desktop
