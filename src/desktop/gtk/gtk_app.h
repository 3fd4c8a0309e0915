// The Linux program: the single-instance check, the GTK application with its
// one window and web view, and the toolkit's side of everything the
// application controller does.
#pragma once

#include "desktop/app_controller.h"

namespace kinetta::desktop {

// Runs the program and returns its exit status.
int run(int argc, char** argv);

}  // namespace kinetta::desktop
