// The app's icon for the window and the tray, drawn from the PNG in the
// embedded page with the Windows Imaging Component.
#pragma once

#include <windows.h>

namespace kinetta::desktop::win32 {

// The app icon at `size` × `size` pixels, or the system's application icon
// when the page has none or it cannot be decoded. The caller destroys it.
HICON app_icon(int size);

}  // namespace kinetta::desktop::win32
