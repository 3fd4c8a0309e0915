// Bringing a window forward as the user's own request. Kept in a file of its
// own because the X11 headers it needs define names (Status, None, ...) that
// clash with the rest of the program.
#pragma once

#include <gtk/gtk.h>

namespace kinetta::desktop {

// Shows, restores and focuses the window; each step is tried even if an
// earlier one did nothing.
void present_window(GtkWindow* window);

}  // namespace kinetta::desktop
