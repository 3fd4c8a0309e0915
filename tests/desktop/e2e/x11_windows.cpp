/*
 * Reads window facts from the X server over one connection and sends it close requests. A query
 * first syncs with the server, then walks down from the root window, reading properties of the
 * windows it meets through one helper that returns raw bytes, which other helpers turn into
 * numbers or titles. A connection that failed to open gives an empty list, window 0 or no action.
 * A missing property reads as empty bytes, which become 0 or an empty string, so callers need no
 * separate error path.
 */
#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <functional>

namespace kinetta::e2e {
namespace {

Display* as_display(void* display) { return static_cast<Display*>(display); }

// One property of a window as raw items; empty when it is missing.
std::vector<unsigned char> property(Display* display, Window window, const char* name, Atom type,
                                    int* format_out = nullptr, unsigned long* count_out = nullptr) {
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // False creates the atom if nobody has named it yet, so the query below simply finds no such
  // property.
  const Atom atom = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, type, &actual_type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr) {
    return {};
  }
  // Xlib hands format 32 items over as C longs, whatever the width of long. Where long has 8
  // bytes, one process id fills 8 bytes here, not 4.
  const std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
  std::vector<unsigned char> bytes(data, data + count * item);
  XFree(data);
  if (format_out) *format_out = format;
  if (count_out) *count_out = count;
  return bytes;
}

// Too few bytes, as from a missing property, give 0; memcpy avoids reading a long through a byte
// pointer.
long first_long(const std::vector<unsigned char>& bytes) {
  if (bytes.size() < sizeof(long)) return 0;
  long value = 0;
  std::memcpy(&value, bytes.data(), sizeof(long));
  return value;
}

std::string window_title(Display* display, Window window) {
  auto utf8 = property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False));
  if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
  // A WM_NAME stored in a type other than STRING yields no items, so the title is then empty.
  auto plain = property(display, window, "WM_NAME", XA_STRING);
  return std::string(plain.begin(), plain.end());
}

}  // namespace

X11Windows::X11Windows() : display_(XOpenDisplay(nullptr)) {
  // Windows come and go while the tree is walked; a window that vanished in
  // between is simply not there (Xlib's default handler would end the test).
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
}

X11Windows::~X11Windows() {
  if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

std::vector<WindowInfo> X11Windows::windows_of(pid_t pid) {
  std::vector<WindowInfo> found;
  Display* display = as_display(display_);
  if (display == nullptr) return found;
  XSync(display, False);
  // A std::function, because the lambda has to call itself by name.
  std::function<void(Window, int)> walk = [&](Window window, int depth) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
      // A window without a process id reads as 0 and so matches no real pid.
      const long owner = first_long(property(display, window, "_NET_WM_PID", XA_CARDINAL));
      if (owner == pid) {
        WindowInfo info;
        info.id = window;
        info.title = window_title(display, window);
        info.wmClass = hint.res_class != nullptr ? hint.res_class : "";
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes)) {
          info.viewable = attributes.map_state == IsViewable;
          info.width = attributes.width;
          info.height = attributes.height;
        }
        XSizeHints hints{};
        long supplied = 0;
        // The minimum size fields mean something only when PMinSize is set; otherwise the zeros in
        // info stay.
        if (XGetWMNormalHints(display, window, &hints, &supplied) && (hints.flags & PMinSize)) {
          info.minWidth = hints.min_width;
          info.minHeight = hints.min_height;
        }
        found.push_back(info);
      }
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    // Under a reparenting window manager clients sit inside its frames.
    if (depth >= 3) return;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) walk(children[i], depth + 1);
    if (children) XFree(children);
  };
  walk(DefaultRootWindow(display), 0);
  return found;
}

unsigned long X11Windows::active_window() {
  Display* display = as_display(display_);
  if (display == nullptr) return 0;
  XSync(display, False);
  return static_cast<unsigned long>(
      first_long(property(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW)));
}

void X11Windows::request_close(unsigned long window) {
  Display* display = as_display(display_);
  if (display == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window, which decides
  // itself whether to close.
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSendEvent only queues the request; without the flush it could sit in the output buffer.
  XFlush(display);
}

}  // namespace kinetta::e2e
