// The X server's view of the app's windows, for end-to-end tests: which
// top-level windows a process has, whether they are shown, which one has the
// focus, and the window manager's close request.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kinetta::e2e {

struct WindowInfo {
  unsigned long id = 0;
  std::string title;
  std::string wmClass;  // the class part of WM_CLASS
  bool viewable = false;
  int width = 0;
  int height = 0;
  int minWidth = 0;  // from WM_NORMAL_HINTS, 0 when not set
  int minHeight = 0;
};

class X11Windows {
 public:
  // Opens $DISPLAY; every call works on a fresh view of the server.
  X11Windows();
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const { return display_ != nullptr; }

  // Client windows (those with WM_CLASS) whose _NET_WM_PID is `pid`.
  std::vector<WindowInfo> windows_of(pid_t pid);
  // The window the window manager reports as active (0: none).
  unsigned long active_window();
  // What the close button does: WM_DELETE_WINDOW sent to the client.
  void request_close(unsigned long window);

 private:
  void* display_ = nullptr;  // Display*, kept out of this header
};

}  // namespace kinetta::e2e
