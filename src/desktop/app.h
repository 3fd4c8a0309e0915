// The program: the single-instance check, the GTK application with its one
// window, the set-up that creates the service and everything around it, the
// tray actions and the exit request.
#pragma once

namespace kinetta::desktop {

inline constexpr const char* kApplicationId = "velmar.tovari.kinetta";
inline constexpr const char* kProductName = "Kinetta";

// Runs the program and returns its exit status.
int run(int argc, char** argv);

}  // namespace kinetta::desktop
