#include "main_window.h"

#include "desktop/app_controller.h"
#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {
namespace {

constexpr int kWidth = 1120;
constexpr int kHeight = 860;
constexpr int kMinimumWidth = 760;
constexpr int kMinimumHeight = 650;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

// The outer size of a window whose inner size is `width` × `height` logical
// pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI),
            MulDiv(height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI)};
  ::AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(HINSTANCE instance, HICON big_icon, HICON small_icon,
                                                       std::function<void()> on_close) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &MainWindow::procedure;
  window_class.hInstance = instance;
  window_class.hIcon = big_icon;
  window_class.hIconSm = small_icon;
  window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kMainWindowClass;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("Could not register the main window: " + platform::win32::last_error().message);
  }
  std::unique_ptr<MainWindow> window(new MainWindow());
  window->on_close_ = std::move(on_close);
  // Placed by the system, sized for the primary monitor's scale; a window
  // that lands on another monitor is resized by WM_DPICHANGED.
  const SIZE size = outer_size(kWidth, kHeight, ::GetDpiForSystem());
  window->hwnd_ = ::CreateWindowExW(0, kMainWindowClass, platform::win32::to_wide(kProductName).c_str(), kStyle,
                                    CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance,
                                    window.get());
  if (window->hwnd_ == nullptr) {
    return fail("Could not create the main window: " + platform::win32::last_error().message);
  }
  // The system placed it, maybe on a monitor of another scale than the
  // primary one: the starting size is that monitor's. (WM_DPICHANGED comes
  // only when a window moves between monitors.)
  const UINT dpi = ::GetDpiForWindow(window->hwnd_);
  if (dpi != 0 && dpi != ::GetDpiForSystem()) {
    const SIZE there = outer_size(kWidth, kHeight, dpi);
    ::SetWindowPos(window->hwnd_, nullptr, 0, 0, there.cx, there.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return window;
}

MainWindow::~MainWindow() {
  host_ = nullptr;
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void MainWindow::attach(WebViewHost* host) {
  host_ = host;
  if (host_ != nullptr) host_->resize(content_bounds());
}

RECT MainWindow::content_bounds() const {
  RECT bounds{};
  ::GetClientRect(hwnd_, &bounds);
  return bounds;
}

void MainWindow::present() {
  ::ShowWindow(hwnd_, SW_SHOW);
  if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
  ::SetForegroundWindow(hwnd_);
  if (host_ != nullptr) {
    host_->set_visible(true);
    host_->focus();
  }
}

void MainWindow::hide() {
  // The page learns it is hidden (a workout camera stops); it keeps running.
  if (host_ != nullptr) host_->set_visible(false);
  ::ShowWindow(hwnd_, SW_HIDE);
}

void MainWindow::deliver_event(std::string_view name, const Json& payload) {
  if (host_ != nullptr) host_->deliver_event(name, payload);
}

void MainWindow::reload_page(std::string_view view) {
  if (host_ != nullptr) host_->reload(view);
}

LRESULT CALLBACK MainWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // The title bar's close button and Alt+F4: to the tray, never destroyed.
      if (on_close_) on_close_();
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE minimum = outer_size(kMinimumWidth, kMinimumHeight, ::GetDpiForWindow(hwnd_));
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {minimum.cx, minimum.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (host_ != nullptr) {
        // A minimised window's page is hidden, as on the other systems.
        host_->set_visible(wparam != SIZE_MINIMIZED && ::IsWindowVisible(hwnd_));
        host_->resize(content_bounds());
      }
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      // An open <select> list or other pop-up follows the window.
      if (host_ != nullptr) host_->parent_moved();
      return ::DefWindowProcW(hwnd_, message, wparam, lparam);
    case WM_SETFOCUS:
      if (host_ != nullptr) host_->focus();
      return 0;
    default:
      return ::DefWindowProcW(hwnd_, message, wparam, lparam);
  }
}

}  // namespace kinetta::desktop::win32
