#include "message_window.h"

#include "platform/windows/win32.h"

namespace kinetta::desktop::win32 {
namespace {

constexpr UINT kDrainMessage = WM_APP + 1;

}  // namespace

Result<std::unique_ptr<MessageWindow>> MessageWindow::create(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &MessageWindow::procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kMessageWindowClass;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("Could not register the message window: " + platform::win32::last_error().message);
  }
  std::unique_ptr<MessageWindow> window(new MessageWindow());
  // A tool window never shown: no taskbar button, but a top-level window.
  // Untitled, so that a search by title finds the main window only.
  window->hwnd_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kMessageWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, window.get());
  if (window->hwnd_ == nullptr) {
    return fail("Could not create the message window: " + platform::win32::last_error().message);
  }
  // A later start hands over with WM_COPYDATA; when this instance runs with
  // administrator rights and the later start without, Windows would drop
  // that message from the lower-rights sender.
  ::ChangeWindowMessageFilterEx(window->hwnd_, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  return window;
}

MessageWindow::~MessageWindow() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void MessageWindow::on(UINT message, Handler handler) {
  if (handler) {
    handlers_[message] = std::move(handler);
  } else {
    handlers_.erase(message);
  }
}

LRESULT CALLBACK MessageWindow::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self != nullptr) {
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->hwnd_ = nullptr;
    }
    const auto found = self->handlers_.find(message);
    // A copy: the handler may replace itself.
    if (found != self->handlers_.end()) return Handler(found->second)(wparam, lparam);
  }
  // The default answer to WM_CLOSE (sent to every top-level window by
  // "taskkill" without /F and by window tools) destroys the window, and with
  // it the main loop's queue; the program decides what a close means.
  if (message == WM_CLOSE) return 0;
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

Win32MainLoop::Win32MainLoop(MessageWindow& window) : window_(window) {
  window_.on(kDrainMessage, [this](WPARAM, LPARAM) {
    drain();
    return LRESULT{0};
  });
}

void Win32MainLoop::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (scheduled_) return;
  // One message drains everything posted until it arrives; a new one is
  // sent only when the queue was empty.
  scheduled_ = ::PostMessageW(window_.hwnd(), kDrainMessage, 0, 0) != FALSE;
}

void Win32MainLoop::discard() {
  std::lock_guard lock(mutex_);
  tasks_.clear();
}

void Win32MainLoop::quit(int status) { ::PostQuitMessage(status); }

void Win32MainLoop::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    scheduled_ = false;
  }
  // Closures posted while these run form the next batch, after this one.
  for (auto& task : batch) task();
}

}  // namespace kinetta::desktop::win32
